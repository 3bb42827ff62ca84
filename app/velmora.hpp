// Velmora, the counter: its routines and its start-up. The routines are
// registered by name like every KVLIB operation and run in frames that carry
// their fixed statement line numbers, which the step map is keyed on:
//   MAIN 17-41, STARTSERVER 44-45, WIN32EVENTS 48-49, the window resistance
//   R_VELMORA_18SMART1 53-140, its handlers 142-199, INIT_VELMORA$ 205-301.
// All of it talks to the window toolkit through its interface only; which
// backend is installed is the caller's choice (Qt in the program, headless in
// tests).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::app {

// The names the program's parts meet by.
inline constexpr const char* kServerName = "Server1";
inline constexpr const char* kWindowResistance = "R_VELMORA_18SMART1";
inline constexpr const char* kWindowCallText = "R_VELMORA_18smart1()";
inline constexpr const char* kWindowAddress = "Circuits\\Main\\Main\\Main";
inline constexpr const char* kIdleCallText = "WIN32EVENTS()";
inline constexpr const char* kIdleAddress = "WIN32EVENTS";
inline constexpr const char* kGoal = "Main";
inline constexpr int kLineBase = 52;
inline constexpr const char* kIconResource = "ZELBRINICON";

// The window and its controls.
inline constexpr const char* kWindow = "win1";
inline constexpr const char* kDisplay = "text1";
inline constexpr const char* kFrom = "text2";
inline constexpr const char* kSpeed = "text3";
inline constexpr const char* kPause = "btn1";
inline constexpr const char* kResume = "btn2";
inline constexpr const char* kStart = "btn3";
inline constexpr const char* kClose = "btn4";
inline constexpr const char* kTimer = "Timer1";

// One step of the visual program: line offsets from the line base, both
// inclusive.
struct Step {
    int first, last;
    const char* text;
};
inline constexpr std::size_t kStepCount = 93;
std::span<const Step> step_map();

// The program's XPM icon, drawn for it.
const char* const* velmora_icon();

// Registers MAIN, INIT_VELMORA$, STARTSERVER, WIN32EVENTS, the window
// resistance and the handlers (MYINIT, MYSTART, COUNT, MYPAUSE, MYRESUME,
// MYCLOSE, ABOUTAPP).
void register_velmora_routines();

namespace detail {
void register_window_routines();  // window.cpp: the window resistance and handlers
}

// The process start, in its fixed order: the runtime's routines and the
// program's, the error system (ERRORSYS, which also starts the toolkit),
// INIT_VELMORA$, then MAIN with the command-line arguments. The toolkit must
// be installed first. Returns only if the window's message loop returns
// without ending the program (a headless session that stops), with 0.
int run_velmora(const std::vector<std::string>& args);

}  // namespace kv::app
