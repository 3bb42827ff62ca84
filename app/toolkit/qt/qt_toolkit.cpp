// The Qt backend (see qt_toolkit.hpp).
#include "app/toolkit/qt/qt_toolkit.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStyleOptionFocusRect>
#include <QTimer>

#include "app/toolkit/properties.hpp"
#include "kvlib/core/assert.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/text.hpp"

namespace kv::toolkit {

using kv::core::equal_nocase;

namespace {

// Turns toolkit calls into Qt widgets and Qt signals back into actions. define_window opens a
// window as defining_, the other definitions add widgets, timers and menus to it until end_window,
// and activate_window shows windows and runs the event loop. Text crosses the border as UTF-8.
// Ending inside the loop takes two steps: release_program sets ending_, hides the windows, closes
// the tables and leaves the loop, then activate_window deletes the widgets and ends the process.
// This way no widget is deleted while one of its own handlers is still running.
QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}
std::string utf8(const QString& s) {
    return s.toUtf8().toStdString();
}
QColor qcolour(const Colour& c) {
    return QColor(c.red, c.green, c.blue);
}

// An empty name or a size of zero or less leaves that part of Qt's default font as it is.
QFont qfont(const Font& f) {
    QFont font;  // the toolkit's default
    if (!f.name.empty()) font.setFamily(qs(f.name));
    if (f.size > 0) font.setPointSize(f.size);
    return font;
}

// A button the toolkit draws itself: a rounded face with a soft gradient, a
// dark rim, the caption centred; pressed it sinks, disabled it greys.
class OwnerButton : public QAbstractButton {
  public:
    using QAbstractButton::QAbstractButton;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Moved in by half a pixel so that the one-pixel rim falls on whole pixels instead of
        // being smeared over two by antialiasing.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient face(r.topLeft(), r.bottomLeft());
        // Pressed, the face runs from darker to lighter, the reverse of its normal shading, which
        // makes it look sunk.
        if (isDown()) {
            face.setColorAt(0, QColor(226, 223, 205));
            face.setColorAt(1, QColor(240, 238, 228));
        } else {
            face.setColorAt(0, QColor(255, 255, 255));
            face.setColorAt(1, QColor(230, 227, 212));
        }
        QPainterPath path;
        path.addRoundedRect(r, 3, 3);
        p.fillPath(path, face);
        p.setPen(isEnabled() ? QColor(0, 60, 116) : QColor(201, 199, 186));
        p.drawPath(path);
        p.setFont(font());
        p.setPen(isEnabled() ? QColor(0, 0, 0) : QColor(161, 161, 146));
        QRect text_rect = rect();
        // The caption moves one pixel right and down together with the pressed look.
        if (isDown()) text_rect.translate(1, 1);
        p.drawText(text_rect, Qt::AlignCenter, text());
        // The button paints everything itself, so the keyboard focus would be invisible without
        // this frame.
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            focus.rect = rect().adjusted(3, 3, -3, -3);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
        }
    }
};

}  // namespace

// A top-level window: the title-bar close box goes to the toolkit.
class QtWindow : public QMainWindow {
  public:
    explicit QtWindow(QtToolkit& owner) : owner_(owner) {}

  protected:
    // Accepting lets Qt hide the window; the object lives on because it is not set to be deleted
    // on close. While the program is ending, release_program has already dealt with the windows,
    // so the toolkit is not told again.
    void closeEvent(QCloseEvent* e) override {
        e->accept();
        if (!owner_.ending()) owner_.window_closed(this);
    }

  private:
    QtToolkit& owner_;
};

QtToolkit::QtToolkit() {
    // Widgets cannot be created without a QApplication, so one must exist before this object is
    // made.
    KV_ASSERT(QApplication::instance() != nullptr, "the Qt toolkit needs a QApplication");
}

QtToolkit::~QtToolkit() {
    destroy_windows();
}

// Deleting a window's widget also deletes its children: the client area, the controls, the menu
// bar and the timers. The pointers held in the records are dead after that and are dropped with
// them. Must not run from a handler of one of these widgets.
void QtToolkit::destroy_windows() {
    for (auto& w : windows_) {
        delete w->widget;
        w->widget = nullptr;
        w->client = nullptr;
        w->controls.clear();
    }
    windows_.clear();
    defining_ = nullptr;
}

// Windows are held through owning pointers, so the address returned stays good when windows_
// grows, until destroy_windows.
QtToolkit::Window* QtToolkit::find_window(std::string_view name) const {
    for (const auto& w : windows_)
        if (equal_nocase(w->def.name, name)) return w.get();
    return nullptr;
}

QtToolkit::Control* QtToolkit::find_control(Window& w, std::string_view name) {
    for (auto& c : w.controls)
        if (equal_nocase(c.name, name)) return &c;
    return nullptr;
}

QMainWindow* QtToolkit::window_widget(std::string_view name) const {
    Window* w = find_window(name);
    return w ? w->widget : nullptr;
}

QWidget* QtToolkit::client_area(std::string_view name) const {
    Window* w = find_window(name);
    return w ? w->client : nullptr;
}

QWidget* QtToolkit::control_widget(std::string_view window, std::string_view control) const {
    Window* w = find_window(window);
    Control* c = w ? find_control(*w, control) : nullptr;
    return c ? c->widget : nullptr;
}

QTimer* QtToolkit::timer(std::string_view window, std::string_view name) const {
    Window* w = find_window(window);
    Control* c = w ? find_control(*w, name) : nullptr;
    return c ? c->timer : nullptr;
}

void QtToolkit::run(const Value& action) {
    // Once the program is ending, signals that still arrive have no effect.
    if (ending_ || !action.is_callable()) return;
    Value keep = action;  // the action may replace what holds it
    kv::core::call_value(keep, {});
}

bool QtToolkit::is_window_defined(std::string_view name) {
    return find_window(name) != nullptr;
}

void QtToolkit::define_window(const WindowDefinition& def) {
    if (find_window(def.name)) {
        toolkit_error(error_code::AlreadyDefined, "Window already defined",
                      "_DEFINEWINDOW " + def.name);
        return;
    }
    auto w = std::make_unique<Window>();
    w->def = def;
    // The window has no parent in Qt, so the toolkit owns it and deletes it in destroy_windows.
    w->widget = new QtWindow(*this);
    QtWindow* widget = w->widget;
    widget->setObjectName(qs(def.name));
    widget->setWindowTitle(qs(def.title));

    // CustomizeWindowHint switches off Qt's default title-bar hints, so that the window gets just
    // the parts its style asks for.
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    if (def.style.title_bar) flags |= Qt::WindowTitleHint;
    if (def.style.system_menu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (def.style.minimize_box) flags |= Qt::WindowMinimizeButtonHint;
    if (def.style.maximize_box) flags |= Qt::WindowMaximizeButtonHint;
    widget->setWindowFlags(flags);

    if (def.style.resizable)
        widget->resize(def.width, def.height);
    else
        widget->setFixedSize(def.width, def.height);
    widget->move(def.column, def.row);

    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, qcolour(def.background));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);

    // The main window's icon becomes the application's as well, which is where shell_about finds
    // it. Without an icon Qt's default stays.
    if (const char* const* xpm = icon(def.icon)) {
        QIcon qicon{QPixmap(xpm)};
        widget->setWindowIcon(qicon);
        if (def.main_window) QApplication::setWindowIcon(qicon);
    }

    // Controls are placed inside this central widget and not on the window itself, so their
    // positions count from below the menu bar.
    w->client = new QWidget(widget);
    w->client->setObjectName("client");
    widget->setCentralWidget(w->client);

    // Taken before the pointer is moved into the list, as w is empty afterwards. The Window itself
    // does not move.
    defining_ = w.get();
    windows_.push_back(std::move(w));
    register_control(std::string(kind::Window), def.name);
}

void QtToolkit::end_window() {
    if (defining("_ENDWINDOW")) defining_ = nullptr;
}

QtToolkit::Window* QtToolkit::defining(std::string_view operation) {
    if (!defining_)
        toolkit_error(error_code::OutsideWindow, "Definition outside a window",
                      std::string(operation));
    return defining_;
}

// Adds a record with kind and name only; the caller must set its widget or timer at once, since
// the property calls rely on one of them being there. Null means the error was already reported.
QtToolkit::Control* QtToolkit::add_control(std::string_view operation, std::string kind_name,
                                           std::string name) {
    Window* w = defining(operation);
    if (!w) return nullptr;
    if (find_control(*w, name)) {
        toolkit_error(error_code::AlreadyDefined, "Control already defined",
                      std::string(operation) + " " + w->def.name + "." + name);
        return nullptr;
    }
    // Has to come before the next line, which moves both strings away.
    register_control(kind_name, name);
    w->controls.push_back(Control{std::move(kind_name), std::move(name)});
    return &w->controls.back();
}

void QtToolkit::define_text_box(const TextBoxDefinition& def) {
    Control* c = add_control("_DEFINETEXTBOX", std::string(kind::TextBox), def.name);
    if (!c) return;
    // defining_ cannot be null here, because add_control succeeds only with a window open.
    auto* edit = new QLineEdit(defining_->client);
    edit->setObjectName(qs(def.name));
    edit->setGeometry(def.column, def.row, def.width, def.height);
    edit->setFont(qfont(def.font));
    QPalette palette = edit->palette();
    // The colours are set for every group because Qt otherwise takes its own greys for a disabled
    // box.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, qcolour(def.back));
        palette.setColor(group, QPalette::Text, qcolour(def.text));
    }
    // Disabled, the text stays readable: the display is disabled all along.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(64, 64, 64));
    edit->setPalette(palette);
    // Qt applies this limit to texts set by the program too, so set_property does not cut them
    // itself. Zero or less leaves Qt's default limit.
    if (def.max_length > 0) edit->setMaxLength(def.max_length);
    if (def.numeric) {
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The pattern lets an empty box and a lone minus pass, since both occur while a number is
        // being typed. The box owns the validator and deletes it.
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression("-?[0-9]*"), edit));
    }
    edit->setText(qs(def.value));
    c->numeric = def.numeric;
    c->widget = edit;
}

void QtToolkit::define_owner_button(const ButtonDefinition& def) {
    Control* c = add_control("_DEFINEOWNERBUTTON", std::string(kind::Button), def.name);
    if (!c) return;
    auto* button = new OwnerButton(defining_->client);
    button->setObjectName(qs(def.name));
    button->setGeometry(def.column, def.row, def.width, def.height);
    button->setFont(qfont(def.font));
    button->setText(qs(def.caption));
    button->setFocusPolicy(Qt::StrongFocus);
    // The definition need not outlive this call, so the connection keeps its own copy of the
    // action. Naming the button as context ends the connection together with the button.
    Value action = def.click_action;
    QObject::connect(button, &QAbstractButton::clicked, button, [this, action] { run(action); });
    c->widget = button;
}

void QtToolkit::define_label(const LabelDefinition& def) {
    Control* c = add_control("_DEFINELABEL", std::string(kind::Label), def.name);
    if (!c) return;
    auto* label = new QLabel(qs(def.caption), defining_->client);
    label->setObjectName(qs(def.name));
    label->setGeometry(def.column, def.row, def.width, def.height);
    label->setFont(qfont(def.font));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, qcolour(def.text));
    palette.setColor(QPalette::Window, qcolour(def.back));
    label->setPalette(palette);
    // A transparent label leaves its background unpainted and shows the window's colour; the back
    // colour set above then has no effect.
    label->setAutoFillBackground(!def.transparent);
    c->widget = label;
}

void QtToolkit::define_timer(const TimerDefinition& def) {
    Control* c = add_control("_DEFINETIMER", std::string(kind::Timer), def.name);
    if (!c) return;
    // A child of the window, so it is deleted along with it. Hiding the window does not stop it,
    // which is why release_window does so.
    auto* t = new QTimer(defining_->widget);
    t->setObjectName(qs(def.name));
    t->setTimerType(Qt::PreciseTimer);
    // The interval is kept as defined, with negatives raised to 0, for get_property to report; the
    // QTimer gets the period derived from it.
    c->interval_ms = def.interval_ms < 0 ? 0 : def.interval_ms;
    t->setInterval(timer_period_ms(c->interval_ms));
    Value action = def.action;
    QObject::connect(t, &QTimer::timeout, t, [this, action] { run(action); });
    c->timer = t;
    t->start();  // a timer runs from its definition
}

void QtToolkit::define_main_menu() {
    // menuBar() creates the bar on its first call, so a popup defined without this call would
    // still get one.
    if (Window* w = defining("_DEFINEMAINMENU")) w->widget->menuBar()->setObjectName("menu");
}

void QtToolkit::define_menu_popup(std::string_view caption) {
    Window* w = defining("_DEFINEMENUPOPUP");
    if (!w) return;
    // Items go to this popup until end_menu_popup clears it or another popup replaces it.
    w->popup = w->widget->menuBar()->addMenu(qs(caption));
}

void QtToolkit::define_menu_item(std::string_view caption, const Value& action) {
    Window* w = defining("_DEFINEMENUITEM");
    if (!w) return;
    if (!w->popup) {
        toolkit_error(error_code::OutsideWindow, "Menu item outside a popup",
                      "_DEFINEMENUITEM " + std::string(caption));
        return;
    }
    QAction* item = w->popup->addAction(qs(caption));
    QObject::connect(item, &QAction::triggered, item, [this, action] { run(action); });
}

void QtToolkit::end_menu_popup() {
    // Unlike the definitions, this raises no error when no window is open.
    if (defining_) defining_->popup = nullptr;
}

void QtToolkit::end_menu() {
    end_menu_popup();
}

void QtToolkit::activate_window(const std::vector<std::string>& names, bool no_wait) {
    std::vector<Window*> shown;
    for (const auto& name : names) {
        // All names are looked up before anything is shown, so one unknown name leaves every
        // window as it was.
        Window* w = find_window(name);
        if (!w) {
            no_window_error("_ACTIVATEWINDOW", name);
            return;
        }
        shown.push_back(w);
    }
    for (Window* w : shown) {
        w->widget->show();
        // The size of the frame is known only once the window is shown, so a centring asked for
        // earlier is done again here.
        if (w->centred) centre(*w);
        w->widget->activateWindow();
    }
    // A separate loop, so that every named window is on screen before the first init action runs.
    // The pointers stay good even if an action defines more windows.
    for (Window* w : shown) run(w->def.init_action);
    // An activation from within an action returns at once and leaves the events to the loop
    // already running.
    if (no_wait || loop_running_ || ending_) return;

    if (loop_start_) {
        auto start = std::move(loop_start_);
        loop_start_ = nullptr;
        // A zero timer fires only when events are processed, so the start function runs inside the
        // loop, and just once since the member was cleared.
        QTimer::singleShot(0, [start] { start(); });
    }
    // Tells release_program that it can leave through the loop instead of ending the process on
    // the spot.
    loop_running_ = true;
    QApplication::exec();
    loop_running_ = false;
    if (!ending_) return;  // the loop was left without ending the program
    // No event handler runs any more, so the widgets can go before the end.
    destroy_windows();
    end_process(exit_code_);
}

void QtToolkit::do_method(std::string_view window, std::string_view method) {
    Window* w = find_window(window);
    if (!w) {
        no_window_error("DOMETHOD", window);
        return;
    }
    if (equal_nocase(method, "Center")) {
        // Remembered because the method may be called before the window is shown, when its frame
        // cannot be measured yet.
        w->centred = true;
        centre(*w);
    } else if (equal_nocase(method, "Release")) {
        if (w->def.main_window)
            release_program(0);
        else
            release_window(*w);
    } else {
        no_method_error(window, method);
    }
}

// Uses the screen area left free by task bars and docks, and the window's size with its frame. An
// area of 1920 by 1040 at (0, 0) and a frame of 800 by 600 give x = (1920 - 800) / 2 = 560 and y =
// (1040 - 600) / 2 = 220.
void QtToolkit::centre(Window& w) {
    QScreen* screen = w.widget->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    const QSize frame = w.widget->frameGeometry().size();
    w.widget->move(area.x() + (area.width() - frame.width()) / 2,
                   area.y() + (area.height() - frame.height()) / 2);
}

// Stops and hides but deletes nothing, since the call may come from a button or close event of
// this very window. The window still counts as defined afterwards.
void QtToolkit::release_window(Window& w) {
    for (auto& c : w.controls)
        if (c.timer) c.timer->stop();
    if (w.widget) w.widget->hide();
}

void QtToolkit::window_closed(QtWindow* widget) {
    for (auto& w : windows_) {
        if (w->widget != widget) continue;
        if (w->def.main_window)
            release_program(0);
        else
            release_window(*w);
        return;
    }
}

void QtToolkit::release_program(int code) {
    // A second release, for example from an action that runs during the first, changes nothing,
    // and the first exit code stands.
    if (ending_) return;
    // Set first, so that run() and closeEvent do nothing more while the windows are hidden.
    ending_ = true;
    exit_code_ = code;
    for (auto& w : windows_) release_window(*w);
    kv::core::close_all_tables();
    if (loop_running_) {
        // exit() only asks the loop to return once the current handler is done, so control comes
        // back to the caller and the code after the release still runs.
        QCoreApplication::exit(code);  // activate_window ends the process
        return;
    }
    // Outside the loop no activate_window is waiting to finish the job, as when an init action
    // releases the program before the loop starts.
    end_process(code);
}

void QtToolkit::set_property(std::string_view window, std::string_view control,
                             std::string_view property, const Value& value) {
    Window* w = find_window(window);
    if (!w) {
        no_window_error("SETPROPERTY", window);
        return;
    }
    Control* c = find_control(*w, control);
    if (!c) {
        no_control_error("SETPROPERTY", window, control);
        return;
    }
    Property p;
    if (!property_named(property, p)) {
        no_property_error("SETPROPERTY", control, property);
        return;
    }
    if (p == Property::Enabled) {
        if (!value.is_logical()) {
            wrong_value_error(control, property, "a logical", value);
            return;
        }
        if (c->timer) {
            // Starting a timer that already runs begins its period again.
            if (value.is_true())
                c->timer->start(timer_period_ms(c->interval_ms));
            else
                c->timer->stop();
        } else {
            c->widget->setEnabled(value.is_true());
        }
        return;
    }
    if (c->timer) {
        int ms;
        if (!timer_interval(value, ms)) {
            wrong_value_error(control, property, "a number", value);
            return;
        }
        c->interval_ms = ms;
        c->timer->setInterval(timer_period_ms(ms));  // a running timer starts its period again
        return;
    }
    QString text;
    // The number is turned into text before any widget is touched, so a wrong value leaves the
    // display unchanged.
    if (c->numeric) {
        std::string shown;
        if (!numeric_box_text(value, shown)) {
            wrong_value_error(control, property, "a number", value);
            return;
        }
        text = qs(shown);
    } else {
        if (!value.is_text()) {
            wrong_value_error(control, property, "a text", value);
            return;
        }
        text = qs(value.as_text());
    }
    // The three classes are unrelated, so at most one cast succeeds. OwnerButton is found through
    // its base class QAbstractButton.
    if (auto* edit = qobject_cast<QLineEdit*>(c->widget))
        edit->setText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(c->widget))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(c->widget))
        label->setText(text);
}

Value QtToolkit::get_property(std::string_view window, std::string_view control,
                              std::string_view property) {
    Window* w = find_window(window);
    // The value returned by the error call becomes the result of the read, here and in the two
    // checks below.
    if (!w) return no_window_error("GETPROPERTY", window);
    Control* c = find_control(*w, control);
    if (!c) return no_control_error("GETPROPERTY", window, control);
    Property p;
    if (!property_named(property, p)) return no_property_error("GETPROPERTY", control, property);
    // A timer answers whether it is running, a widget whether it takes input.
    if (p == Property::Enabled)
        return Value::logical(c->timer ? c->timer->isActive() : c->widget->isEnabled());
    if (c->timer) return Value::integer(c->interval_ms);
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(c->widget))
        text = edit->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(c->widget))
        text = button->text();
    else if (auto* label = qobject_cast<QLabel*>(c->widget))
        text = label->text();
    // The flag is set for numeric text boxes only; their text is turned back into a number at each
    // read.
    if (c->numeric) return numeric_box_value(utf8(text));
    return Value::text(utf8(text));
}

// Picks the first visible window in the order of definition. Before any window is shown, or after
// all are hidden, the box gets no parent.
QWidget* QtToolkit::dialog_parent() const {
    for (const auto& w : windows_)
        if (w->widget && w->widget->isVisible()) return w->widget;
    return nullptr;
}

namespace {
// Shows a modal box above everything and waits until the user closes it.
int show_box(QWidget* parent, QMessageBox::Icon icon, std::string_view title, std::string_view text,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, qs(title), qs(text), buttons, parent);
    // Qt would otherwise guess the format, and a text that looks like HTML would be shown as
    // markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(default_button);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // exec() runs a nested event loop: the user cannot reach the other windows, but timers go on
    // ticking, so actions may run before this returns.
    return box.exec();
}
}  // namespace

void QtToolkit::msg_box(std::string_view text, std::string_view title) {
    show_box(dialog_parent(), QMessageBox::NoIcon, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// The modal flag is ignored, as show_box treats every box alike. Yes is the default button, so the
// Enter key answers Yes.
bool QtToolkit::msg_yes_no(std::string_view text, std::string_view title, bool) {
    // Esc and the box's own close box count as No.
    return show_box(dialog_parent(), QMessageBox::Question, title, text,
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
}

void QtToolkit::msg_stop(std::string_view text, std::string_view title, bool) {
    show_box(dialog_parent(), QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtToolkit::shell_about(std::string_view title, std::string_view text) {
    // The toolkit's own About box: the program's icon beside the text.
    QMessageBox box(QMessageBox::NoIcon, qs(title), qs(text), QMessageBox::Ok, dialog_parent());
    box.setTextFormat(Qt::PlainText);
    // This is the icon define_window took from the main window; if there is none, the standard
    // information icon stands in.
    const QIcon app_icon = QApplication::windowIcon();
    if (!app_icon.isNull())
        box.setIconPixmap(app_icon.pixmap(32, 32));
    else
        box.setIcon(QMessageBox::Information);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

// Stopped timers keep their interval and can be started again through the enabled property.
void QtToolkit::stop_timers() {
    for (auto& w : windows_)
        for (auto& c : w->controls)
            if (c.timer) c.timer->stop();
}

void QtToolkit::process_messages() {
    // Handlers run inside this call, so clicks and ticks may define, hide or release windows
    // before it returns.
    QCoreApplication::processEvents();
}

}  // namespace kv::toolkit
