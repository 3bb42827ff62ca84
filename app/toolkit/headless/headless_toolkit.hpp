// The headless backend: windows and controls as plain records, for the
// application's tests. A virtual clock drives the timers (advance()), the
// user is a test calling click(), type(), choose_menu() and close_window(),
// dialog answers are scripted (answer_next()), every property can be read,
// and faults can be injected into any operation. Nothing is drawn and the
// process is never ended by a release: the session just stops.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/toolkit/toolkit.hpp"
#include "kvlib/core/errors.hpp"

namespace kv::toolkit {

struct HeadlessControl {
    std::string kind;  // kind::TextBox, kind::Button, kind::Label, kind::Timer
    std::string name;
    int column = 0, row = 0, width = 0, height = 0;
    Font font;
    std::string text;  // a text box's text, a button's or label's caption
    bool numeric = false;
    int max_length = 0;
    bool transparent = false;
    Colour back, fore;
    bool enabled = true;
    Value action;  // click or tick
    // Timers.
    int interval_ms = 0;
    bool running = false;
    std::int64_t due_ms = 0;  // virtual time of the next tick
};

struct HeadlessMenuItem {
    std::string caption;
    Value action;
};

struct HeadlessPopup {
    std::string caption;
    std::vector<HeadlessMenuItem> items;
};

struct HeadlessWindow {
    WindowDefinition def;
    int column = 0, row = 0;  // where it is now (centring moves it)
    bool complete = false;    // _ENDWINDOW seen
    bool has_menu = false;
    bool shown = false;
    bool released = false;
    std::vector<HeadlessControl> controls;
    std::vector<HeadlessPopup> menu;
};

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
// "MSGYESNO", "_DEFINETEXTBOX") on the given window, control and property
// (empty: any) raise `error` through the hook, or, when `result` is set,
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

    bool is_window_defined(std::string_view name) override;
    void define_window(const WindowDefinition& def) override;
    void end_window() override;
    void define_text_box(const TextBoxDefinition& def) override;
    void define_owner_button(const ButtonDefinition& def) override;
    void define_label(const LabelDefinition& def) override;
    void define_timer(const TimerDefinition& def) override;
    void define_main_menu() override;
    void define_menu_popup(std::string_view caption) override;
    void define_menu_item(std::string_view caption, const Value& action) override;
    void end_menu_popup() override;
    void end_menu() override;
    void activate_window(const std::vector<std::string>& names, bool no_wait) override;
    void do_method(std::string_view window, std::string_view method) override;
    void set_property(std::string_view window, std::string_view control, std::string_view property,
                      const Value& value) override;
    Value get_property(std::string_view window, std::string_view control,
                       std::string_view property) override;
    void msg_box(std::string_view text, std::string_view title) override;
    bool msg_yes_no(std::string_view text, std::string_view title, bool system_modal) override;
    void msg_stop(std::string_view text, std::string_view title, bool system_modal) override;
    void shell_about(std::string_view title, std::string_view text) override;
    void process_messages() override;
    void stop_timers() override;
    void release_program(int code) override;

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

    void inject_fault(HeadlessFault fault) { faults_.push_back(std::move(fault)); }

    // Everything, readable.
    const std::vector<HeadlessWindow>& windows() const { return windows_; }
    HeadlessWindow* window(std::string_view name);
    HeadlessControl* control(std::string_view window, std::string_view name);
    // A control's text (empty when there is none).
    std::string text(std::string_view window, std::string_view control);
    bool ended() const { return ended_; }
    int exit_code() const { return exit_code_; }

    // The size of the virtual screen windows are centred on.
    static constexpr int kScreenWidth = 1024, kScreenHeight = 768;

  private:
    HeadlessWindow* defining(std::string_view operation);
    std::string defining_name() const;  // the window being defined, or ""
    HeadlessControl* find_control(std::string_view operation, std::string_view window,
                                  std::string_view control);
    // A fault for this call, if one is armed: raises it (result in *out) and
    // returns true.
    bool fault(std::string_view operation, std::string_view window, std::string_view control,
               std::string_view property, Value* out = nullptr);
    void run(const Value& action);
    void start_timer(HeadlessControl& t);
    HeadlessDialog& show_dialog(std::string kind, std::string_view title, std::string_view text,
                                bool system_modal);

    std::vector<HeadlessWindow> windows_;
    int defining_ = -1;  // index of the window being defined, or -1
    bool in_popup_ = false;
    std::function<void()> session_;
    bool in_loop_ = false;
    bool loop_returned_ = false;
    std::int64_t now_ms_ = 0;
    std::deque<HeadlessAnswer> answers_;
    std::vector<HeadlessDialog> dialogs_;
    std::vector<HeadlessFault> faults_;
    bool ended_ = false;
    int exit_code_ = -1;
};

}  // namespace kv::toolkit
