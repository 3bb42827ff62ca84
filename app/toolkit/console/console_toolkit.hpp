// The console backend: no windows. Definitions are kept in the registry of
// controls, activation runs the init actions and returns, releasing the main
// window ends the program (tables closed, exit code 0), message boxes are
// written to the process console and the stop box to standard error. Used by
// kvrun.
#pragma once

#include "app/toolkit/toolkit.hpp"

namespace kv::toolkit {

class ConsoleToolkit : public Toolkit {
  public:
    bool is_window_defined(std::string_view name) override;
    void define_window(const WindowDefinition& def) override;
    void end_window() override {}
    void define_text_box(const TextBoxDefinition& def) override;
    void define_owner_button(const ButtonDefinition& def) override;
    void define_label(const LabelDefinition& def) override;
    void define_timer(const TimerDefinition& def) override;
    void define_main_menu() override {}
    void define_menu_popup(std::string_view) override {}
    void define_menu_item(std::string_view, const Value&) override {}
    void end_menu_popup() override {}
    void end_menu() override {}
    void activate_window(const std::vector<std::string>& names, bool no_wait) override;
    void do_method(std::string_view window, std::string_view method) override;
    void set_property(std::string_view, std::string_view, std::string_view, const Value&) override {
    }
    Value get_property(std::string_view, std::string_view, std::string_view) override {
        return Value();
    }
    void msg_box(std::string_view text, std::string_view title) override;
    bool msg_yes_no(std::string_view text, std::string_view title, bool system_modal) override;
    void msg_stop(std::string_view text, std::string_view title, bool system_modal) override;
    void shell_about(std::string_view title, std::string_view text) override;
    void process_messages() override {}

  private:
    const WindowDefinition* find_window(std::string_view name) const;

    std::vector<WindowDefinition> windows_;
};

}  // namespace kv::toolkit
