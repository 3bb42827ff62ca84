// The Qt backend: the control model drawn with Qt 6 Widgets. A window is a
// QMainWindow whose menu bar holds the main menu and whose central widget is
// the client area the controls are placed in, by column and row, at their
// sizes. Text boxes are line edits, owner-drawn buttons are drawn here,
// labels are labels, timers are precise QTimers. Message boxes are
// application-modal and stay on top. The message loop is the application's
// event loop; a QApplication must exist before the toolkit is made.
//
// Ending: the release leaves the event loop; once out of it (no event
// handler is running any more) the widgets are destroyed and the program
// ends through core's one ending.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/toolkit.hpp"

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

    // Runs `f` once the message loop is running (tests, the program's test
    // hook): it may click, wait and answer dialogs like a user.
    void on_loop_start(std::function<void()> f) { loop_start_ = std::move(f); }

    // The widgets, for tests and the test hook; nullptr when not defined.
    QMainWindow* window_widget(std::string_view name) const;
    QWidget* client_area(std::string_view name) const;
    QWidget* control_widget(std::string_view window, std::string_view control) const;
    QTimer* timer(std::string_view window, std::string_view name) const;

  protected:
    bool show_box(const BoxRequest& box) override;
    void process_pending() override;
    void draw_window(Window& w) override;
    void draw_control(Window& w, Control& c) override;
    void draw_menu(Window& w) override;
    void show_window(Window& w) override;
    void hide_window(Window& w) override;
    void centre_window(Window& w) override;
    void redraw(Control& c) override;
    void timer_changed(Control& t) override;
    void message_loop() override;
    void end(int code) override;

  private:
    struct Widgets {
        QtWindow* window = nullptr;  // owned here (deleted by destroy_windows)
        QWidget* client = nullptr;
        std::vector<QMenu*> popups;  // the menu bar's, one for each popup drawn so far
    };

    QWidget* dialog_parent() const;
    void destroy_windows();
    QWidget* widget_of(const Control& c) const;

    std::map<const Window*, Widgets> windows_;
    std::map<const Control*, QWidget*> widgets_;  // owned by the client area
    std::map<const Control*, QTimer*> timers_;    // owned by the window
    std::function<void()> loop_start_;
};

}  // namespace kv::toolkit
