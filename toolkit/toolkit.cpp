// The toolkit's operations on the control model, and the installed backend
// (see toolkit.hpp). The rules a value or a name follows are in
// properties.cpp; this file applies them to the model and calls the
// backend's drawing hooks.
#include "toolkit/toolkit.hpp"

#include "kvlib/core/ending.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/text.hpp"
#include "toolkit/properties.hpp"

namespace kv::toolkit {

using kv::core::equal_nocase;

// Release only sets flags and leaves the window in the deque, so a released window is still found
// here and its name stays taken. The pointer remains good while more windows are appended.
Window* Toolkit::window(std::string_view name) {
    for (auto& w : windows_)
        if (equal_nocase(w.def.name, name)) return &w;
    return nullptr;
}

// An unknown window and an unknown control both give nullptr without an error. find_control is the
// variant that tells the two apart and reports them.
Control* Toolkit::control(std::string_view window_name, std::string_view name) {
    Window* w = window(window_name);
    if (!w) return nullptr;
    for (auto& c : w->controls)
        if (equal_nocase(c.name, name)) return &c;
    return nullptr;
}

std::string Toolkit::text(std::string_view window_name, std::string_view name) {
    Control* c = control(window_name, name);
    return c ? c->text : std::string();
}

Window* Toolkit::being_defined() {
    // The sign is tested before the cast, because -1 turned into a size_t would be a huge index.
    return defining_ < 0 ? nullptr : &windows_[static_cast<std::size_t>(defining_)];
}

Window* Toolkit::defining(std::string_view operation) {
    if (defining_ < 0)
        toolkit_error(error_code::OutsideWindow, "Definition outside a window",
                      std::string(operation));
    // Should the error above return, this gives nullptr, so each caller tests the result and stops
    // before it changes the model.
    return being_defined();
}

void Toolkit::register_control(std::string kind_name, std::string name) {
    // The entry does not say which window holds the control, so controls of one kind and name in
    // two windows leave entries that look alike.
    controls_.push_back(RegistryEntry{std::move(kind_name), std::move(name)});
}

bool Toolkit::is_window_defined(std::string_view name) {
    return window(name) != nullptr;
}

void Toolkit::define_window(const WindowDefinition& def) {
    // The check comes before any change, so a refused duplicate leaves the model, the registry and
    // the window being defined as they were.
    if (window(def.name)) {
        toolkit_error(error_code::AlreadyDefined, "Window already defined",
                      "_DEFINEWINDOW " + def.name);
        return;
    }
    Window& w = windows_.emplace_back();
    w.def = def;
    w.column = def.column;
    w.row = def.row;
    // The new window is the last in the deque, so its index is the size less one: the third window
    // gets 2. Until end_window or another define_window, controls and menus are added to this
    // window.
    defining_ = static_cast<int>(windows_.size()) - 1;
    // end_window does not clear this flag, so a popup left open in an earlier window is closed
    // here; otherwise a menu item could be taken before this window has a popup.
    in_popup_ = false;
    register_control(std::string(kind::Window), def.name);
    draw_window(w);
}

void Toolkit::end_window() {
    Window* w = defining("_ENDWINDOW");
    if (!w) return;
    w->complete = true;
    defining_ = -1;
}

// Adds a control to the window being defined, refusing a name in use.
Control* Toolkit::add_control(std::string_view operation, Control c) {
    Window* w = defining(operation);
    if (!w) return nullptr;
    // Names are compared within this window only, so two windows may each have a control of the
    // same name.
    for (const auto& other : w->controls)
        if (equal_nocase(other.name, c.name)) {
            toolkit_error(error_code::AlreadyDefined, "Control already defined",
                          std::string(operation) + " " + w->def.name + "." + c.name);
            return nullptr;
        }
    // The parameter is moved from here on, so the registry and the drawing hook must read the
    // stored control, not c.
    Control& added = w->controls.emplace_back(std::move(c));
    register_control(added.kind, added.name);
    draw_control(*w, added);
    return &added;
}

namespace {
// A control of a kind, named and placed as its definition says.
template <class Definition>
Control placed(std::string_view kind_name, const Definition& def) {
    // A definition needs a name, a place, a size and a font to pass through here. TimerDefinition
    // has no place, size or font, which is why define_timer fills its control by hand.
    Control c;
    c.kind = kind_name;
    c.name = def.name;
    c.column = def.column, c.row = def.row, c.width = def.width, c.height = def.height;
    c.font = def.font;
    return c;
}
}  // namespace

void Toolkit::define_text_box(const TextBoxDefinition& def) {
    Control c = placed(kind::TextBox, def);
    c.numeric = def.numeric;
    c.back = def.back, c.fore = def.text;
    c.max_length = def.max_length;
    // The initial text is held to the same limit that set_property applies to later ones.
    c.text = limited_text(def.value, def.max_length);
    add_control("_DEFINETEXTBOX", std::move(c));
}

void Toolkit::define_owner_button(const ButtonDefinition& def) {
    Control c = placed(kind::Button, def);
    c.text = def.caption;
    c.action = def.click_action;
    add_control("_DEFINEOWNERBUTTON", std::move(c));
}

void Toolkit::define_label(const LabelDefinition& def) {
    Control c = placed(kind::Label, def);
    c.text = def.caption;
    c.transparent = def.transparent;
    c.back = def.back, c.fore = def.text;
    add_control("_DEFINELABEL", std::move(c));
}

void Toolkit::define_timer(const TimerDefinition& def) {
    Control c;
    c.kind = kind::Timer;
    c.name = def.name;
    c.action = def.action;
    // A negative interval becomes 0: -5 gives 0, while 250 stays 250.
    c.interval_ms = def.interval_ms < 0 ? 0 : def.interval_ms;
    // A timer refused for its name, or defined outside a window, gives nullptr and is never
    // started. One that was added has been through draw_control before timer_started sees it.
    if (Control* t = add_control("_DEFINETIMER", std::move(c)))
        start_timer(*t);  // a timer runs from its definition
}

void Toolkit::start_timer(Control& t) {
    // There is no test for a timer already running: set_property relies on this to begin the
    // period again, so a backend's timer_started must accept a timer it has already started.
    t.running = true;
    timer_started(t);
}

void Toolkit::stop_timer(Control& t) {
    // The same timer can be stopped more than once, by stop_timers and then by its window's
    // release; the hook is called just for the stop that changes something.
    if (!t.running) return;
    t.running = false;
    timer_stopped(t);
}

void Toolkit::stop_timers() {
    for (auto& w : windows_)
        for (auto& c : w.controls)
            if (c.kind == kind::Timer) stop_timer(c);
}

void Toolkit::define_main_menu() {
    Window* w = defining("_DEFINEMAINMENU");
    if (!w) return;
    w->has_menu = true;
    draw_menu_bar(*w);
}

void Toolkit::define_menu_popup(std::string_view caption) {
    Window* w = defining("_DEFINEMENUPOPUP");
    if (!w) return;
    MenuPopup& p = w->menu.emplace_back(MenuPopup{std::string(caption), {}});
    // Items now go to the last popup of the menu. A second popup begun without ending the first
    // simply takes over.
    in_popup_ = true;
    draw_popup(*w, p);
}

void Toolkit::define_menu_item(std::string_view caption, const Value& action) {
    Window* w = defining("_DEFINEMENUITEM");
    if (!w) return;
    // The second test protects back() below, which is undefined on an empty vector.
    if (!in_popup_ || w->menu.empty()) {
        toolkit_error(error_code::OutsideWindow, "Menu item outside a popup",
                      "_DEFINEMENUITEM " + std::string(caption));
        return;
    }
    MenuPopup& p = w->menu.back();
    // Popups and items are kept in vectors, unlike windows and controls, so a reference given to a
    // drawing hook may dangle after the next one is added.
    p.items.push_back(MenuItem{std::string(caption), action});
    draw_menu_item(*w, p, p.items.back());
}

void Toolkit::end_menu_popup() {
    in_popup_ = false;
}

void Toolkit::end_menu() {
    // This also closes a popup whose own end was never called.
    in_popup_ = false;
}

void Toolkit::activate_window(const std::vector<std::string>& names, bool no_wait) {
    // Every name is looked up before anything is shown: given A, B and an unknown C, the call
    // reports C and neither A nor B appears.
    std::vector<Window*> shown;
    for (const auto& name : names) {
        Window* w = window(name);
        if (!w) {
            no_window_error("_ACTIVATEWINDOW", name);
            return;
        }
        shown.push_back(w);
    }
    // All the windows are shown before the first init action runs, so an action can count on the
    // others in the list being up.
    for (Window* w : shown) {
        w->shown = true;
        show_window(*w);
    }
    for (Window* w : shown) {
        const Value init = w->def.init_action;  // the action may define more windows
        run(init);
    }
    // An init action may have released the main window, and then no loop must start. A call made
    // from within the loop returns at once and leaves the events to the loop already running.
    if (no_wait || in_loop_ || ending_) return;
    in_loop_ = true;
    message_loop();
    in_loop_ = false;
}

void Toolkit::do_method(std::string_view window_name, std::string_view method) {
    Window* w = window(window_name);
    if (!w) {
        no_window_error("DOMETHOD", window_name);
        return;
    }
    if (equal_nocase(method, "Center")) {
        w->centred = true;
        centre_window(*w);
    } else if (equal_nocase(method, "Release")) {
        // Releasing the main window ends the program with status 0, so this call need not come
        // back.
        if (w->def.main_window)
            release_program(0);
        else
            release_window(*w);
    } else {
        no_method_error(window_name, method);
    }
}

// release_program passes over every window, including ones released earlier or never shown, so
// hide_window can be called for a window that is not on screen.
void Toolkit::release_window(Window& w) {
    w.shown = false;
    w.released = true;
    for (auto& c : w.controls)
        if (c.kind == kind::Timer) stop_timer(c);
    hide_window(w);
}

void Toolkit::close_box(Window& w) {
    if (w.def.main_window)
        release_program(0);
    else
        release_window(w);
}

void Toolkit::release_program(int code) {
    // The first call wins: after release_program(0), a later release_program(3) returns here and
    // exit_code_ stays 0.
    if (ending_) return;
    // Set before the windows go, so that run() drops any action a hook sets off while they are
    // being released.
    ending_ = true;
    exit_code_ = code;
    for (auto& w : windows_) release_window(w);
    // The tables are closed before end(), which may not return.
    kv::core::close_all_tables();
    end(code);
}

void Toolkit::end(int code) {
    kv::core::end_program(code);
}

Control* Toolkit::find_control(std::string_view operation, std::string_view window_name,
                               std::string_view name) {
    // The window is looked up on its own first, so that a wrong window name is reported as such
    // and not as a missing control.
    if (!window(window_name)) {
        no_window_error(operation, window_name);
        return nullptr;
    }
    Control* c = control(window_name, name);
    if (!c) no_control_error(operation, window_name, name);
    return c;
}

void Toolkit::set_property(std::string_view window_name, std::string_view name,
                           std::string_view property, const Value& value) {
    Control* c = find_control("SETPROPERTY", window_name, name);
    if (!c) return;
    Property p;
    if (!property_named(property, p)) {
        no_property_error("SETPROPERTY", name, property);
        return;
    }
    const bool timer = c->kind == kind::Timer;
    // Enabled comes first because it applies to every kind: for a timer it means running, for the
    // others the enabled flag.
    if (p == Property::Enabled) {
        if (!value.is_logical()) {
            wrong_value_error(name, property, "a logical", value);
            return;
        }
        // Enabling a timer that already runs begins its period again.
        if (timer && value.is_true()) {
            start_timer(*c);
        } else if (timer) {
            stop_timer(*c);
        } else {
            c->enabled = value.is_true();
            redraw(*c);
        }
        return;
    }
    // What is left is the value, and a timer's value is its interval in milliseconds. A stopped
    // timer just keeps the new interval for its next start.
    if (timer) {
        int ms;
        if (!timer_interval(value, ms)) {
            wrong_value_error(name, property, "a number", value);
            return;
        }
        c->interval_ms = ms;
        if (c->running) start_timer(*c);  // a new interval begins the period again
        return;
    }
    // A numeric box takes what numeric_box_text can turn into text, and the result is then cut to
    // the box's limit. The other controls accept text alone, and of those just the text box has a
    // limit.
    if (c->kind == kind::TextBox && c->numeric) {
        std::string shown;
        if (!numeric_box_text(value, shown)) {
            wrong_value_error(name, property, "a number", value);
            return;
        }
        c->text = limited_text(shown, c->max_length);
    } else {
        if (!value.is_text()) {
            wrong_value_error(name, property, "a text", value);
            return;
        }
        c->text = c->kind == kind::TextBox ? limited_text(value.as_text(), c->max_length)
                                           : std::string(value.as_text());
    }
    // Refused values have returned by now, so the backend redraws only after the text has been
    // set.
    redraw(*c);
}

Value Toolkit::get_property(std::string_view window_name, std::string_view name,
                            std::string_view property) {
    Control* c = find_control("GETPROPERTY", window_name, name);
    if (!c) return Value();
    Property p;
    if (!property_named(property, p)) return no_property_error("GETPROPERTY", name, property);
    // The answers mirror set_property: a timer gives its interval as an integer, a numeric box has
    // its text turned back into a value, and the rest give their text as it stands.
    if (p == Property::Enabled)
        return Value::logical(c->kind == kind::Timer ? c->running : c->enabled);
    if (c->kind == kind::Timer) return Value::integer(c->interval_ms);
    if (c->kind == kind::TextBox && c->numeric) return numeric_box_value(c->text);
    return Value::text(c->text);
}

void Toolkit::user_typed(Control& text_box, std::string text) {
    // No redraw follows, since the text came from the backend's own widget.
    text_box.text = std::move(text);
}

void Toolkit::run(const Value& action) {
    // Windows and controls without an action hold a value that is not callable, so callers pass
    // whatever they have without testing it.
    if (ending_ || !action.is_callable()) return;
    const Value keep = action;  // the action may replace what holds it
    kv::core::call_value(keep, {});
}

void Toolkit::release_hot_key(const RegistryEntry&) {}
void Toolkit::erase_font_def(const RegistryEntry&) {}

void Toolkit::add_icon(std::string_view name, const char* const* xpm) {
    // Only the pointer is kept, under the upper-cased name: adding "app" and then "APP" leaves one
    // entry, the later one.
    icons_[kv::core::upper_ascii(name)] = xpm;
}

const char* const* Toolkit::icon(std::string_view name) const {
    auto it = icons_.find(kv::core::upper_ascii(name));
    return it == icons_.end() ? nullptr : it->second;
}

namespace {

// Stands in while no backend is installed: every operation is an error that
// names it, and does nothing.
class NoToolkit final : public Toolkit {
  public:
    bool is_window_defined(std::string_view) override {
        return missing("_ISWINDOWDEFINED").is_true();
    }
    // No definition reaches the model, so it stays empty and the inherited stop_timers finds
    // nothing to stop; the error handler can call it without raising a second error.
    void define_window(const WindowDefinition&) override { missing("_DEFINEWINDOW"); }
    void end_window() override { missing("_ENDWINDOW"); }
    void define_text_box(const TextBoxDefinition&) override { missing("_DEFINETEXTBOX"); }
    void define_owner_button(const ButtonDefinition&) override { missing("_DEFINEOWNERBUTTON"); }
    void define_label(const LabelDefinition&) override { missing("_DEFINELABEL"); }
    void define_timer(const TimerDefinition&) override { missing("_DEFINETIMER"); }
    void define_main_menu() override { missing("_DEFINEMAINMENU"); }
    void define_menu_popup(std::string_view) override { missing("_DEFINEMENUPOPUP"); }
    void define_menu_item(std::string_view, const Value&) override { missing("_DEFINEMENUITEM"); }
    void end_menu_popup() override { missing("_ENDMENUPOPUP"); }
    void end_menu() override { missing("_ENDMENU"); }
    void activate_window(const std::vector<std::string>&, bool) override {
        missing("_ACTIVATEWINDOW");
    }
    void do_method(std::string_view, std::string_view) override { missing("DOMETHOD"); }
    void set_property(std::string_view, std::string_view, std::string_view, const Value&) override {
        missing("SETPROPERTY");
    }
    Value get_property(std::string_view, std::string_view, std::string_view) override {
        return missing("GETPROPERTY");
    }
    void msg_box(std::string_view, std::string_view) override { missing("MSGBOX"); }
    bool msg_yes_no(std::string_view, std::string_view, bool) override {
        return missing("MSGYESNO").is_true();
    }
    void msg_stop(std::string_view, std::string_view, bool) override { missing("MSGSTOP"); }
    void shell_about(std::string_view, std::string_view) override { missing("SHELLABOUT"); }
    void process_messages() override { missing("PROCESSMESSAGES"); }
    // Overridden so that the inherited steps, closing the tables and ending the program, do not
    // run without a backend. The error names DOMETHOD, the operation through which a program
    // releases its main window.
    void release_program(int) override { missing("DOMETHOD"); }

  private:
    static Value missing(const char* operation) {
        return toolkit_error(error_code::NoToolkit, "No window toolkit installed", operation);
    }
};

// Never destroyed: the process may end (after a reported error) from inside
// one of the toolkit's own event handlers, and a backend must not be torn
// down under it then. A program that ends normally releases its windows
// itself first.
std::unique_ptr<Toolkit>& installed() {
    // Made on first use, so it is ready however early the first call comes; it holds nullptr until
    // set_toolkit fills it.
    static auto* t = new std::unique_ptr<Toolkit>;
    return *t;
}

}  // namespace

Toolkit& toolkit() {
    static auto* none = new NoToolkit;
    // Chosen afresh at each call, so a reference kept from before set_toolkit may not be the
    // toolkit now installed.
    return installed() ? *installed() : *none;
}

void set_toolkit(std::unique_ptr<Toolkit> t) {
    // The assignment destroys the backend installed before, and with it every Window and Control
    // reference taken from its model.
    installed() = std::move(t);
}

bool toolkit_installed() {
    // toolkit() gives an object either way, so this is how to ask for a backend without causing an
    // error.
    return installed() != nullptr;
}

}  // namespace kv::toolkit
