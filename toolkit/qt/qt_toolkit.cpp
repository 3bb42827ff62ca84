// The Qt backend (see qt_toolkit.hpp).
#include "toolkit/qt/qt_toolkit.hpp"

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
#include <QScreen>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QValidator>
#include <algorithm>
#include <optional>

#include "kvlib/core/assert.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/text.hpp"
#include "toolkit/properties.hpp"

namespace kv::toolkit {

using kv::core::equal_nocase;

namespace {

// The length is passed on because a string_view need not end in a zero byte. The bytes are read as
// UTF-8, the encoding that utf8() writes back.
QString qs(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}
// The model's texts are UTF-8 bytes while Qt counts UTF-16 units, so an "é" is one unit in a line
// edit but two bytes here. Offsets and lengths must not be mixed between the two.
std::string utf8(const QString& s) {
    return s.toUtf8().toStdString();
}
QColor qcolour(const Colour& c) {
    return QColor(c.red, c.green, c.blue);
}

// An empty name or a size of 0 or less leaves that part of Qt's default font alone, so a
// definition may give just one of the two.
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
        // The half-pixel inset puts the centre of the one-pixel rim in the middle of a pixel: a
        // 100-pixel-wide button gets a face from 0.5 to 99.5. Without it the rim would be cut at
        // the edges and blurred by the antialiasing.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient face(r.topLeft(), r.bottomLeft());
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
        // The caption moves one pixel right and down while the face stays where it is, which
        // together with the darker top of the gradient gives the pressed look.
        if (isDown()) text_rect.translate(1, 1);
        p.drawText(text_rect, Qt::AlignCenter, text());
        if (hasFocus()) {
            // initFrom fills in the state and palette, but also the whole widget as the rectangle,
            // so the inset rectangle has to be set after it.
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
    // Both references are kept for the widget's whole life, so the toolkit and the window's model
    // must outlive it.
    QtWindow(QtToolkit& owner, Window& model) : owner_(owner), model_(model) {}

  protected:
    void closeEvent(QCloseEvent* e) override {
        // The event is accepted before the toolkit hears of it, so Qt hides the window once this
        // handler returns. While the program is ending the toolkit is not told, so a close at that
        // stage does not start another round.
        e->accept();
        if (!owner_.ending()) owner_.close_box(model_);
    }

  private:
    QtToolkit& owner_;
    Window& model_;
};

namespace {

// The typing rule of a text box, as the line edit's validator: the edit
// from the model's text to what the line edit would show, as the rule lets
// it through.
class TypingValidator : public QValidator {
  public:
    // The control is held by reference, so each check compares against the text the model holds at
    // that moment. The line edit passed as parent owns the validator.
    TypingValidator(const Control& box, QObject* parent) : QValidator(parent), box_(box) {}
    State validate(QString& input, int& cursor) const override {
        // The string must stay alive until typed_text returns, because the edit's `typed` part is
        // only a view into it.
        const std::string proposed = utf8(input);
        const std::optional<std::string> taken =
            typed_text(box_.text, box_.numeric, box_.max_length, edit_between(box_.text, proposed));
        if (!taken) return Invalid;
        // With a maximum of 5 bytes and a model text of "éé" (4 bytes), typing another "é" passes
        // the line edit's own limit of 5 characters. Only 1 byte of room is left, so the rule
        // takes "éé"; the input is set back to that and the cursor drops from 3 to 2.
        if (*taken != proposed) {
            input = qs(*taken);
            cursor = std::min(cursor, static_cast<int>(input.size()));
        }
        return Acceptable;
    }

  private:
    const Control& box_;
};

void apply_palette(QLineEdit* edit, const Control& c) {
    QPalette palette = edit->palette();
    // Qt picks the colour group by the widget's state, so setting one group would let the box
    // change colour when its window loses focus. The loop also writes the disabled text colour, so
    // the override below has to come after it.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Base, qcolour(c.back));
        palette.setColor(group, QPalette::Text, qcolour(c.fore));
    }
    // Disabled, the text stays readable: the display is disabled all along.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(64, 64, 64));
    edit->setPalette(palette);
}

}  // namespace

QtToolkit::QtToolkit() {
    KV_ASSERT(QApplication::instance() != nullptr, "the Qt toolkit needs a QApplication");
}

QtToolkit::~QtToolkit() {
    destroy_windows();
}

// Only the windows are deleted: each takes its client area, controls, validators, menus and timers
// with it as Qt children. The other maps then hold dangling pointers and must be cleared at once.
// A second call finds empty maps and does nothing, which lets both message_loop and the destructor
// call it.
void QtToolkit::destroy_windows() {
    for (auto& [model, w] : windows_) delete w.window;
    windows_.clear();
    widgets_.clear();
    timers_.clear();
}

// An unknown name skips the map lookup and gives nullptr, and so does a window that has a model
// but was not drawn yet.
QMainWindow* QtToolkit::window_widget(std::string_view name) const {
    const Window* w = const_cast<QtToolkit*>(this)->window(name);
    auto it = w ? windows_.find(w) : windows_.end();
    return it == windows_.end() ? nullptr : it->second.window;
}

QWidget* QtToolkit::client_area(std::string_view name) const {
    const Window* w = const_cast<QtToolkit*>(this)->window(name);
    auto it = w ? windows_.find(w) : windows_.end();
    return it == windows_.end() ? nullptr : it->second.client;
}

// Widgets are found by the address of their model, so a Control must stay at the same address
// while its widget exists. Timers are kept in a map of their own and give nullptr here.
QWidget* QtToolkit::widget_of(const Control& c) const {
    auto it = widgets_.find(&c);
    return it == widgets_.end() ? nullptr : it->second;
}

QWidget* QtToolkit::control_widget(std::string_view window, std::string_view name) const {
    const Control* c = const_cast<QtToolkit*>(this)->control(window, name);
    return c ? widget_of(*c) : nullptr;
}

QTimer* QtToolkit::timer(std::string_view window, std::string_view name) const {
    const Control* c = const_cast<QtToolkit*>(this)->control(window, name);
    auto it = c ? timers_.find(c) : timers_.end();
    return it == timers_.end() ? nullptr : it->second;
}

void QtToolkit::draw_window(Window& w) {
    const WindowDefinition& def = w.def;
    auto* widget = new QtWindow(*this, w);
    widget->setObjectName(qs(def.name));
    widget->setWindowTitle(qs(def.title));

    // CustomizeWindowHint switches off Qt's default title-bar buttons, so the window asks only for
    // those its style adds below. The close box comes with the system menu: a style without it
    // gets no close button. The flags are set before the window is shown because setWindowFlags
    // hides a visible one.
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

    // The main window's icon also becomes the application's, which is where show_about takes its
    // picture from.
    if (const char* const* xpm = icon(def.icon)) {
        QIcon qicon{QPixmap(xpm)};
        widget->setWindowIcon(qicon);
        if (def.main_window) QApplication::setWindowIcon(qicon);
    }

    auto* client = new QWidget(widget);
    client->setObjectName("client");
    widget->setCentralWidget(client);
    // draw_control, draw_menu and show_window reach this entry through operator[], which would
    // make one with null pointers if it were missing. The window must therefore be drawn before
    // them.
    windows_[&w] = Widgets{widget, client, {}};
}

void QtToolkit::draw_control(Window& w, Control& c) {
    Widgets& ws = windows_[&w];
    if (c.kind == kind::Timer) {
        // The timer is created stopped; timer_changed starts it. Its tick reads c.action when it
        // fires, and the connection ends with the timer.
        auto* t = new QTimer(ws.window);
        t->setObjectName(qs(c.name));
        t->setTimerType(Qt::PreciseTimer);
        QObject::connect(t, &QTimer::timeout, t, [this, &c] { run(c.action); });
        timers_[&c] = t;
        return;
    }
    QWidget* widget = nullptr;
    if (c.kind == kind::TextBox) {
        auto* edit = new QLineEdit(ws.client);
        apply_palette(edit, c);
        // The line edit's own limit shows the user the box is full; the
        // validator applies the same rule, the model's.
        if (c.max_length > 0) edit->setMaxLength(c.max_length);
        if (c.numeric) edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // The first text goes in before the validator and the handler are attached, so it is not
        // taken for typing by the user.
        edit->setText(qs(c.text));
        edit->setValidator(new TypingValidator(c, edit));
        // The user's typing (and a test's setText) goes into the model.
        QObject::connect(edit, &QLineEdit::textChanged, edit, [this, &c](const QString& text) {
            // Changing "12" to "132" becomes the edit at 1, erasing 0 bytes, with "3" typed. The
            // signal also fires for redraw's setText; when that puts in the model's own text
            // unchanged, the edit is empty.
            const std::string typed = utf8(text);
            user_typed(c, edit_between(c.text, typed));
        });
        widget = edit;
    } else if (c.kind == kind::Button) {
        auto* button = new OwnerButton(ws.client);
        button->setText(qs(c.text));
        button->setFocusPolicy(Qt::StrongFocus);
        QObject::connect(button, &QAbstractButton::clicked, button, [this, &c] { run(c.action); });
        widget = button;
    } else {
        // Any kind other than a timer, text box or button is drawn as a label. The back colour is
        // set in every case but painted only when the label is not transparent.
        auto* label = new QLabel(qs(c.text), ws.client);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, qcolour(c.fore));
        palette.setColor(QPalette::Window, qcolour(c.back));
        label->setPalette(palette);
        label->setAutoFillBackground(!c.transparent);
        widget = label;
    }
    widget->setObjectName(qs(c.name));
    widget->setGeometry(c.column, c.row, c.width, c.height);
    widget->setFont(qfont(c.font));
    widgets_[&c] = widget;
}

void QtToolkit::draw_menu(Window& w) {
    Widgets& ws = windows_[&w];
    QMenuBar* bar = ws.window->menuBar();
    bar->setObjectName("menu");
    // Popups and items are only ever added, at the end: draw the new ones.
    for (std::size_t i = 0; i < w.menu.size(); ++i) {
        const MenuPopup& p = w.menu[i];
        if (i == ws.popups.size()) ws.popups.push_back(bar->addMenu(qs(p.caption)));
        QMenu* popup = ws.popups[i];
        // The number of actions already in the popup tells where to go on: with 3 items drawn and
        // 4 in the model, only index 3 is added. Calling this again without new entries adds
        // nothing.
        for (std::size_t k = static_cast<std::size_t>(popup->actions().size()); k < p.items.size();
             ++k) {
            QAction* action = popup->addAction(qs(p.items[k].caption));
            // The action is copied into the handler, so a click does not depend on an item's place
            // in a list that can still grow.
            const Value run_it = p.items[k].action;
            QObject::connect(action, &QAction::triggered, action, [this, run_it] { run(run_it); });
        }
    }
}

void QtToolkit::show_window(Window& w) {
    QtWindow* widget = windows_[&w].window;
    widget->show();
    if (w.centred) centre_window(w);  // the frame is known once shown
    widget->activateWindow();
}

// find is used instead of operator[], so hiding a window that was not drawn does nothing and
// leaves no empty entry behind.
void QtToolkit::hide_window(Window& w) {
    auto it = windows_.find(&w);
    if (it != windows_.end() && it->second.window) it->second.window->hide();
}

void QtToolkit::centre_window(Window& w) {
    QtWindow* widget = windows_[&w].window;
    QScreen* screen = widget->screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The available area leaves out taskbars and the frame size includes the title bar. An area
    // 1920 wide starting at 0 and a frame 816 wide give a column of 552; adding area.x() keeps the
    // window on its own screen when there are several.
    const QRect area = screen->availableGeometry();
    const QSize frame = widget->frameGeometry().size();
    widget->move(area.x() + (area.width() - frame.width()) / 2,
                 area.y() + (area.height() - frame.height()) / 2);
}

// Only the enabled state and the text are carried over; position, font and colours stay as
// draw_control set them. A timer has no widget and ends at the first test.
void QtToolkit::redraw(Control& c) {
    QWidget* widget = widget_of(c);
    if (!widget) return;
    widget->setEnabled(c.enabled);
    const QString text = qs(c.text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        // setText moves the cursor to the end and clears the undo history, so it is skipped when
        // the text already matches, as it does after the user's own typing.
        if (edit->text() != text) edit->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(text);
    }
}

// Starting a timer that already runs restarts its current period from zero, so a change of
// interval counts from now.
void QtToolkit::timer_changed(Control& t) {
    QTimer* timer = timers_[&t];
    if (!timer) return;
    if (t.running)
        timer->start(timer_period_ms(t.interval_ms));
    else
        timer->stop();
}

void QtToolkit::message_loop() {
    if (loop_start_) {
        // The function is taken out of the member first, so it runs once even if the loop is
        // entered again. The zero-delay timer can fire only when events are processed, which puts
        // the call inside the loop.
        auto start = std::move(loop_start_);
        loop_start_ = nullptr;
        QTimer::singleShot(0, [start] { start(); });
    }
    // This blocks until end() asks the loop to exit or Qt leaves it by itself, as it does by
    // default when the last visible window closes. The return value is ignored; the code comes
    // from exit_code().
    QApplication::exec();
    if (!ending()) return;  // the loop was left without ending the program
    // No event handler runs any more, so the widgets can go before the end.
    destroy_windows();
    kv::core::end_program(exit_code());
}

// Inside the loop this only requests the exit and returns, so the calling handler still runs to
// its end before message_loop destroys the widgets.
void QtToolkit::end(int code) {
    if (in_message_loop()) {
        QCoreApplication::exit(code);  // message_loop ends the program
        return;
    }
    kv::core::end_program(code);
}

// A box belongs to the first visible window; with none visible it gets no parent and stands alone.
QWidget* QtToolkit::dialog_parent() const {
    for (const Window& w : windows()) {  // in the order they were defined
        auto it = windows_.find(&w);
        if (it != windows_.end() && it->second.window->isVisible()) return it->second.window;
    }
    return nullptr;
}

namespace {
// Shows a modal box above everything and waits until the user closes it.
int modal_box(QWidget* parent, QMessageBox::Icon icon, std::string_view title,
              std::string_view text, QMessageBox::StandardButtons buttons,
              QMessageBox::StandardButton default_button) {
    QMessageBox box(icon, qs(title), qs(text), buttons, parent);
    // Plain text keeps characters such as "<" as written; by default Qt would guess whether the
    // text is markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(default_button);
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // exec runs an event loop of its own, so timers go on ticking and their actions can run while
    // the box is open.
    return box.exec();
}

// The toolkit's own About box: the program's icon beside the text.
void show_about(QWidget* parent, std::string_view title, std::string_view text) {
    QMessageBox box(QMessageBox::NoIcon, qs(title), qs(text), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    const QIcon app_icon = QApplication::windowIcon();
    if (!app_icon.isNull())
        box.setIconPixmap(app_icon.pixmap(32, 32));
    else
        box.setIcon(QMessageBox::Information);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
}  // namespace

bool QtToolkit::show_box(const BoxRequest& box) {
    // Only the yes/no box has an answer to give; the others return false whatever the user
    // pressed.
    switch (box.kind) {
        case Operation::MsgYesNo:
            // Esc and the box's own close box count as No.
            return modal_box(dialog_parent(), QMessageBox::Question, box.title, box.text,
                             QMessageBox::Yes | QMessageBox::No,
                             QMessageBox::Yes) == QMessageBox::Yes;
        case Operation::MsgStop:
            modal_box(dialog_parent(), QMessageBox::Critical, box.title, box.text, QMessageBox::Ok,
                      QMessageBox::Ok);
            return false;
        case Operation::ShellAbout: show_about(dialog_parent(), box.title, box.text); return false;
        default:
            modal_box(dialog_parent(), QMessageBox::NoIcon, box.title, box.text, QMessageBox::Ok,
                      QMessageBox::Ok);
            return false;
    }
}

// Handlers for the waiting events run inside this call, so the model may have changed when it
// returns.
void QtToolkit::process_pending() {
    QCoreApplication::processEvents();
}

}  // namespace kv::toolkit
