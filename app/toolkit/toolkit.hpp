// The window toolkit operations the application and the error handler use,
// declared once. Backends implement Toolkit: qt/ (real windows), headless/
// (no windows, a virtual clock, scripted dialog answers; for tests) and
// console/ (message boxes and the stop box on the console; for kvrun).
//
// Actions (a window's init action, a click, a timer tick, a menu item) are
// callables (kv::core::Value), run with kv::core::call_value, so they run in
// the "(b)" frame of the routine that defined them.
//
// The toolkit's own state that the error handler reads lives in the base
// class: the error-log settings and the registry of controls. So does what
// every backend shares: the icon resources, and how the program ends
// (release_program: windows released, tables closed, the process ended by
// end_process, which tests replace so that an ending can be observed).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/core/value.hpp"

namespace kv::toolkit {

using kv::core::Value;

struct Colour {
    int red = 0, green = 0, blue = 0;
};

struct Font {
    std::string name;  // empty: the toolkit's default
    int size = 0;
};

// Style flags of a window.
struct WindowStyle {
    bool minimize_box = true;
    bool maximize_box = true;
    bool resizable = true;
    bool system_menu = true;
    bool title_bar = true;
};

struct WindowDefinition {
    std::string name, title;
    int column = 0, row = 0, width = 0, height = 0;
    WindowStyle style;
    Value init_action;  // callable or nothing
    Colour background{255, 255, 255};
    bool main_window = false;
    std::string icon;  // icon resource name
};

struct TextBoxDefinition {
    std::string name;
    int column = 0, row = 0, width = 0, height = 0;
    Font font;
    bool numeric = false;
    Colour back{255, 255, 255}, text{0, 0, 0};
    int max_length = 0;  // 0: no limit
    std::string value;   // initial text
};

struct ButtonDefinition {
    std::string name, caption;
    int column = 0, row = 0, width = 0, height = 0;
    Value click_action;
    Font font;
};

struct LabelDefinition {
    std::string name, caption;
    int column = 0, row = 0, width = 0, height = 0;
    Font font;
    bool transparent = false;
    Colour back{255, 255, 255}, text{0, 0, 0};
};

struct TimerDefinition {
    std::string name;
    int interval_ms = 0;
    Value action;
};

// One entry of the registry of controls: its kind ("WINDOW", "TEXTBOX",
// "BUTTON", "LABEL", "TIMER", "MENU", "FONT", "HOTKEY"), its name, and for a
// hot key its key values.
struct RegistryEntry {
    std::string kind;
    std::string name;
    int key = 0;
    int modifiers = 0;
};

struct ErrorLogSettings {
    bool logging = false;
    std::string file_name;
};

class Toolkit {
  public:
    virtual ~Toolkit() = default;

    virtual bool is_window_defined(std::string_view name) = 0;
    virtual void define_window(const WindowDefinition& def) = 0;
    virtual void end_window() = 0;
    virtual void define_text_box(const TextBoxDefinition& def) = 0;
    virtual void define_owner_button(const ButtonDefinition& def) = 0;
    virtual void define_label(const LabelDefinition& def) = 0;
    virtual void define_timer(const TimerDefinition& def) = 0;
    virtual void define_main_menu() = 0;
    virtual void define_menu_popup(std::string_view caption) = 0;
    virtual void define_menu_item(std::string_view caption, const Value& action) = 0;
    virtual void end_menu_popup() = 0;
    virtual void end_menu() = 0;
    // Shows the windows, runs their init actions, then runs the message loop
    // (unless no_wait) until the program ends.
    virtual void activate_window(const std::vector<std::string>& names, bool no_wait) = 0;
    // "Center" or "Release".
    virtual void do_method(std::string_view window, std::string_view method) = 0;
    // "Value" or "Enabled" of a control of a window.
    virtual void set_property(std::string_view window, std::string_view control,
                              std::string_view property, const Value& value) = 0;
    virtual Value get_property(std::string_view window, std::string_view control,
                               std::string_view property) = 0;

    virtual void msg_box(std::string_view text, std::string_view title) = 0;
    virtual bool msg_yes_no(std::string_view text, std::string_view title, bool system_modal) = 0;
    virtual void msg_stop(std::string_view text, std::string_view title, bool system_modal) = 0;
    virtual void shell_about(std::string_view title, std::string_view text) = 0;
    virtual void process_messages() = 0;

    virtual void release_hot_key(const RegistryEntry& hot_key);
    virtual void erase_font_def(const RegistryEntry& font);
    // Stops every timer for good: the error handler calls it before its stop
    // box, so that no action runs behind a report the process ends after.
    virtual void stop_timers();

    // INIT: the toolkit's start-up: logging on, log file name set through
    // set_error_log_file with the configured name.
    virtual void init();
    // _SETERRORLOGFILE: the name if not empty, else "ErrorLog.htm" in the
    // directory of the running program.
    void set_error_log_file(std::string_view name);
    // The name INIT hands to set_error_log_file: empty, so the log lies
    // beside the program, unless a program configures another before the
    // start-up runs (kvrun: the log where the script runs, so that a script
    // which runs the start-up itself keeps it there).
    void configure_error_log_file(std::string name) { configured_log_name_ = std::move(name); }

    ErrorLogSettings& error_log() { return error_log_; }
    std::vector<RegistryEntry>& controls() { return controls_; }

    // Icon resources: an image in XPM form under a resource name, for the
    // windows that name it. The data must outlive the toolkit.
    void add_icon(std::string_view name, const char* const* xpm);
    // The image of a resource name (letter case ignored), or nullptr.
    const char* const* icon(std::string_view name) const;

    // How the process ends: std::exit by default. A test installs its own
    // to observe an ending; the process then goes on, and the backend stops
    // delivering events once release_program has run.
    using ProcessEnd = std::function<void(int code)>;
    void set_process_end(ProcessEnd end);
    // Ends the process at once with the exit code (no windows released).
    void end_process(int code);
    // Releasing the main window, or closing it from its title bar: every
    // window released, every table closed, the process ended with `code`.
    // The base closes the tables and ends the process; a backend with
    // windows releases them first.
    virtual void release_program(int code);

  protected:
    void register_control(std::string kind, std::string name);

    ErrorLogSettings error_log_;
    std::vector<RegistryEntry> controls_;

  private:
    std::string configured_log_name_;
    std::map<std::string, const char* const*> icons_;  // by upper-cased name
    ProcessEnd process_end_;
};

// The installed toolkit; until one is installed, the console backend.
Toolkit& toolkit();
void set_toolkit(std::unique_ptr<Toolkit> t);

// The directory of the running program (of /proc/self/exe), without a
// trailing separator.
std::string program_directory();

}  // namespace kv::toolkit
