// The headless backend (see headless_toolkit.hpp).
#include "app/toolkit/headless/headless_toolkit.hpp"

#include <algorithm>

#include "app/toolkit/properties.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/text.hpp"

namespace kv::toolkit {

using kv::core::equal_nocase;

namespace {

// Keeps windows and controls as records in windows_ and acts on them for both the program and the
// simulated user. Toolkit calls, other than stop_timers and release_program, first ask fault()
// whether an injected fault takes their place. Definitions go to the window that define_window
// opened, until end_window closes it. Actions run through run(), which does nothing once
// release_program has set ended_. The clock moves in advance(), called by a test or by show_dialog
// during a scripted answer. An action may grow the vectors, so actions are copied and indices kept
// across such calls.
bool matches(std::string_view wanted, std::string_view actual) {
    return wanted.empty() || equal_nocase(wanted, actual);
}

// What a user may type into a numeric box: an optional minus, then digits.
bool numeric_input(std::string_view s) {
    // An empty text and a lone minus both pass, as all_of is true for an empty range.
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A limit of zero or less means no limit. The limit counts bytes: "12345" with a limit of 3 gives
// "123", and a multi-byte UTF-8 character can be cut in the middle.
std::string limited(std::string_view s, int max_length) {
    if (max_length > 0 && s.size() > static_cast<std::size_t>(max_length))
        s = s.substr(0, static_cast<std::size_t>(max_length));
    return std::string(s);
}

}  // namespace

HeadlessToolkit::HeadlessToolkit() = default;

// The pointer leads into windows_ and is good only until another window is defined, since
// push_back may move the records. Released windows are still found.
HeadlessWindow* HeadlessToolkit::window(std::string_view name) {
    for (auto& w : windows_)
        if (equal_nocase(w.def.name, name)) return &w;
    return nullptr;
}

HeadlessControl* HeadlessToolkit::control(std::string_view window_name, std::string_view name) {
    HeadlessWindow* w = window(window_name);
    if (!w) return nullptr;
    for (auto& c : w->controls)
        if (equal_nocase(c.name, name)) return &c;
    return nullptr;
}

std::string HeadlessToolkit::text(std::string_view window_name, std::string_view name) {
    HeadlessControl* c = control(window_name, name);
    return c ? c->text : std::string();
}

// Faults are tried in the order they were injected and the first one ready to fire wins. With skip
// 2 and times 1, two matching calls pass, the third fires the fault and removes it, and the fourth
// passes again.
bool HeadlessToolkit::fault(std::string_view operation, std::string_view window_name,
                            std::string_view control_name, std::string_view property, Value* out) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!equal_nocase(it->operation, operation) || !matches(it->window, window_name) ||
            !matches(it->control, control_name) || !matches(it->property, property))
            continue;
        if (it->skip > 0) {
            // A fault still skipping does not end the search, so one call can count down several
            // faults and still be taken by a later one.
            --it->skip;
            continue;
        }
        // Copied because the erase below destroys the entry. The list is brought up to date before
        // the error is raised, so a call made while raising it meets the new counts.
        HeadlessFault f = *it;
        if (--it->times <= 0) faults_.erase(it);
        Value result = f.replace_result ? f.result : kv::core::raise(f.error);
        if (out) *out = result;
        return true;
    }
    return false;
}

// A value that cannot be called is passed over silently, so controls without an action need no
// check by the callers.
void HeadlessToolkit::run(const Value& action) {
    if (ended_ || !action.is_callable()) return;
    kv::core::call_value(action, {});
}

// Gives the open window, or reports the error and returns null. The window is held as an index
// because windows_ may move its records when it grows.
HeadlessWindow* HeadlessToolkit::defining(std::string_view operation) {
    if (defining_ < 0) {
        toolkit_error(error_code::OutsideWindow, "Definition outside a window",
                      std::string(operation));
        return nullptr;
    }
    return &windows_[static_cast<std::size_t>(defining_)];
}

std::string HeadlessToolkit::defining_name() const {
    return defining_ < 0 ? std::string() : windows_[static_cast<std::size_t>(defining_)].def.name;
}

bool HeadlessToolkit::is_window_defined(std::string_view name) {
    Value injected;
    if (fault("_ISWINDOWDEFINED", name, "", "", &injected)) return injected.is_true();
    return window(name) != nullptr;
}

void HeadlessToolkit::define_window(const WindowDefinition& def) {
    // A fault leaves before any change: no window is added and defining_ keeps its value. The
    // control definitions that follow then fail as outside a window, or land in an earlier window
    // that was never ended.
    if (fault("_DEFINEWINDOW", def.name, "", "")) return;
    if (window(def.name)) {
        toolkit_error(error_code::AlreadyDefined, "Window already defined",
                      "_DEFINEWINDOW " + def.name);
        return;
    }
    HeadlessWindow w;
    w.def = def;
    // The current position is kept apart from the definition, as "Center" changes the one and
    // leaves the other as it was defined.
    w.column = def.column;
    w.row = def.row;
    windows_.push_back(std::move(w));
    // The new window becomes the open one even if the previous was not ended; that one then keeps
    // complete at false.
    defining_ = static_cast<int>(windows_.size()) - 1;
    in_popup_ = false;
    register_control(std::string(kind::Window), def.name);
}

void HeadlessToolkit::end_window() {
    // With a fault here the window stays open, so later controls are still added to it.
    if (fault("_ENDWINDOW", defining_name(), "", "")) return;
    HeadlessWindow* w = defining("_ENDWINDOW");
    if (!w) return;
    w->complete = true;
    defining_ = -1;
}

namespace {
// Adds a control to the window being defined, refusing a name in use.
HeadlessControl* add_control(HeadlessWindow* w, std::string_view operation, HeadlessControl c) {
    // defining() has already reported the error when it returns null, so nothing more is raised
    // here.
    if (!w) return nullptr;
    for (const auto& other : w->controls)
        if (equal_nocase(other.name, c.name)) {
            toolkit_error(error_code::AlreadyDefined, "Control already defined",
                          std::string(operation) + " " + w->def.name + "." + c.name);
            return nullptr;
        }
    w->controls.push_back(std::move(c));
    // The pointer holds until the next control is added to this window.
    return &w->controls.back();
}
}  // namespace

void HeadlessToolkit::define_text_box(const TextBoxDefinition& def) {
    if (fault("_DEFINETEXTBOX", defining_name(), def.name, "")) return;
    HeadlessControl c;
    c.kind = kind::TextBox;
    c.name = def.name;
    c.column = def.column, c.row = def.row, c.width = def.width, c.height = def.height;
    c.font = def.font;
    c.numeric = def.numeric;
    c.back = def.back, c.fore = def.text;
    c.max_length = def.max_length;
    // The starting value obeys the same limit as typed text and values set later.
    c.text = limited(def.value, def.max_length);
    // The control is registered only once it was added, so a duplicate name or a definition
    // outside a window leaves no entry in the registry.
    if (add_control(defining("_DEFINETEXTBOX"), "_DEFINETEXTBOX", std::move(c)))
        register_control(std::string(kind::TextBox), def.name);
}

void HeadlessToolkit::define_owner_button(const ButtonDefinition& def) {
    if (fault("_DEFINEOWNERBUTTON", defining_name(), def.name, "")) return;
    HeadlessControl c;
    c.kind = kind::Button;
    c.name = def.name;
    c.text = def.caption;
    c.column = def.column, c.row = def.row, c.width = def.width, c.height = def.height;
    c.font = def.font;
    c.action = def.click_action;
    if (add_control(defining("_DEFINEOWNERBUTTON"), "_DEFINEOWNERBUTTON", std::move(c)))
        register_control(std::string(kind::Button), def.name);
}

void HeadlessToolkit::define_label(const LabelDefinition& def) {
    if (fault("_DEFINELABEL", defining_name(), def.name, "")) return;
    HeadlessControl c;
    c.kind = kind::Label;
    c.name = def.name;
    c.text = def.caption;
    c.column = def.column, c.row = def.row, c.width = def.width, c.height = def.height;
    c.font = def.font;
    c.transparent = def.transparent;
    c.back = def.back, c.fore = def.text;
    if (add_control(defining("_DEFINELABEL"), "_DEFINELABEL", std::move(c)))
        register_control(std::string(kind::Label), def.name);
}

void HeadlessToolkit::define_timer(const TimerDefinition& def) {
    if (fault("_DEFINETIMER", defining_name(), def.name, "")) return;
    HeadlessControl c;
    c.kind = kind::Timer;
    c.name = def.name;
    c.action = def.action;
    // A negative interval is stored as 0, and get_property reports that 0. The time between ticks
    // comes from timer_period_ms instead.
    c.interval_ms = def.interval_ms < 0 ? 0 : def.interval_ms;
    HeadlessControl* t = add_control(defining("_DEFINETIMER"), "_DEFINETIMER", std::move(c));
    if (!t) return;
    start_timer(*t);  // a timer runs from its definition
    register_control(std::string(kind::Timer), def.name);
}

// Only the running flag is cleared; interval and action stay, so setting the enabled property to
// true starts a timer again.
void HeadlessToolkit::stop_timers() {
    for (auto& w : windows_)
        for (auto& c : w.controls)
            if (c.kind == kind::Timer) c.running = false;
}

// Counts a full period from the present, dropping any part already waited. With the clock at 1000
// and a period of 250 the next tick is due at 1250, even if the old one was due at 1010.
void HeadlessToolkit::start_timer(HeadlessControl& t) {
    t.running = true;
    t.due_ms = now_ms_ + timer_period_ms(t.interval_ms);
}

void HeadlessToolkit::define_main_menu() {
    if (fault("_DEFINEMAINMENU", defining_name(), "", "")) return;
    if (HeadlessWindow* w = defining("_DEFINEMAINMENU")) w->has_menu = true;
}

void HeadlessToolkit::define_menu_popup(std::string_view caption) {
    if (fault("_DEFINEMENUPOPUP", defining_name(), caption, "")) return;
    HeadlessWindow* w = defining("_DEFINEMENUPOPUP");
    if (!w) return;
    w->menu.push_back(HeadlessPopup{std::string(caption), {}});
    in_popup_ = true;
}

void HeadlessToolkit::define_menu_item(std::string_view caption, const Value& action) {
    if (fault("_DEFINEMENUITEM", defining_name(), caption, "")) return;
    HeadlessWindow* w = defining("_DEFINEMENUITEM");
    if (!w) return;
    // Both tests are needed: the flag tells whether a popup is open, and the check for an empty
    // menu guards the call to back() below.
    if (!in_popup_ || w->menu.empty()) {
        toolkit_error(error_code::OutsideWindow, "Menu item outside a popup",
                      "_DEFINEMENUITEM " + std::string(caption));
        return;
    }
    w->menu.back().items.push_back(HeadlessMenuItem{std::string(caption), action});
}

void HeadlessToolkit::end_menu_popup() {
    if (fault("_ENDMENUPOPUP", defining_name(), "", "")) return;
    in_popup_ = false;
}
void HeadlessToolkit::end_menu() {
    // Clears the flag as well, so a popup that was not ended takes no items after the menu's end.
    if (fault("_ENDMENU", defining_name(), "", "")) return;
    in_popup_ = false;
}

void HeadlessToolkit::activate_window(const std::vector<std::string>& names, bool no_wait) {
    // Only the first name is matched against the faults, however many windows are activated.
    if (fault("_ACTIVATEWINDOW", names.empty() ? std::string() : names.front(), "", "")) return;
    std::vector<std::size_t> shown;
    for (const auto& name : names) {
        HeadlessWindow* w = window(name);
        // An unknown name stops the activation before any init action has run, though the windows
        // named before it stay marked as shown.
        if (!w) {
            no_window_error("_ACTIVATEWINDOW", name);
            return;
        }
        w->shown = true;
        // Positions are kept instead of pointers because an init action may define a window and
        // move the records.
        shown.push_back(static_cast<std::size_t>(w - windows_.data()));
    }
    for (std::size_t i : shown) {
        Value init = windows_[i].def.init_action;  // the action may define more windows
        run(init);
    }
    // An activation from inside the session returns at once, since the outer call already stands
    // for the message loop.
    if (no_wait || in_loop_ || ended_) return;
    in_loop_ = true;
    if (session_) {
        // Moved out and cleared before the call, so the session runs once and may itself install
        // another with on_loop().
        auto session = std::move(session_);
        session_ = nullptr;
        session();
    }
    in_loop_ = false;
    // Stays false when the session ended the program, which lets a test tell the two ways out
    // apart.
    loop_returned_ = !ended_;
}

void HeadlessToolkit::do_method(std::string_view window_name, std::string_view method) {
    // The method name takes the place of the property, so a fault can be aimed at "Release" alone.
    if (fault("DOMETHOD", window_name, "", method)) return;
    HeadlessWindow* w = window(window_name);
    if (!w) {
        no_window_error("DOMETHOD", window_name);
        return;
    }
    if (equal_nocase(method, "Center")) {
        // A window 400 wide and 300 high goes to column (1024 - 400) / 2 = 312 and row (768 - 300)
        // / 2 = 234. One larger than the screen gets a negative position.
        w->column = (kScreenWidth - w->def.width) / 2;
        w->row = (kScreenHeight - w->def.height) / 2;
    } else if (equal_nocase(method, "Release")) {
        if (w->def.main_window) {
            release_program(0);
            return;
        }
        // The record itself remains, so the name still counts as defined and its controls can
        // still be read.
        w->shown = false;
        w->released = true;
        for (auto& c : w->controls) c.running = false;
    } else {
        no_method_error(window_name, method);
    }
}

// Looks up the window first so that a missing window and a missing control are reported as
// different errors.
HeadlessControl* HeadlessToolkit::find_control(std::string_view operation,
                                               std::string_view window_name,
                                               std::string_view name) {
    if (!window(window_name)) {
        no_window_error(operation, window_name);
        return nullptr;
    }
    HeadlessControl* c = control(window_name, name);
    if (!c) no_control_error(operation, window_name, name);
    return c;
}

void HeadlessToolkit::set_property(std::string_view window_name, std::string_view name,
                                   std::string_view property, const Value& value) {
    if (fault("SETPROPERTY", window_name, name, property)) return;
    HeadlessControl* c = find_control("SETPROPERTY", window_name, name);
    if (!c) return;
    Property p;
    if (!property_named(property, p)) {
        no_property_error("SETPROPERTY", name, property);
        return;
    }
    if (p == Property::Enabled) {
        if (!value.is_logical()) {
            wrong_value_error(name, property, "a logical", value);
            return;
        }
        // For a timer, enabled means running. Setting it to true on a timer that already runs
        // begins its period anew.
        if (c->kind == kind::Timer) {
            if (value.is_true())
                start_timer(*c);
            else
                c->running = false;
        } else {
            c->enabled = value.is_true();
        }
        return;
    }
    // From here on the property is the control's value: the interval of a timer, the number in a
    // numeric box, or the text of anything else.
    if (c->kind == kind::Timer) {
        int ms;
        if (!timer_interval(value, ms)) {
            wrong_value_error(name, property, "a number", value);
            return;
        }
        c->interval_ms = ms;
        // A running timer waits a full new period from now; a stopped one takes the interval and
        // stays stopped.
        if (c->running) start_timer(*c);
    } else if (c->kind == kind::TextBox && c->numeric) {
        std::string shown;
        if (!numeric_box_text(value, shown)) {
            wrong_value_error(name, property, "a number", value);
            return;
        }
        // The limit is applied to the digits as text, so with a limit of 3 the text "12345" is
        // stored as "123".
        c->text = limited(shown, c->max_length);
    } else {
        if (!value.is_text()) {
            wrong_value_error(name, property, "a text", value);
            return;
        }
        c->text = c->kind == kind::TextBox ? limited(value.as_text(), c->max_length)
                                           : std::string(value.as_text());
    }
}

Value HeadlessToolkit::get_property(std::string_view window_name, std::string_view name,
                                    std::string_view property) {
    Value injected;
    if (fault("GETPROPERTY", window_name, name, property, &injected)) return injected;
    HeadlessControl* c = find_control("GETPROPERTY", window_name, name);
    if (!c) return Value();
    Property p;
    if (!property_named(property, p)) return no_property_error("GETPROPERTY", name, property);
    if (p == Property::Enabled)
        return Value::logical(c->kind == kind::Timer ? c->running : c->enabled);
    if (c->kind == kind::Timer) return Value::integer(c->interval_ms);
    // The box holds text, so a number is made from it at each read, whether it was typed or set.
    if (c->kind == kind::TextBox && c->numeric) return numeric_box_value(c->text);
    return Value::text(c->text);
}

// Records the box, then applies the next scripted answer if there is one. Without an answer,
// answered and yes stay false, so a Yes/No box gives No. The returned reference is good until
// another box is shown.
HeadlessDialog& HeadlessToolkit::show_dialog(std::string kind_name, std::string_view title,
                                             std::string_view text, bool system_modal) {
    dialogs_.push_back(HeadlessDialog{std::move(kind_name), std::string(title), std::string(text),
                                      system_modal, false, false, now_ms_});
    // An index, because a timer tick during advance() may show another box and make dialogs_ move
    // its records.
    const std::size_t index = dialogs_.size() - 1;
    if (!answers_.empty()) {
        HeadlessAnswer a = answers_.front();
        // Taken off the queue before the clock moves, so a box opened by a tick uses the following
        // answer and not this one again.
        answers_.pop_front();
        dialogs_[index].answered = true;
        dialogs_[index].yes = a.yes;
        if (a.think_ms > 0) advance(a.think_ms);  // the box is open meanwhile
    }
    return dialogs_[index];
}

void HeadlessToolkit::msg_box(std::string_view text, std::string_view title) {
    if (fault("MSGBOX", "", "", "")) return;
    show_dialog("MSGBOX", title, text, true);
}

bool HeadlessToolkit::msg_yes_no(std::string_view text, std::string_view title, bool system_modal) {
    Value injected;
    if (fault("MSGYESNO", "", "", "", &injected)) return injected.is_true();
    return show_dialog("MSGYESNO", title, text, system_modal).yes;
}

void HeadlessToolkit::msg_stop(std::string_view text, std::string_view title, bool system_modal) {
    if (fault("MSGSTOP", "", "", "")) return;
    show_dialog("MSGSTOP", title, text, system_modal);
}

void HeadlessToolkit::shell_about(std::string_view title, std::string_view text) {
    if (fault("SHELLABOUT", "", "", "")) return;
    show_dialog("SHELLABOUT", title, text, false);
}

void HeadlessToolkit::process_messages() {
    // There is no queue to empty, so the call serves only as a point where a fault can strike; its
    // result is not needed.
    fault("PROCESSMESSAGES", "", "", "");
}

void HeadlessToolkit::release_program(int code) {
    // Only the first release counts: a later call changes neither the exit code nor the windows.
    if (ended_) return;
    // Set before anything else, so that run() refuses further actions while the rest is shut down.
    ended_ = true;
    exit_code_ = code;
    for (auto& w : windows_) {
        w.shown = false;
        w.released = true;
        for (auto& c : w.controls) c.running = false;
    }
    kv::core::close_all_tables();
}

// Runs due ticks one at a time, picking the earliest afresh after each since an action may start
// or stop timers. With timers A of period 100 and B of 250, defined in that order at 0,
// advance(500) ticks A at 100 and 200, B at 250, A at 300, 400 and 500, then B at 500. A negative
// step counts as 0.
void HeadlessToolkit::advance(std::int64_t ms) {
    const std::int64_t until = now_ms_ + std::max<std::int64_t>(ms, 0);
    while (!ended_) {
        HeadlessControl* next = nullptr;
        for (auto& w : windows_)
            for (auto& c : w.controls)
                if (c.kind == kind::Timer && c.running && c.due_ms <= until &&
                    (!next || c.due_ms < next->due_ms))
                    next = &c;
        if (!next) break;
        // An action may itself advance the clock, for instance through a dialog. A tick that fell
        // due meanwhile runs late, and the clock must not go back to its due time.
        now_ms_ = std::max(now_ms_, next->due_ms);
        // Moved on before the action runs, so that an action which stops or restarts its own timer
        // has the last word. Adding to the due time rather than to the clock keeps the rhythm
        // after a late tick. The loop ends only if the period is above zero.
        next->due_ms += timer_period_ms(next->interval_ms);
        Value action = next->action;  // the tick may define controls and move `next`
        run(action);
    }
    // Reaches the requested time even when no tick was due or the program ended on the way.
    now_ms_ = std::max(now_ms_, until);
}

bool HeadlessToolkit::click(std::string_view window_name, std::string_view button) {
    HeadlessWindow* w = window(window_name);
    HeadlessControl* c = control(window_name, button);
    if (ended_ || !w || !w->shown || !c || c->kind != kind::Button || !c->enabled) return false;
    // Copied because the action may define controls and so move the record that holds it. True is
    // returned even if the button has no action to call.
    Value action = c->action;
    run(action);
    return true;
}

bool HeadlessToolkit::type(std::string_view window_name, std::string_view text_box,
                           std::string_view text) {
    HeadlessWindow* w = window(window_name);
    HeadlessControl* c = control(window_name, text_box);
    if (ended_ || !w || !w->shown || !c || c->kind != kind::TextBox || !c->enabled) return false;
    // The whole text is refused if one character does not fit, and the box keeps what it had.
    if (c->numeric && !numeric_input(text)) return false;
    // Replaces the text of the box; nothing is appended.
    c->text = limited(text, c->max_length);
    return true;
}

bool HeadlessToolkit::choose_menu(std::string_view window_name, std::string_view popup,
                                  std::string_view item) {
    HeadlessWindow* w = window(window_name);
    if (ended_ || !w || !w->shown) return false;
    for (const auto& p : w->menu) {
        // Popups may share a caption: if the item is not in the first one, the search goes on in
        // the next.
        if (!equal_nocase(p.caption, popup)) continue;
        for (const auto& i : p.items)
            if (equal_nocase(i.caption, item)) {
                Value action = i.action;
                run(action);
                return true;
            }
    }
    return false;
}

bool HeadlessToolkit::close_window(std::string_view window_name) {
    HeadlessWindow* w = window(window_name);
    if (ended_ || !w || !w->shown) return false;
    // Has the same effect as the "Release" method, but without passing fault(), so faults aimed at
    // DOMETHOD do not touch it.
    if (w->def.main_window) {
        release_program(0);
    } else {
        w->shown = false;
        w->released = true;
        for (auto& c : w->controls) c.running = false;
    }
    return true;
}

}  // namespace kv::toolkit
