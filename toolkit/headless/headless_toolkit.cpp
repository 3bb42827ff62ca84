// The headless backend (see headless_toolkit.hpp): faults, the virtual
// clock, the scripted user and dialog answers. The operations themselves are
// the interface's.
#include "toolkit/headless/headless_toolkit.hpp"

#include <algorithm>

#include "kvlib/core/text.hpp"
#include "toolkit/properties.hpp"

namespace kv::toolkit {

using kv::core::equal_nocase;

namespace {

// An empty wanted name matches anything, which lets a fault leave its window, control or property
// open. It works one way only: a fault that names a window does not match a call that passes "".
bool matches(std::string_view wanted, std::string_view actual) {
    return wanted.empty() || equal_nocase(wanted, actual);
}

}  // namespace

HeadlessToolkit::HeadlessToolkit() = default;

// Goes through the faults in the order they were injected, and the first match with no skips left
// decides the call. A match that still has skips is counted down and the search goes on, so one
// call can count down several faults and still be hit by a later one. With skip 2 and times 1,
// calls one and two pass, the third is hit and the fault is gone.
bool HeadlessToolkit::fault(std::string_view operation, std::string_view window_name,
                            std::string_view control_name, std::string_view property, Value* out) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (!equal_nocase(it->operation, operation) || !matches(it->window, window_name) ||
            !matches(it->control, control_name) || !matches(it->property, property))
            continue;
        if (it->skip > 0) {
            --it->skip;
            continue;
        }
        // A copy, because the erase below would leave the iterator dangling while the error and
        // result are still needed.
        HeadlessFault f = *it;
        // Counted before the error is raised, so a hook that calls the toolkit again finds this
        // use already spent. A times of 0 still fires once, as the test follows the decrement.
        if (--it->times <= 0) faults_.erase(it);
        Value result = f.replace_result ? f.result : kv::core::raise(f.error);
        if (out) *out = result;
        return true;
    }
    return false;
}

// Outside a definition this is "", which only a fault with an open window matches.
std::string HeadlessToolkit::defining_name() {
    const Window* w = being_defined();
    return w ? w->def.name : std::string();
}

bool HeadlessToolkit::is_window_defined(std::string_view name) {
    Value injected;
    if (fault("_ISWINDOWDEFINED", name, "", "", &injected)) return injected.is_true();
    return Toolkit::is_window_defined(name);
}

void HeadlessToolkit::define_window(const WindowDefinition& def) {
    // A fault replaces the operation: the interface's part is skipped, so this call defines
    // nothing. The other definitions below work the same way.
    if (!fault("_DEFINEWINDOW", def.name, "", "")) Toolkit::define_window(def);
}

void HeadlessToolkit::end_window() {
    if (!fault("_ENDWINDOW", defining_name(), "", "")) Toolkit::end_window();
}

void HeadlessToolkit::define_text_box(const TextBoxDefinition& def) {
    if (!fault("_DEFINETEXTBOX", defining_name(), def.name, "")) Toolkit::define_text_box(def);
}

void HeadlessToolkit::define_owner_button(const ButtonDefinition& def) {
    if (!fault("_DEFINEOWNERBUTTON", defining_name(), def.name, ""))
        Toolkit::define_owner_button(def);
}

void HeadlessToolkit::define_label(const LabelDefinition& def) {
    if (!fault("_DEFINELABEL", defining_name(), def.name, "")) Toolkit::define_label(def);
}

void HeadlessToolkit::define_timer(const TimerDefinition& def) {
    if (!fault("_DEFINETIMER", defining_name(), def.name, "")) Toolkit::define_timer(def);
}

void HeadlessToolkit::define_main_menu() {
    if (!fault("_DEFINEMAINMENU", defining_name(), "", "")) Toolkit::define_main_menu();
}

void HeadlessToolkit::define_menu_popup(std::string_view caption) {
    if (!fault("_DEFINEMENUPOPUP", defining_name(), caption, ""))
        Toolkit::define_menu_popup(caption);
}

void HeadlessToolkit::define_menu_item(std::string_view caption, const Value& action) {
    if (!fault("_DEFINEMENUITEM", defining_name(), caption, ""))
        Toolkit::define_menu_item(caption, action);
}

void HeadlessToolkit::end_menu_popup() {
    if (!fault("_ENDMENUPOPUP", defining_name(), "", "")) Toolkit::end_menu_popup();
}

void HeadlessToolkit::end_menu() {
    if (!fault("_ENDMENU", defining_name(), "", "")) Toolkit::end_menu();
}

// Only the first name is compared with a fault's window; a fault on the second of two windows
// activated together does not fire.
void HeadlessToolkit::activate_window(const std::vector<std::string>& names, bool no_wait) {
    if (!fault("_ACTIVATEWINDOW", names.empty() ? std::string() : names.front(), "", ""))
        Toolkit::activate_window(names, no_wait);
}

void HeadlessToolkit::do_method(std::string_view window_name, std::string_view method) {
    // The method travels in the property slot, so a fault picks out one method by its property
    // field.
    if (!fault("DOMETHOD", window_name, "", method)) Toolkit::do_method(window_name, method);
}

void HeadlessToolkit::set_property(std::string_view window_name, std::string_view name,
                                   std::string_view property, const Value& value) {
    if (!fault("SETPROPERTY", window_name, name, property))
        Toolkit::set_property(window_name, name, property, value);
}

Value HeadlessToolkit::get_property(std::string_view window_name, std::string_view name,
                                    std::string_view property) {
    Value injected;
    if (fault("GETPROPERTY", window_name, name, property, &injected)) return injected;
    return Toolkit::get_property(window_name, name, property);
}

// Moves the model only. A window 400 wide gets column (1024 - 400) / 2 = 312; one wider than the
// screen gets a negative column.
void HeadlessToolkit::centre_window(Window& w) {
    w.column = (kScreenWidth - w.def.width) / 2;
    w.row = (kScreenHeight - w.def.height) / 2;
}

// The first tick is a whole period away, and starting a timer again replaces its due time. The map
// is keyed by the control's address.
void HeadlessToolkit::timer_started(Control& t) {
    due_ms_[&t] = now_ms_ + timer_period_ms(t.interval_ms);
}

// The session is taken out and cleared before it runs, so a loop entered again from inside it does
// not start it a second time.
void HeadlessToolkit::message_loop() {
    if (session_) {
        auto session = std::move(session_);
        session_ = nullptr;
        session();
    }
    // Stays false when the loop ended because the program did.
    loop_returned_ = !ending();
}

void HeadlessToolkit::end(int) {
    // Recorded by the interface (ending(), exit_code()); the test goes on.
}

// Records the box first, then uses up one scripted answer if there is one. With none left, yes
// stays false, so a Yes/No box reads as No.
HeadlessDialog& HeadlessToolkit::show_dialog(std::string kind_name, std::string_view title,
                                             std::string_view text, bool system_modal) {
    dialogs_.push_back(HeadlessDialog{std::move(kind_name), std::string(title), std::string(text),
                                      system_modal, false, false, now_ms_});
    // An index rather than a reference: ticks run by advance() may show further boxes, and the
    // vector may move its elements.
    const std::size_t index = dialogs_.size() - 1;
    if (!answers_.empty()) {
        // Taken off the queue before the clock moves, so a box opened by a tick meanwhile gets the
        // next answer, not this one.
        HeadlessAnswer a = answers_.front();
        answers_.pop_front();
        dialogs_[index].answered = true;
        dialogs_[index].yes = a.yes;
        if (a.think_ms > 0) advance(a.think_ms);  // the box is open meanwhile
    }
    return dialogs_[index];
}

// The fault comes first, so a box it hits is neither recorded nor given an answer.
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

// Only a place for faults: the virtual clock does not move here, so no timer ticks.
void HeadlessToolkit::process_messages() {
    fault("PROCESSMESSAGES", "", "", "");
}

// Repeatedly picks the earliest due tick up to and including the target time and runs it. From 0,
// with timers of 100 and 250 ms, advance(300) ticks at 100, 200, 250 and 300. A negative step
// counts as 0.
void HeadlessToolkit::advance(std::int64_t ms) {
    const std::int64_t until = now_ms_ + std::max<std::int64_t>(ms, 0);
    // Every round scans the model afresh, because an action may start, stop or define timers, or
    // end the program.
    while (!ending()) {
        Control* next = nullptr;
        std::int64_t next_due = 0;
        for (auto& w : model())
            for (auto& c : w.controls) {
                if (c.kind != kind::Timer || !c.running) continue;
                const std::int64_t due = due_ms_[&c];
                if (due <= until && (!next || due < next_due)) {
                    next = &c;
                    next_due = due;
                }
            }
        if (!next) break;
        now_ms_ = std::max(now_ms_, next_due);
        // Set before the action runs, so a restart made by the action stands. Counting from the
        // due time, not from the clock, keeps the ticks from drifting.
        due_ms_[next] = next_due + timer_period_ms(next->interval_ms);
        const Value action = next->action;  // the tick may define controls
        run(action);
    }
    // A tick that opened a box may have moved the clock past the target already; it must not go
    // back.
    now_ms_ = std::max(now_ms_, until);
}

// True means the action was run, whatever came of it.
bool HeadlessToolkit::click(std::string_view window_name, std::string_view button) {
    Window* w = window(window_name);
    Control* c = control(window_name, button);
    if (ending() || !w || !w->shown || !c || c->kind != kind::Button || !c->enabled) return false;
    run(c->action);
    return true;
}

// The text replaces what the box held. A numeric box judges it before the cut: "12a" is refused
// even when the maximum length is 2.
bool HeadlessToolkit::type(std::string_view window_name, std::string_view text_box,
                           std::string_view text) {
    Window* w = window(window_name);
    Control* c = control(window_name, text_box);
    if (ending() || !w || !w->shown || !c || c->kind != kind::TextBox || !c->enabled) return false;
    if (c->numeric && !numeric_box_accepts(text)) return false;
    user_typed(*c, limited_text(text, c->max_length));
    return true;
}

// When the first popup with this caption lacks the item, later ones of the same caption are tried
// too.
bool HeadlessToolkit::choose_menu(std::string_view window_name, std::string_view popup,
                                  std::string_view item) {
    Window* w = window(window_name);
    if (ending() || !w || !w->shown) return false;
    for (const auto& p : w->menu) {
        if (!equal_nocase(p.caption, popup)) continue;
        for (const auto& i : p.items)
            if (equal_nocase(i.caption, item)) {
                run(i.action);
                return true;
            }
    }
    return false;
}

// True means the request reached close_box, not that the window is gone.
bool HeadlessToolkit::close_window(std::string_view window_name) {
    Window* w = window(window_name);
    if (ending() || !w || !w->shown) return false;
    close_box(*w);
    return true;
}

}  // namespace kv::toolkit
