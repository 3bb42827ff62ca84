// What the counter's tests share (see support.hpp).
#include "tests/app/support.hpp"

#include <memory>

#include "app/velmora.hpp"

namespace kv::apptest {

kv::toolkit::HeadlessToolkit& install_headless() {
    auto t = std::make_unique<kv::toolkit::HeadlessToolkit>();
    // The reference stays valid after the move, which passes on ownership but leaves the object
    // where it is.
    kv::toolkit::HeadlessToolkit& tk = *t;
    kv::toolkit::set_toolkit(std::move(t));
    return tk;
}

void run_program(std::vector<std::string> args) {
    kv::app::run_velmora(args);
}

void run_program(kv::toolkit::HeadlessToolkit& tk, std::function<void()> user,
                 std::vector<std::string> args) {
    // Handed over before the start-up, which runs the loop; tk must be the toolkit installed.
    tk.on_loop(std::move(user));
    run_program(std::move(args));
}

}  // namespace kv::apptest
