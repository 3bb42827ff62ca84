// The program's test hook (see drive.hpp). Each step runs from a timer of
// the event loop, and the next one is scheduled before a step that may open
// a modal box, so that it runs inside the box's own loop: that is how
// "click btn4; answer Yes" answers the question the click asks.
#include "app/drive.hpp"

#include <sys/resource.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/subcodes.hpp"
#include "app/velmora.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/text.hpp"
#include "toolkit/qt/qt_toolkit.hpp"

namespace kv::app {

namespace {

// answer() adds up these nominal intervals instead of reading a clock: 5000 / 10 allows 500
// retries before it fails, so a slow loop stretches the real wait.
constexpr int kAnswerPollMs = 10;
constexpr int kAnswerTimeoutMs = 5000;

// Callers use a pointer right after the check that failed on it, with no return in between, so
// this must not come back.
[[noreturn]] void fail(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "velmora: drive: %s\n", why.c_str());
    kv::core::end_program(3);
    std::exit(3);  // a test's exit that returned
}

// Qt marks a caption's shortcut letter with an ampersand, so "&Yes" compares as "Yes". Every
// ampersand goes, a doubled literal one too.
QString without_mnemonic(QString s) {
    return s.remove('&');
}

// Plays the script one step per timer shot, with at_ as the only progress kept. Pending timers
// hold a bare this, so the object must outlive them, and the toolkit must outlive the object.
class Driver {
  public:
    Driver(kv::toolkit::QtToolkit& tk, std::vector<DriveStep> steps)
        : tk_(tk), steps_(std::move(steps)) {}

    // Precise: a coarse timer, Qt's choice for long waits, may fire 5% early.
    void next(int delay_ms = 0) {
        // Even a delay of 0 goes through the event loop, so step() runs after the caller has
        // returned or inside a modal loop the caller opens.
        QTimer::singleShot(delay_ms, Qt::PreciseTimer, [this] { step(); });
    }

  private:
    // Each branch must lead to exactly one next(): without it the script stops there, with two of
    // them steps would overlap.
    void step() {
        if (at_ >= steps_.size()) return;
        // The step is copied and at_ moved on before anything acts, because a click can open a
        // nested loop in which step() is entered again and must find the following step.
        const DriveStep s = steps_[at_++];
        const std::string& c = s.command;
        if (c == "click") {
            auto* b = qobject_cast<QAbstractButton*>(tk_.control_widget(kWindow, s.name));
            if (!b) fail("no button " + s.name);
            next();
            b->setFocus(Qt::MouseFocusReason);  // as a click with the mouse does
            b->click();
        } else if (c == "type") {
            auto* e = qobject_cast<QLineEdit*>(tk_.control_widget(kWindow, s.name));
            // A disabled box is refused, as a user could not type into it either.
            if (!e || !e->isEnabled()) fail("no text box to type into: " + s.name);
            // setText replaces the whole content and emits textChanged but not textEdited, unlike
            // real keystrokes.
            e->setText(QString::fromStdString(s.text));
            next();
        } else if (c == "menu") {
            QAction* a = menu_item(s.name);
            if (!a) fail("no menu item " + s.name);
            next();
            a->trigger();
        } else if (c == "answer") {
            // No next() here: answer() schedules it once it has found the button.
            answer(s.name, 0);
        } else if (c == "wait") {
            // atoi gives 0 for a missing or non-numeric MS, which makes the wait a mere turn of
            // the loop.
            next(std::atoi(s.name.c_str()));
        } else if (c == "print") {
            std::string value = kv::core::show_value(tk_.get_property(kWindow, s.name, "Value"));
            std::printf("%s=%s\n", s.name.c_str(), value.c_str());
            // Stdout into a pipe is block-buffered; the flush lets a reading process see the line
            // at once.
            std::fflush(stdout);
            next();
        } else if (c == "clock") {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            // The steady clock's zero point is arbitrary, so only the difference between two clock
            // steps means anything.
            std::printf("clock=%.3f\n", std::chrono::duration<double, std::milli>(now).count());
            std::fflush(stdout);
            next();
        } else if (c == "cpu") {
            rusage u{};
            getrusage(RUSAGE_SELF, &u);
            // User and system time together: 1 s and 250000 µs in total give 1000 + 250 = 1250.000
            // ms.
            const double ms = (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
                              (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
            std::printf("cpu=%.3f\n", ms);
            std::fflush(stdout);
            next();
        } else if (c == "screenshot") {
            QMainWindow* w = tk_.window_widget(kWindow);
            if (!w || !w->grab().save(QString::fromStdString(s.name), "PNG"))
                fail("cannot save the screenshot " + s.name);
            next();
        } else if (c == "fail") {
            next();
            kv::core::raise_error(kv::core::gencode::Argument, subcode::DriveFault, "Test fault",
                                  s.name.empty() ? "drive" : s.name);
        } else if (c == "close") {
            QMainWindow* w = tk_.window_widget(kWindow);
            if (!w) fail("no window to close");
            next();
            w->close();
        }
    }

    // Waits for the modal box, then presses the button with that caption.
    void answer(const std::string& button, int waited_ms) {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) {
            if (waited_ms >= kAnswerTimeoutMs) fail("no dialog to answer " + button);
            // The lambda copies the caption, because the step it came from is gone when the timer
            // fires.
            QTimer::singleShot(kAnswerPollMs, [this, button, waited_ms] {
                answer(button, waited_ms + kAnswerPollMs);
            });
            return;
        }
        for (auto* b : box->findChildren<QAbstractButton*>()) {
            if (kv::core::equal_nocase(without_mnemonic(b->text()).toStdString(), button)) {
                next();
                b->click();
                return;
            }
        }
        fail("the dialog has no button " + button);
    }

    // Splits at the first slash, "File/Exit" into "File" and "Exit"; a path without one finds
    // nothing. QString::compare returns 0 on a match, hence the inverted tests.
    QAction* menu_item(const std::string& path) {
        const std::size_t slash = path.find('/');
        if (slash == std::string::npos) return nullptr;
        const QString popup = QString::fromStdString(path.substr(0, slash));
        const QString item = QString::fromStdString(path.substr(slash + 1));
        QMainWindow* w = tk_.window_widget(kWindow);
        if (!w) return nullptr;
        for (QAction* top : w->menuBar()->actions()) {
            if (!top->menu() || without_mnemonic(top->text()).compare(popup, Qt::CaseInsensitive))
                continue;
            for (QAction* a : top->menu()->actions())
                if (!without_mnemonic(a->text()).compare(item, Qt::CaseInsensitive)) return a;
        }
        return nullptr;
    }

    kv::toolkit::QtToolkit& tk_;
    std::vector<DriveStep> steps_;
    std::size_t at_ = 0;
};

}  // namespace

// parse_drive accepts exactly these commands, so a new entry also needs a branch in step();
// without one the script would end silently there.
std::span<const DriveStepKind> drive_steps() {
    static constexpr DriveStepKind kSteps[] = {
        {"click", "click NAME", "click a button (click btn3)"},
        {"type", "type NAME TEXT", "replace a text box's text (type text3 10)"},
        {"menu", "menu POPUP/ITEM", "choose a menu item (menu File/Exit)"},
        {"answer", "answer BUTTON", "press Yes, No or OK in the box open or about to open"},
        {"wait", "wait MS", "let the program run MS milliseconds"},
        {"print", "print NAME", "write NAME=VALUE, a control's Value, on stdout"},
        {"clock", "clock", "write clock=MS, the monotonic clock, on stdout"},
        {"cpu", "cpu", "write cpu=MS, processor time used so far, on stdout"},
        {"screenshot", "screenshot PATH", "save the window as a PNG file"},
        {"close", "close", "the title-bar close box"},
        {"fail", "fail [WHAT]", "raise a runtime error: it is reported and ends the program"},
    };
    return kSteps;
}

// "type text3 100; click btn3" gives {type, text3, 100} and {click, btn3, empty}. On failure, out
// keeps the steps before the unknown one.
bool parse_drive(std::string_view script, std::vector<DriveStep>& out, std::string* why) {
    out.clear();
    while (!script.empty()) {
        const std::size_t end = script.find(';');
        std::string_view part = kv::core::trim_blanks(script.substr(0, end));
        script = end == std::string_view::npos ? std::string_view() : script.substr(end + 1);
        // Doubled or trailing semicolons are skipped, so an empty script succeeds with no steps.
        if (part.empty()) continue;
        DriveStep s;
        const std::size_t blank = part.find(' ');
        // Only the command is lowercased; name and text keep their case.
        s.command = kv::core::lower_ascii(part.substr(0, blank));
        if (blank != std::string_view::npos) {
            std::string_view rest = kv::core::trim_leading(part.substr(blank + 1));
            const std::size_t b2 = rest.find(' ');
            // A name ends at the first blank; only the text after it can hold blanks.
            s.name = std::string(rest.substr(0, b2));
            if (b2 != std::string_view::npos) s.text = std::string(rest.substr(b2 + 1));
        }
        bool known = false;
        for (const DriveStepKind& k : drive_steps()) known = known || s.command == k.command;
        if (!known) {
            if (why) *why = "unknown step \"" + std::string(part) + "\"";
            return false;
        }
        out.push_back(std::move(s));
    }
    return true;
}

void drive(kv::toolkit::QtToolkit& toolkit, std::vector<DriveStep> steps) {
    // The driver lives as long as the process: the last step may end it.
    static std::unique_ptr<Driver> driver;
    driver = std::make_unique<Driver>(toolkit, std::move(steps));
    Driver* d = driver.get();
    // The first step waits for the loop, since steps look up a window that must exist by then.
    toolkit.on_loop_start([d] { d->next(); });
}

}  // namespace kv::app
