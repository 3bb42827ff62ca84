// velmora: the counter program. It installs a backend and runs the program's
// start-up; the window then runs until the user ends it. The backend is Qt
// where a display can be reached, else the terminal backend when standard
// input and output are a terminal; with neither it says so in one line.
//
//   velmora [--window | --terminal] [--drive SCRIPT] [ARGUMENT ...]
//   velmora --help | --version
//
// --window and --terminal force a backend. The other arguments are the
// program's own (they reach MAIN and change nothing); --drive is the test
// hook of drive.hpp (windows only). --help prints every option, the drive
// steps and the control names; --version the version. Exit status 0 in every ending of the program,
// 2 when no window or terminal can be had or the options are wrong, 3 when a drive step fails, 128
// + the signal after SIGINT, SIGTERM or SIGHUP in a terminal.
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QStyleFactory>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/drive.hpp"
#include "app/velmora.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/kvlib.hpp"
#include "toolkit/qt/qt_toolkit.hpp"
#include "toolkit/terminal/terminal_toolkit.hpp"

namespace {

constexpr const char* kUsage =
    "usage: velmora [--window | --terminal] [--drive SCRIPT] [ARGUMENT ...]\n"
    "       velmora --help | --version";
constexpr const char* kHowToRun =
    "run it on a desktop, or without one under xvfb-run (Debian package xvfb): "
    "xvfb-run build/app/velmora";

bool set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Whether Qt's platform can open a window here; when not, what is missing.
bool display_available(int argc, char** argv, std::string& missing) {
    std::string platform = set("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    for (int i = 1; i + 1 < argc; ++i)
        if (!std::strcmp(argv[i], "-platform")) platform = argv[i + 1];
    for (const char* own : {"offscreen", "minimal", "vnc", "linuxfb", "eglfs", "vkkhrdisplay"})
        if (starts_with(platform, own)) return true;
    const bool x11 = set("DISPLAY"), wayland = set("WAYLAND_DISPLAY");
    if (starts_with(platform, "wayland")) {
        missing = "WAYLAND_DISPLAY is not set";
        return wayland;
    }
    if (platform.empty() || starts_with(platform, "xcb")) {
        missing = "DISPLAY is not set";
        return x11 || (platform.empty() && wayland);
    }
    return true;  // a platform we do not know: let Qt try
}

// While Qt starts, a platform that cannot reach its display is fatal to Qt;
// say it in our one line instead of Qt's several.
void startup_messages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "velmora: no display could be reached (%s); %s\n",
                     set("DISPLAY") ? std::getenv("DISPLAY") : "no DISPLAY", kHowToRun);
        std::_Exit(2);
    }
    if (type == QtCriticalMsg) std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

// Which backend draws the counter.
enum class Backend { Window, Terminal };

bool is_terminal() {
    return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

// --window and --terminal force a backend; without either, Qt where a display
// can be reached, else the terminal when standard input and output are one.
// False, with the line to print, when neither can be had.
bool choose_backend(int argc, char** argv, Backend& out, std::string& why) {
    bool window = false, terminal = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--window")) window = true;
        if (!std::strcmp(argv[i], "--terminal")) terminal = true;
        if (!std::strcmp(argv[i], "--drive")) ++i;  // its script is no option
    }
    std::string missing;
    const bool display = display_available(argc, argv, missing);
    if (window && terminal) {
        why = std::string("--window and --terminal exclude each other\n") + kUsage;
        return false;
    }
    if (terminal || (!window && !display && is_terminal())) {
        if (!is_terminal()) {
            why = "--terminal: standard input and output are not a terminal";
            return false;
        }
        out = Backend::Terminal;
        return true;
    }
    if (!display) {
        why = window ? "no display available (" + missing + "); " + kHowToRun
                     : "needs a display or a terminal (" + missing +
                           ", and standard input and output are not a terminal); run it in a "
                           "terminal or on a desktop, or under xvfb-run (Debian package xvfb): "
                           "xvfb-run build/app/velmora";
        return false;
    }
    out = Backend::Window;
    return true;
}

// The program's own arguments: argv without the options velmora takes
// before MAIN sees the command line (--window, --terminal, --drive SCRIPT).
bool program_arguments(int argc, char** argv, std::vector<std::string>& args,
                       std::vector<kv::app::DriveStep>& steps, bool& driven) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--window" || a == "--terminal") continue;
        if (a == "--drive") {
            std::string why;
            if (i + 1 >= argc || !kv::app::parse_drive(argv[++i], steps, &why)) {
                std::fprintf(stderr, "velmora: --drive: %s\n%s\n",
                             why.empty() ? "needs a script" : why.c_str(), kUsage);
                return false;
            }
            driven = true;
            continue;
        }
        args.push_back(a);
    }
    return true;
}

// --help: every option, the drive steps and the names of the controls
// they act on, from the tables the program itself uses.
std::string help_text() {
    std::string text = std::string(kUsage) + R"(

Velmora counts: Start puts From in the display and adds one every Speed
milliseconds; Pause stops, Resume goes on, Close and File, Exit ask before
they end it, and File, About says who made it.

Options:
  --window         the window on the desktop (Qt); refused without a display
  --terminal       the same window drawn in this terminal: Tab and Shift+Tab
                   move, Enter or Space presses, Alt+F or F10 opens File
                   (without either: the window where a display can be
                   reached, else the terminal)
  --drive SCRIPT   play a user's actions against the window (not in the
                   terminal): the steps below, separated by ";"; a step
                   that cannot be carried out ends velmora with status 3
  -h, --help       print this help and end
  --version        print the version and end

Drive steps:
)";
    for (const kv::app::DriveStepKind& k : kv::app::drive_steps()) {
        std::string form = k.form;
        form.resize(std::max<std::size_t>(form.size() + 2, 18), ' ');
        text += "  " + form + k.does + "\n";
    }
    // The names the steps take, as the window defines them.
    const std::pair<std::string, const char*> controls[] = {
        {kv::app::kDisplay, "the display (read-only)"},
        {kv::app::kFrom, "From, the number counting starts at"},
        {kv::app::kSpeed, "Speed, the milliseconds between two steps"},
        {kv::app::kStart, "Start"},
        {kv::app::kPause, "Pause"},
        {kv::app::kResume, "Resume"},
        {kv::app::kClose, "Close"},
        {"File/About", "the menu item About"},
        {"File/Exit", "the menu item Exit"},
    };
    text += "\nThe names the steps take:\n";
    for (const auto& [name, what] : controls) {
        std::string shown = name;
        shown.resize(std::max<std::size_t>(shown.size() + 2, 18), ' ');
        text += "  " + shown + what + "\n";
    }
    text += R"(
Every other ARGUMENT is taken as one of the program's own arguments (the
first eight reach it as SP1 to SP8) and changes nothing: a launcher may
pass anything.

Exit status: 0 whenever the program ends, after a reported runtime error
too; 2 when no window or terminal can be had or the options are wrong; 3
when a drive step fails; 128 + the signal after SIGINT, SIGTERM or SIGHUP
in a terminal.

Example: velmora --drive "type text3 100; click btn3; wait 1000; close"
)";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--drive")) {
            ++i;  // its script is no option
        } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(help_text().c_str(), stdout);
            return 0;
        } else if (!std::strcmp(argv[i], "--version")) {
            std::printf("velmora %s (KVLIB %s)\n", KVLIB_VERSION_STRING, kv::version());
            return 0;
        }
    }
    Backend backend;
    std::string why;
    if (!choose_backend(argc, argv, backend, why)) {
        std::fprintf(stderr, "velmora: %s\n", why.c_str());
        return 2;
    }

    std::vector<std::string> args;
    std::vector<kv::app::DriveStep> steps;
    bool driven = false;
    if (backend == Backend::Terminal) {
        if (!program_arguments(argc, argv, args, steps, driven)) return 2;
        if (driven) {
            std::fprintf(stderr,
                         "velmora: --drive plays a user in the window, not in a terminal\n");
            return 2;
        }
        kv::toolkit::set_toolkit(std::make_unique<kv::toolkit::TerminalToolkit>());
        kv::core::end_program(kv::app::run_velmora(args));
        return 0;
    }

    QtMessageHandler previous = qInstallMessageHandler(startup_messages);
    QApplication app(argc, argv);  // takes Qt's own options out of argv
    qInstallMessageHandler(previous);
    if (QStyle* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
    if (!program_arguments(argc, argv, args, steps, driven)) return 2;

    auto qt = std::make_unique<kv::toolkit::QtToolkit>();
    if (driven) kv::app::drive(*qt, std::move(steps));
    kv::toolkit::set_toolkit(std::move(qt));
    // The window's release ends the program from inside the loop; should the
    // loop return without it, the program still ends the one way.
    kv::core::end_program(kv::app::run_velmora(args));
    return 0;
}
