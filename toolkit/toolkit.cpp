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

// Names match without regard to case. A released window stays in the list, so it is still found
// here and its name stays in use.
Window* Toolkit::window(std::string_view name) {
    for (auto& w : windows_)
        if (equal_nocase(w.def.name, name)) return &w;
    return nullptr;
}

Control* Toolkit::control(std::string_view window_name, std::string_view name) {
    Window* w = window(window_name);
    if (!w) return nullptr;
    for (auto& c : w->controls)
        if (equal_nocase(c.name, name)) return &c;
    return nullptr;
}

// A missing window or control gives an empty text and no error, unlike get_property, which reports
// it.
std::string Toolkit::text(std::string_view window_name, std::string_view name) {
    Control* c = control(window_name, name);
    return c ? c->text : std::string();
}

// defining_ is an index into windows_, or -1 between definitions, so it stays right even if the
// list moves its elements as it grows.
Window* Toolkit::being_defined() {
    return defining_ < 0 ? nullptr : &windows_[static_cast<std::size_t>(defining_)];
}

std::string_view Toolkit::defining_name() {
    const Window* w = being_defined();
    return w ? std::string_view(w->def.name) : std::string_view();
}

// Offers an operation to the backend before the model is touched. A value in the result means the
// backend has dealt with it: the caller returns, using the value where it needs an answer. An
// empty result lets the model's own handling go on.
std::optional<Value> Toolkit::intercepted(Operation op, std::string_view window_name,
                                          std::string_view control_name,
                                          std::string_view property) {
    return intercept(OperationCall{op, window_name, control_name, property});
}

// Reports an operation used outside a window definition. The error call can return, and the result
// is then nullptr, so callers must test it before going on.
Window* Toolkit::defining(Operation op) {
    if (defining_ < 0)
        toolkit_error(subcode::OutsideWindow, "Definition outside a window",
                      std::string(operation_name(op)));
    return being_defined();
}

void Toolkit::register_control(std::string kind_name, std::string name) {
    registry_.push_back(RegistryEntry{std::move(kind_name), std::move(name)});
}

bool Toolkit::is_window_defined(std::string_view name) {
    if (auto taken = intercepted(Operation::IsWindowDefined, name)) return taken->is_true();
    return window(name) != nullptr;
}

void Toolkit::define_window(const WindowDefinition& def) {
    if (intercepted(Operation::DefineWindow, def.name)) return;
    // The check comes before anything is added, so a refused definition leaves the model, the
    // registry and the window being defined as they were.
    if (window(def.name)) {
        toolkit_error(subcode::AlreadyDefined, "Window already defined",
                      std::string(operation_name(Operation::DefineWindow)) + " " + def.name);
        return;
    }
    Window& w = windows_.emplace_back();
    w.def = def;
    w.column = def.column;
    w.row = def.row;
    // From here until end_window, controls and menus go to this window. Defining another window
    // first moves the target to that one.
    defining_ = static_cast<int>(windows_.size()) - 1;
    in_popup_ = false;
    register_control(std::string(kind::Window), def.name);
    draw_window(w);
}

void Toolkit::end_window() {
    if (intercepted(Operation::EndWindow, defining_name())) return;
    Window* w = defining(Operation::EndWindow);
    if (!w) return;
    w->complete = true;
    defining_ = -1;
}

// Adds a control to the window being defined, refusing a name in use.
Control* Toolkit::add_control(Operation op, Control c) {
    // Names need to be unique only within their window: two windows may each have a control called
    // "Total".
    Window* w = defining(op);
    if (!w) return nullptr;
    for (const auto& other : w->controls)
        if (equal_nocase(other.name, c.name)) {
            toolkit_error(subcode::AlreadyDefined, "Control already defined",
                          std::string(operation_name(op)) + " " + w->def.name + "." + c.name);
            return nullptr;
        }
    Control& added = w->controls.emplace_back(std::move(c));
    // Read from `added`, since `c` has been moved from.
    register_control(added.kind, added.name);
    draw_control(*w, added);
    return &added;
}

namespace {
// A control of a kind, named and placed as its definition says.
template <class Definition>
Control placed(std::string_view kind_name, const Definition& def) {
    // Serves the definitions that have a place, a size and a font; define_timer fills its control
    // itself because a timer has none of these.
    Control c;
    c.kind = kind_name;
    c.name = def.name;
    c.column = def.column, c.row = def.row, c.width = def.width, c.height = def.height;
    c.font = def.font;
    return c;
}
}  // namespace

void Toolkit::define_text_box(const TextBoxDefinition& def) {
    if (intercepted(Operation::DefineTextBox, defining_name(), def.name)) return;
    Control c = placed(kind::TextBox, def);
    c.numeric = def.numeric;
    c.back = def.back, c.fore = def.text;
    c.max_length = def.max_length;
    // The starting value is cut to the box's limit in the same way as values set later by
    // set_property.
    c.text = limited_text(def.value, def.max_length);
    add_control(Operation::DefineTextBox, std::move(c));
}

void Toolkit::define_owner_button(const ButtonDefinition& def) {
    if (intercepted(Operation::DefineOwnerButton, defining_name(), def.name)) return;
    Control c = placed(kind::Button, def);
    c.text = def.caption;
    c.action = def.click_action;
    add_control(Operation::DefineOwnerButton, std::move(c));
}

void Toolkit::define_label(const LabelDefinition& def) {
    if (intercepted(Operation::DefineLabel, defining_name(), def.name)) return;
    Control c = placed(kind::Label, def);
    c.text = def.caption;
    c.transparent = def.transparent;
    c.back = def.back, c.fore = def.text;
    add_control(Operation::DefineLabel, std::move(c));
}

void Toolkit::define_timer(const TimerDefinition& def) {
    if (intercepted(Operation::DefineTimer, defining_name(), def.name)) return;
    Control c;
    c.kind = kind::Timer;
    c.name = def.name;
    c.action = def.action;
    c.interval_ms = def.interval_ms < 0 ? 0 : def.interval_ms;
    // add_control gives nullptr when it refuses the timer, and then nothing is started.
    if (Control* t = add_control(Operation::DefineTimer, std::move(c)))
        start_timer(*t);  // a timer runs from its definition
}

// Tells the backend even when the timer is running already, which begins its period again;
// set_property relies on this after a change of interval.
void Toolkit::start_timer(Control& t) {
    t.running = true;
    timer_changed(t);
}

void Toolkit::stop_timer(Control& t) {
    // A timer already stopped causes no hook call, so stopping twice is harmless.
    if (!t.running) return;
    t.running = false;
    timer_changed(t);
}

void Toolkit::stop_timers() {
    for (auto& w : windows_)
        for (auto& c : w.controls)
            if (c.kind == kind::Timer) stop_timer(c);
}

void Toolkit::define_main_menu() {
    if (intercepted(Operation::DefineMainMenu, defining_name())) return;
    Window* w = defining(Operation::DefineMainMenu);
    if (!w) return;
    w->has_menu = true;
    draw_menu(*w);
}

void Toolkit::define_menu_popup(std::string_view caption) {
    if (intercepted(Operation::DefineMenuPopup, defining_name(), caption)) return;
    Window* w = defining(Operation::DefineMenuPopup);
    if (!w) return;
    w->menu.push_back(MenuPopup{std::string(caption), {}});
    // Items now go to this popup. A popup begun before the last one was ended simply becomes the
    // new target, since items are added to the last in the list.
    in_popup_ = true;
    draw_menu(*w);
}

void Toolkit::define_menu_item(std::string_view caption, const Value& action) {
    if (intercepted(Operation::DefineMenuItem, defining_name(), caption)) return;
    Window* w = defining(Operation::DefineMenuItem);
    if (!w) return;
    // The flag alone is not enough to reach back(): the menu must also hold a popup, or there is
    // no last element to add to.
    if (!in_popup_ || w->menu.empty()) {
        toolkit_error(
            subcode::OutsideWindow, "Menu item outside a popup",
            std::string(operation_name(Operation::DefineMenuItem)) + " " + std::string(caption));
        return;
    }
    w->menu.back().items.push_back(MenuItem{std::string(caption), action});
    draw_menu(*w);
}

void Toolkit::end_menu_popup() {
    if (intercepted(Operation::EndMenuPopup, defining_name())) return;
    in_popup_ = false;
}

void Toolkit::end_menu() {
    if (intercepted(Operation::EndMenu, defining_name())) return;
    in_popup_ = false;
}

void Toolkit::activate_window(const std::vector<std::string>& names, bool no_wait) {
    if (intercepted(Operation::ActivateWindow, names.empty() ? std::string_view() : names.front()))
        return;
    // All names are looked up before any window is shown, so one unknown name among several
    // reports an error and shows none of them.
    std::vector<Window*> shown;
    for (const auto& name : names) {
        Window* w = window(name);
        if (!w) {
            no_window_error(Operation::ActivateWindow, name);
            return;
        }
        shown.push_back(w);
    }
    for (Window* w : shown) {
        w->shown = true;
        show_window(*w);
    }
    // Initial actions run in a second pass, when all the windows are marked as shown, so the first
    // window's action already finds the others on show.
    for (Window* w : shown) {
        const Value init = w->def.init_action;  // the action may define more windows
        run(init);
    }
    // An initial action may have released the program, so ending_ is tested after them. A call
    // from an action inside the loop returns at once, because the loop already running serves the
    // new windows too; only the outermost activation waits.
    if (no_wait || in_loop_ || ending_) return;
    in_loop_ = true;
    message_loop();
    in_loop_ = false;
}

void Toolkit::do_method(std::string_view window_name, std::string_view method) {
    // The method's name travels in the call's property argument.
    if (intercepted(Operation::DoMethod, window_name, {}, method)) return;
    Window* w = window(window_name);
    if (!w) {
        no_window_error(Operation::DoMethod, window_name);
        return;
    }
    if (equal_nocase(method, "Center")) {
        w->centred = true;
        centre_window(*w);
    } else if (equal_nocase(method, "Release")) {
        // Releasing the main window ends the whole program with code 0; another window is only
        // hidden and its timers stopped.
        if (w->def.main_window)
            release_program(0);
        else
            release_window(*w);
    } else {
        no_method_error(window_name, method);
    }
}

// The window is marked before the hook runs, so a backend that looks for a shown window in
// hide_window no longer finds this one. The window and its controls stay in the model.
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
    if (ending_) return;
    // Set before anything is released: a second call returns at the top, and run() starts no
    // further actions while the windows go.
    ending_ = true;
    exit_code_ = code;
    for (auto& w : windows_) release_window(w);
    // Tables are closed after the windows are released and before end(), which hands the exit code
    // to core.
    kv::core::close_all_tables();
    end(code);
}

void Toolkit::end(int code) {
    kv::core::end_program(code);
}

Control* Toolkit::find_control(Operation op, std::string_view window_name, std::string_view name) {
    // The window is tested by itself so that the error tells a missing window from a missing
    // control.
    if (!window(window_name)) {
        no_window_error(op, window_name);
        return nullptr;
    }
    Control* c = control(window_name, name);
    if (!c) no_control_error(op, window_name, name);
    return c;
}

void Toolkit::set_property(std::string_view window_name, std::string_view name,
                           std::string_view property, const Value& value) {
    if (intercepted(Operation::SetProperty, window_name, name, property)) return;
    Control* c = find_control(Operation::SetProperty, window_name, name);
    if (!c) return;
    Property p;
    if (!property_named(property, p)) {
        no_property_error(Operation::SetProperty, name, property);
        return;
    }
    // Enabled means running for a timer and able to be used for other controls. Any other known
    // property sets a timer's interval or another control's text, so `p` is not looked at again
    // below.
    const bool timer = c->kind == kind::Timer;
    if (p == Property::Enabled) {
        // Only a logical is accepted; a number such as 1 is an error and changes nothing.
        if (!value.is_logical()) {
            wrong_value_error(name, property, "a logical", value);
            return;
        }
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
    if (timer) {
        // Holds a value only once timer_interval succeeds, so it must not be read on the error
        // path.
        int ms;
        if (!timer_interval(value, ms)) {
            wrong_value_error(name, property, "a number", value);
            return;
        }
        c->interval_ms = ms;
        // A stopped timer only stores the interval, and uses it when it is next started.
        if (c->running) start_timer(*c);  // a new interval begins the period again
        return;
    }
    if (c->kind == kind::TextBox && c->numeric) {
        // The number becomes its display text first and is then cut to the box's limit, so what is
        // stored is text even for a numeric box.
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
        // Only text boxes have a limit; captions of buttons and labels are stored whole.
        c->text = c->kind == kind::TextBox ? limited_text(value.as_text(), c->max_length)
                                           : std::string(value.as_text());
    }
    redraw(*c);
}

Value Toolkit::get_property(std::string_view window_name, std::string_view name,
                            std::string_view property) {
    if (auto taken = intercepted(Operation::GetProperty, window_name, name, property))
        return *taken;
    Control* c = find_control(Operation::GetProperty, window_name, name);
    if (!c) return Value();
    Property p;
    if (!property_named(property, p))
        return no_property_error(Operation::GetProperty, name, property);
    // Mirrors set_property: a timer answers whether it is running.
    if (p == Property::Enabled)
        return Value::logical(c->kind == kind::Timer ? c->running : c->enabled);
    if (c->kind == kind::Timer) return Value::integer(c->interval_ms);
    // A numeric box keeps text, so its number is worked out from that text at each read, including
    // what the user has typed.
    if (c->kind == kind::TextBox && c->numeric) return numeric_box_value(c->text);
    return Value::text(c->text);
}

// The one path for the message boxes. The backend can answer in intercept, which is given only the
// kind of box, or draw it in show_box. Only msg_yes_no passes the answer on; the other callers
// drop it.
bool Toolkit::box(Operation kind_of_box, std::string_view title, std::string_view text,
                  bool system_modal) {
    if (auto taken = intercepted(kind_of_box)) return taken->is_true();
    return show_box(BoxRequest{kind_of_box, title, text, system_modal});
}

void Toolkit::msg_box(std::string_view text, std::string_view title) {
    box(Operation::MsgBox, title, text, true);  // an OK box is always system-modal
}

bool Toolkit::msg_yes_no(std::string_view text, std::string_view title, bool system_modal) {
    return box(Operation::MsgYesNo, title, text, system_modal);
}

void Toolkit::msg_stop(std::string_view text, std::string_view title, bool system_modal) {
    box(Operation::MsgStop, title, text, system_modal);
}

void Toolkit::shell_about(std::string_view title, std::string_view text) {
    box(Operation::ShellAbout, title, text, false);
}

void Toolkit::process_messages() {
    if (intercepted(Operation::ProcessMessages)) return;
    process_pending();
}

// Only passes the registry entry to the backend; if the backend does not take the call, nothing
// happens. erase_font_def works the same way.
void Toolkit::release_hot_key(const RegistryEntry& hot_key) {
    intercept(OperationCall{Operation::ReleaseHotKey, {}, hot_key.name, {}, &hot_key});
}

void Toolkit::erase_font_def(const RegistryEntry& font) {
    intercept(OperationCall{Operation::EraseFontDef, {}, font.name, {}, &font});
}

// Applies an edit by the user, with the box's numeric rule and length limit. False means the edit
// was refused and the text is unchanged. No redraw hook is called here, so showing the new text is
// left to the caller.
bool Toolkit::user_typed(Control& text_box, const TextEdit& edit) {
    std::optional<std::string> taken =
        typed_text(text_box.text, text_box.numeric, text_box.max_length, edit);
    if (!taken) return false;
    text_box.text = std::move(*taken);
    return true;
}

// Actions that cannot be called are passed over silently, so a control without an action needs no
// test by its caller.
void Toolkit::run(const Value& action) {
    if (ending_ || !action.is_callable()) return;
    const Value keep = action;  // the action may replace what holds it
    kv::core::call_value(keep, {});
}

void Toolkit::add_icon(std::string_view name, const char* const* xpm) {
    // Stored in upper case, as icon() looks it up, so case does not matter; a name added again
    // replaces the earlier picture. Only the pointer is kept, so the picture data must outlive its
    // use here.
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
  protected:
    std::optional<Value> intercept(const OperationCall& call) override {
        // The error's value fills the result, so the operation stops at its intercepted() test and
        // the model stays empty.
        return toolkit_error(subcode::NoToolkit, "No window toolkit installed",
                             std::string(operation_name(call.operation)));
    }
    bool show_box(const BoxRequest&) override { return false; }  // never reached
};

// Never destroyed: the process may end (after a reported error) from inside
// one of the toolkit's own event handlers, and a backend must not be torn
// down under it then. A program that ends normally releases its windows
// itself first.
std::unique_ptr<Toolkit>& installed() {
    static auto* t = new std::unique_ptr<Toolkit>;
    return *t;
}

}  // namespace

// The reference is good only until the next set_toolkit, which destroys the installed backend, so
// callers should not keep it across that call.
Toolkit& toolkit() {
    static auto* none = new NoToolkit;
    return installed() ? *installed() : *none;
}

void set_toolkit(std::unique_ptr<Toolkit> t) {
    installed() = std::move(t);
}

bool toolkit_installed() {
    return installed() != nullptr;
}

}  // namespace kv::toolkit
