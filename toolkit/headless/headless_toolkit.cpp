// The headless backend (see headless_toolkit.hpp): faults, the virtual
// clock, the scripted user and dialog answers. The operations themselves are
// the interface's.
#include "toolkit/headless/headless_toolkit.hpp"

#include <algorithm>
#include <stdexcept>

#include "kvlib/core/text.hpp"
#include "toolkit/properties.hpp"

namespace kv::toolkit {

using kv::core::equal_nocase;

namespace {

// The empty test is on the wanted side only, so an empty actual name, as in a call that has no
// control, matches just a fault that leaves that name empty.
bool matches(std::string_view wanted, std::string_view actual) {
    return wanted.empty() || equal_nocase(wanted, actual);
}

}  // namespace

HeadlessToolkit::HeadlessToolkit() = default;

// The name is resolved once, here, so that intercept() compares enum values. A misspelt operation
// throws at arming time; otherwise the fault would just never fire and the test would pass for the
// wrong reason.
void HeadlessToolkit::inject_fault(HeadlessFault fault) {
    Operation op;
    if (!operation_named(fault.operation, op))
        throw std::invalid_argument("a fault for an operation that does not exist: " +
                                    fault.operation);
    faults_.push_back(Armed{op, std::move(fault)});
}

// Faults are tried in the order they were armed, and the first one that matches and has no skips
// left decides the call. Returning nullopt lets the operation run as usual. With skip 1 and times
// 2, the first matching call passes, the second and third are hit, and the fault is then gone.
std::optional<Value> HeadlessToolkit::intercept(const OperationCall& call) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        HeadlessFault& f = it->fault;
        if (it->operation != call.operation || !matches(f.window, call.window) ||
            !matches(f.control, call.control) || !matches(f.property, call.property))
            continue;
        // A skipping fault counts the call and the search goes on, so one call can count down
        // several faults and still be hit by a later one.
        if (f.skip > 0) {
            --f.skip;
            continue;
        }
        // A copy, because the erase below destroys the element f refers to, and the result or
        // error is still needed after it.
        const HeadlessFault fired = f;
        if (--f.times <= 0) faults_.erase(it);
        return fired.replace_result ? fired.result : kv::core::raise(fired.error);
    }
    return std::nullopt;
}

// A window 200 wide lands at column (1024 - 200) / 2 = 412. One larger than the screen gets a
// negative position.
void HeadlessToolkit::centre_window(Window& w) {
    w.column = (kScreenWidth - w.def.width) / 2;
    w.row = (kScreenHeight - w.def.height) / 2;
}

// A running timer is due one full period from the present virtual time, so each call for it starts
// its wait afresh.
void HeadlessToolkit::timer_changed(Control& t) {
    // A stopped timer keeps its due time; advance() passes over it.
    if (t.running) due_ms_[&t] = now_ms_ + timer_period_ms(t.interval_ms);
}

void HeadlessToolkit::message_loop() {
    if (session_) {
        // The session is taken out of the member before it runs, so a loop entered again, even
        // from within the session, does not replay it.
        auto session = std::move(session_);
        session_ = nullptr;
        session();
    }
    // Stays false when the program was ended during the session, which tells a loop that came back
    // from a program that was released.
    loop_returned_ = !ending();
}

void HeadlessToolkit::end(int) {
    // Recorded by the interface (ending(), exit_code()); the test goes on.
}

// Without a scripted answer the entry keeps yes = false, so an unanswered Yes/No box counts as No.
bool HeadlessToolkit::show_box(const BoxRequest& box) {
    dialogs_.push_back(HeadlessDialog{std::string(operation_name(box.kind)), std::string(box.title),
                                      std::string(box.text), box.system_modal, false, false,
                                      now_ms_});
    // An index, not a reference: timer actions run by advance() below may show boxes of their own,
    // and growing dialogs_ can move its elements. For the same reason the answer is popped first,
    // so that a nested box takes the next one.
    const std::size_t index = dialogs_.size() - 1;
    if (!answers_.empty()) {
        HeadlessAnswer a = answers_.front();
        answers_.pop_front();
        dialogs_[index].answered = true;
        dialogs_[index].yes = a.yes;
        if (a.think_ms > 0) advance(a.think_ms);  // the box is open meanwhile
    }
    return dialogs_[index].yes;
}

// Runs one tick per round, searching the model anew each time because an action may start, stop or
// define timers. From time 0, with a timer due every 100 ms, advance(250) ticks at 100 and 200,
// leaves the next tick due at 300 and ends with the clock at 250. A negative ms counts as 0.
void HeadlessToolkit::advance(std::int64_t ms) {
    const std::int64_t until = now_ms_ + std::max<std::int64_t>(ms, 0);
    while (!ending()) {
        Control* next = nullptr;
        std::int64_t next_due = 0;
        for (auto& w : model())
            for (auto& c : w.controls) {
                if (c.kind != kind::Timer || !c.running) continue;
                const std::int64_t due = due_ms_[&c];
                // The strict comparison keeps the timer found first when two fall due together.
                if (due <= until && (!next || due < next_due)) {
                    next = &c;
                    next_due = due;
                }
            }
        if (!next) break;
        // An action may have moved the clock past this due time through a nested advance(), so the
        // clock takes the later of the two and never runs backwards.
        now_ms_ = std::max(now_ms_, next_due);
        // Counted from the due time, not from the clock, so late ticks do not shift the rhythm. It
        // is set before the action runs; otherwise a nested advance() would find the same tick
        // still due and run it again.
        due_ms_[next] = next_due + timer_period_ms(next->interval_ms);
        const Value action = next->action;  // the tick may define controls
        run(action);
    }
    now_ms_ = std::max(now_ms_, until);
}

// True means that the button's action was run, not that it succeeded.
bool HeadlessToolkit::click(std::string_view window_name, std::string_view button) {
    Window* w = window(window_name);
    Control* c = control(window_name, button);
    if (ending() || !w || !w->shown || !c || c->kind != kind::Button || !c->enabled) return false;
    run(c->action);
    return true;
}

bool HeadlessToolkit::type(std::string_view window_name, std::string_view text_box,
                           std::string_view text) {
    Window* w = window(window_name);
    Control* c = control(window_name, text_box);
    if (ending() || !w || !w->shown || !c || c->kind != kind::TextBox || !c->enabled) return false;
    return user_typed(*c, TextEdit{0, c->text.size(), text});  // the whole text typed anew
}

bool HeadlessToolkit::choose_menu(std::string_view window_name, std::string_view popup,
                                  std::string_view item) {
    Window* w = window(window_name);
    if (ending() || !w || !w->shown) return false;
    // A popup whose caption matches but lacks the item does not end the search, so popups sharing
    // a caption are tried in turn. The return straight after the action keeps the loops from going
    // on over a menu the action may have changed.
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

bool HeadlessToolkit::close_window(std::string_view window_name) {
    Window* w = window(window_name);
    if (ending() || !w || !w->shown) return false;
    close_box(*w);
    return true;
}

}  // namespace kv::toolkit
