// The window toolkit: its operations declared once, the control model they
// act on, and the property rules (properties.hpp), all here in the
// interface. A backend only draws and reports input: qt/ (real windows),
// headless/ (no windows, a virtual clock, scripted dialog answers; for
// tests), console/ (message boxes and the stop box on the console; for
// kvrun). The program's entry point installs one; none is installed by
// default, and an operation with none installed is a runtime error naming
// the operation.
//
// Actions (a window's init action, a click, a timer tick, a menu item) are
// callables (kv::core::Value), run with kv::core::call_value, so they run in
// the "(b)" frame of the routine that defined them.
//
// How a backend meets the model: every operation (define_*, set_property,
// do_method, ...; the list is operations.hpp) first passes through one hook,
// intercept(), then checks its arguments against the model, changes it, and
// calls one of the drawing hooks (draw_control, redraw, timer_changed, ...)
// for the backend to show the change. What the user does comes back the
// other way: a backend reports typing with user_typed (the typing rule is
// the interface's, typed_text), a click, tick or menu choice with run, the
// title-bar close box with close_box. The model is the truth; a backend
// keeps only its widgets.
//
// Ending: releasing the main window (or closing it from its title bar)
// releases every window, closes the tables and ends the program through
// core's one ending (kvlib/core/ending.hpp), by way of the backend's end():
// a backend with a message loop leaves it first, the headless one records
// the ending and lets the test go on.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/core/value.hpp"
#include "toolkit/operations.hpp"
#include "toolkit/properties.hpp"

namespace kv::toolkit {

using kv::core::Value;

struct Colour {
    int red = 0, green = 0, blue = 0;
};

struct Font {
    std::string name;  // empty: the toolkit's default
    int size = 0;
};

// Style flags of a window.
struct WindowStyle {
    bool minimize_box = true;
    bool maximize_box = true;
    bool resizable = true;
    bool system_menu = true;
    bool title_bar = true;
};

struct WindowDefinition {
    std::string name, title;
    int column = 0, row = 0, width = 0, height = 0;
    WindowStyle style;
    Value init_action;  // callable or nothing
    Colour background{255, 255, 255};
    bool main_window = false;
    std::string icon;  // icon resource name
};

struct TextBoxDefinition {
    std::string name;
    int column = 0, row = 0, width = 0, height = 0;
    Font font;
    bool numeric = false;
    Colour back{255, 255, 255}, text{0, 0, 0};
    int max_length = 0;  // 0: no limit
    std::string value;   // initial text
};

struct ButtonDefinition {
    std::string name, caption;
    int column = 0, row = 0, width = 0, height = 0;
    Value click_action;
    Font font;
};

struct LabelDefinition {
    std::string name, caption;
    int column = 0, row = 0, width = 0, height = 0;
    Font font;
    bool transparent = false;
    Colour back{255, 255, 255}, text{0, 0, 0};
};

struct TimerDefinition {
    std::string name;
    int interval_ms = 0;
    Value action;
};

// One entry of the registry of controls: its kind ("WINDOW", "TEXTBOX",
// "BUTTON", "LABEL", "TIMER", "MENU", "FONT", "HOTKEY"), its name, and for a
// hot key its key values.
struct RegistryEntry {
    std::string kind;
    std::string name;
    int key = 0;
    int modifiers = 0;
};

// The control model: what each window holds, as the operations left it.
struct Control {
    std::string kind;  // kind::TextBox, kind::Button, kind::Label, kind::Timer
    std::string name;
    int column = 0, row = 0, width = 0, height = 0;
    Font font;
    std::string text;  // a text box's text, a button's or label's caption
    bool numeric = false;
    int max_length = 0;  // 0: no limit
    bool transparent = false;
    Colour back, fore;
    bool enabled = true;
    Value action;  // click or tick
    // Timers.
    int interval_ms = 0;
    bool running = false;
};

struct MenuItem {
    std::string caption;
    Value action;
};

struct MenuPopup {
    std::string caption;
    std::vector<MenuItem> items;
};

// Controls and windows keep their places (deques): a backend may hold on to
// a Control& or Window& for as long as the toolkit lives.
struct Window {
    WindowDefinition def;
    int column = 0, row = 0;  // where it is now (centring moves it)
    bool complete = false;    // _ENDWINDOW seen
    bool has_menu = false;
    bool shown = false;
    bool released = false;
    bool centred = false;  // "Center" asked for: a backend may centre again once shown
    std::deque<Control> controls;
    std::vector<MenuPopup> menu;
};

// One call of an operation as the hook sees it: the operation, and the names
// it acts on (empty where it has none). A definition's window is the window
// being defined and its control the name it defines (for a menu popup or
// item, its caption); a window method's name stands in `property`.
struct OperationCall {
    Operation operation;
    std::string_view window, control, property;
    const RegistryEntry* entry = nullptr;  // the hot key or font released
};

// A message box for a backend to show: which of the four operations asked
// for it (MSGBOX, MSGYESNO, MSGSTOP, SHELLABOUT), its title and text.
struct BoxRequest {
    Operation kind;
    std::string_view title, text;
    bool system_modal = false;
};

class Toolkit {
  public:
    virtual ~Toolkit() = default;

    // The operations. Each applies the model's rules here, once, and has the
    // backend draw the outcome; each first passes through intercept().
    bool is_window_defined(std::string_view name);
    void define_window(const WindowDefinition& def);
    void end_window();
    void define_text_box(const TextBoxDefinition& def);
    void define_owner_button(const ButtonDefinition& def);
    void define_label(const LabelDefinition& def);
    void define_timer(const TimerDefinition& def);
    void define_main_menu();
    void define_menu_popup(std::string_view caption);
    void define_menu_item(std::string_view caption, const Value& action);
    void end_menu_popup();
    void end_menu();
    // Shows the windows, runs their init actions, then runs the message loop
    // (unless no_wait, or a loop already runs) until the program ends.
    void activate_window(const std::vector<std::string>& names, bool no_wait);
    // "Center" or "Release".
    void do_method(std::string_view window, std::string_view method);
    // "Value" or "Enabled" of a control of a window.
    void set_property(std::string_view window, std::string_view control, std::string_view property,
                      const Value& value);
    Value get_property(std::string_view window, std::string_view control,
                       std::string_view property);
    void msg_box(std::string_view text, std::string_view title);
    bool msg_yes_no(std::string_view text, std::string_view title, bool system_modal);
    void msg_stop(std::string_view text, std::string_view title, bool system_modal);
    void shell_about(std::string_view title, std::string_view text);
    void process_messages();
    // Entries of the registry; no backend holds anything for them.
    void release_hot_key(const RegistryEntry& hot_key);
    void erase_font_def(const RegistryEntry& font);

    // INIT: the toolkit's start-up, which the error system runs once its log
    // is on (ERRORSYS). Nothing unless a backend prepares something here.
    virtual void init() {}

    // Stops every timer for good: the error handler calls it before its stop
    // box, so that no action runs behind a report the process ends after.
    void stop_timers();
    // Releasing the main window, or closing it from its title bar: every
    // window released, every table closed, the program ended with `code`
    // through end(). Once only.
    void release_program(int code);

    // The model, readable.
    const std::deque<Window>& windows() const { return windows_; }
    Window* window(std::string_view name);
    Control* control(std::string_view window, std::string_view name);
    // A control's text (empty when there is none).
    std::string text(std::string_view window, std::string_view control);
    // release_program has run: no action runs any more.
    bool ending() const { return ending_; }
    int exit_code() const { return exit_code_; }
    bool in_message_loop() const { return in_loop_; }

    // The registry of controls, in the order they were defined.
    const std::vector<RegistryEntry>& registry() const { return registry_; }

    // Icon resources: an image in XPM form under a resource name, for the
    // windows that name it. The data must outlive the toolkit.
    void add_icon(std::string_view name, const char* const* xpm);
    // The image of a resource name (letter case ignored), or nullptr.
    const char* const* icon(std::string_view name) const;

    // What the user did, as a backend reports it.
    // An edit of a text box's text: the typing rule (typed_text) decides what
    // the box takes. False when it refuses the edit (nothing changes).
    bool user_typed(Control& text_box, const TextEdit& edit);
    // A click, a timer tick or a menu choice: runs the action, unless the
    // program is ending.
    void run(const Value& action);
    // The title-bar close box: the main window ends the program, another
    // window is released.
    void close_box(Window& w);

  protected:
    // The one hook every operation passes through first. A value takes the
    // call over: the operation does nothing more and gives that value as its
    // result (a logical's truth for those that answer yes or no). Nothing
    // lets it run. A backend watches or replaces operations here (the
    // headless backend's faults; no backend installed reports them all).
    virtual std::optional<Value> intercept(const OperationCall&) { return std::nullopt; }

    void register_control(std::string kind, std::string name);
    // The window being defined, or nullptr.
    Window* being_defined();
    std::deque<Window>& model() { return windows_; }

    // A backend's own: it shows the box and waits until the user closes it;
    // true for Yes.
    virtual bool show_box(const BoxRequest& box) = 0;
    // PROCESSMESSAGES: handle what is pending, then return.
    virtual void process_pending() {}

    // Drawing hooks: the model has changed; the backend shows it. Each does
    // nothing unless a backend draws.
    virtual void draw_window(Window&) {}
    virtual void draw_control(Window&, Control&) {}
    // The main menu, a popup or an item was added: the window's menu as it
    // now stands.
    virtual void draw_menu(Window&) {}
    virtual void show_window(Window&) {}
    virtual void hide_window(Window&) {}  // released
    virtual void centre_window(Window&) {}
    // A control's text or enabled state changed.
    virtual void redraw(Control&) {}
    // A timer started, started its period again (a new interval), or
    // stopped: its `running` says which.
    virtual void timer_changed(Control&) {}
    // The message loop: returns when the program ends or the loop is left.
    virtual void message_loop() {}
    // The program ends with `code`, after release_program: core's one ending
    // unless a backend must first leave its loop or only records it.
    virtual void end(int code);

    std::vector<RegistryEntry> registry_;

  private:
    // The hook's answer for a call, when it takes the call over.
    std::optional<Value> intercepted(Operation op, std::string_view window = {},
                                     std::string_view control = {}, std::string_view property = {});
    // The name of the window being defined, or "" (a definition's window).
    std::string_view defining_name();
    Window* defining(Operation op);
    Control* add_control(Operation op, Control c);
    Control* find_control(Operation op, std::string_view window, std::string_view control);
    bool box(Operation kind, std::string_view title, std::string_view text, bool system_modal);
    void release_window(Window& w);
    void start_timer(Control& t);
    void stop_timer(Control& t);

    std::deque<Window> windows_;
    int defining_ = -1;  // index of the window being defined, or -1
    bool in_popup_ = false;
    bool in_loop_ = false;
    bool ending_ = false;
    int exit_code_ = -1;
    std::map<std::string, const char* const*> icons_;  // by upper-cased name
};

// The installed toolkit. With none installed, a toolkit that reports every
// operation as a runtime error naming it (subcode::NoToolkit) and does
// nothing.
Toolkit& toolkit();
// Installs a backend (nullptr: none). The program's entry point does it
// before anything calls the toolkit.
void set_toolkit(std::unique_ptr<Toolkit> t);
bool toolkit_installed();

}  // namespace kv::toolkit
