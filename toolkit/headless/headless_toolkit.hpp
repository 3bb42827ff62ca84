// The headless backend: nothing drawn, the control model read directly, for
// the application's tests. A virtual clock drives the timers (advance()), the
// user is a test calling click(), type(), choose_menu() and close_window(),
// dialog answers are scripted (answer_next()), every property can be read,
// and faults can be injected into any operation. The process is never ended
// by a release: the ending is recorded (ended(), exit_code()) and the
// session just stops.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "toolkit/toolkit.hpp"

namespace kv::toolkit {

// One message box or About box as it was shown.
struct HeadlessDialog {
    std::string kind;  // "MSGBOX", "MSGYESNO", "MSGSTOP", "SHELLABOUT"
    std::string title, text;
    bool system_modal = false;
    bool answered = false;  // a scripted answer was used
    bool yes = false;       // the result of a Yes/No box
    std::int64_t shown_at_ms = 0;
};

// A scripted answer: Yes or No (OK boxes take any answer), and how long the
// user takes; the virtual clock runs meanwhile, so timers tick behind the box
// as they do behind a real modal box.
struct HeadlessAnswer {
    bool yes = true;
    std::int64_t think_ms = 0;
};

// A fault: after `skip` matching calls have passed, the next `times` calls of
// an operation (its routine name, such as "GETPROPERTY", "SETPROPERTY",
// "MSGYESNO", "_DEFINETEXTBOX", letter case ignored) on the given window,
// control and property (empty: any; a window method's name stands in
// property) raise `error` through the hook, or, when `result` is set,
// return it in place of the real result (GETPROPERTY, _ISWINDOWDEFINED,
// MSGYESNO). A definition's control is the name it defines (for a menu
// popup or item, its caption), its window the window being defined.
struct HeadlessFault {
    std::string operation, window, control, property;
    kv::core::ErrorRecord error;
    bool replace_result = false;
    Value result;
    int skip = 0;
    int times = 1;
};

class HeadlessToolkit : public Toolkit {
  public:
    HeadlessToolkit();

    // The message loop: runs `session` (the user's actions) once the windows
    // are shown and initialised; the loop returns when the session does.
    void on_loop(std::function<void()> session) { session_ = std::move(session); }
    bool loop_returned() const { return loop_returned_; }

    // The virtual clock, in milliseconds since the toolkit was made.
    std::int64_t now_ms() const { return now_ms_; }
    // Moves the clock on, running every timer tick that falls due, in time
    // order (ties in definition order).
    void advance(std::int64_t ms);

    // The user. Each returns false when the action could not be taken (no
    // such control, disabled, the program has ended).
    bool click(std::string_view window, std::string_view button);
    bool type(std::string_view window, std::string_view text_box, std::string_view text);
    bool choose_menu(std::string_view window, std::string_view popup, std::string_view item);
    bool close_window(std::string_view window);  // the title-bar close box

    void answer_next(HeadlessAnswer answer) { answers_.push_back(answer); }
    std::size_t answers_left() const { return answers_.size(); }
    const std::vector<HeadlessDialog>& dialogs() const { return dialogs_; }

    // Arms a fault. An operation name that names no operation is a mistake
    // in the test: std::invalid_argument.
    void inject_fault(HeadlessFault fault);

    // The program was ended by releasing its main window (the process goes on).
    bool ended() const { return ending(); }

    // The size of the virtual screen windows are centred on.
    static constexpr int kScreenWidth = 1024, kScreenHeight = 768;

  protected:
    // Every operation first looks for an injected fault, then runs as the
    // interface has it.
    std::optional<Value> intercept(const OperationCall& call) override;
    bool show_box(const BoxRequest& box) override;
    void centre_window(Window& w) override;
    void timer_changed(Control& t) override;
    void message_loop() override;
    void end(int code) override;

  private:
    // An armed fault with its operation resolved.
    struct Armed {
        Operation operation;
        HeadlessFault fault;
    };

    std::function<void()> session_;
    bool loop_returned_ = false;
    std::int64_t now_ms_ = 0;
    std::map<const Control*, std::int64_t> due_ms_;  // virtual time of a timer's next tick
    std::deque<HeadlessAnswer> answers_;
    std::vector<HeadlessDialog> dialogs_;
    std::vector<Armed> faults_;
};

}  // namespace kv::toolkit
