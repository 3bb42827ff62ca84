// The Qt backend: real windows with Qt 6 Widgets. A window is a QMainWindow
// whose menu bar holds the main menu and whose central widget is the client
// area the controls are placed in, by column and row, at their sizes. Text
// boxes are line edits, owner-drawn buttons are drawn here, labels are
// labels, timers are precise QTimers. Message boxes are application-modal
// and stay on top. The message loop is the application's event loop; a
// QApplication must exist before the toolkit is made.
//
// Ending: release_program hides every window, closes the tables and leaves
// the event loop; once out of it (no event handler is running any more) the
// widgets are destroyed and the process ends through end_process.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/toolkit/toolkit.hpp"

class QMainWindow;
class QMenu;
class QTimer;
class QWidget;

namespace kv::toolkit {

class QtWindow;

class QtToolkit : public Toolkit {
  public:
    QtToolkit();
    ~QtToolkit() override;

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

    // Runs `f` once the message loop is running (tests, the program's test
    // hook): it may click, wait and answer dialogs like a user.
    void on_loop_start(std::function<void()> f) { loop_start_ = std::move(f); }

    // The widgets, for tests and the test hook; nullptr when not defined.
    QMainWindow* window_widget(std::string_view name) const;
    QWidget* client_area(std::string_view name) const;
    QWidget* control_widget(std::string_view window, std::string_view control) const;
    QTimer* timer(std::string_view window, std::string_view name) const;
    bool ending() const { return ending_; }

    // Called by the window when its title-bar close box is used.
    void window_closed(QtWindow* window);

  private:
    struct Control {
        std::string kind, name;
        bool numeric = false;
        QWidget* widget = nullptr;  // owned by the client area
        QTimer* timer = nullptr;    // owned by the window
        int interval_ms = 0;
    };
    struct Window {
        WindowDefinition def;
        QtWindow* widget = nullptr;  // owned here (deleted by destroy_windows)
        QWidget* client = nullptr;
        QMenu* popup = nullptr;  // the popup being defined
        bool centred = false;    // centre again once shown: the frame is known then
        std::vector<Control> controls;
    };

    Window* find_window(std::string_view name) const;
    static Control* find_control(Window& w, std::string_view name);
    Window* defining(std::string_view operation);
    Control* add_control(std::string_view operation, std::string kind, std::string name);
    void run(const Value& action);
    QWidget* dialog_parent() const;
    static void centre(Window& w);
    void release_window(Window& w);
    void destroy_windows();

    std::vector<std::unique_ptr<Window>> windows_;
    Window* defining_ = nullptr;
    std::function<void()> loop_start_;
    bool loop_running_ = false;
    bool ending_ = false;
    int exit_code_ = 0;
};

}  // namespace kv::toolkit
