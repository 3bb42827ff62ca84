// What the counter's tests share: a headless run of the whole program, with
// the user's part played by a function inside the window's message loop.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/headless/headless_toolkit.hpp"

namespace kv::apptest {

// Installs a fresh headless toolkit and returns it.
kv::toolkit::HeadlessToolkit& install_headless();

// Runs the program's start-up on the installed toolkit; `user` runs once the
// window is shown and initialised.
void run_program(kv::toolkit::HeadlessToolkit& tk, std::function<void()> user,
                 std::vector<std::string> args = {});

// Runs the program's start-up on whatever toolkit is installed.
void run_program(std::vector<std::string> args = {});

}  // namespace kv::apptest
