// The process's terminal, taken for drawing and given back: raw mode, the
// alternate screen and mouse reports while it is open; the one wait for
// input, signals and a deadline; writing bytes out; the size in cells. The
// signals that end the program (SIGINT, SIGTERM, SIGHUP) end it here, with
// status 128 + the signal's number, through core's one ending.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::toolkit::terminal {

class Tty {
  public:
    using Clock = std::chrono::steady_clock;

    Tty() = default;
    Tty(const Tty&) = delete;
    Tty& operator=(const Tty&) = delete;
    ~Tty();  // gives the terminal back if it is still taken

    bool is_open() const { return open_; }
    // Takes the terminal; a clean-up step of core's one ending gives it
    // back on every ending. False when it was taken already.
    bool open();
    void restore();

    // Writes all of `bytes` to standard output.
    void write(std::string_view bytes) const;

    struct Size {
        int rows = 24, cols = 80;  // when the terminal does not say
    };
    Size size() const;

    // The one place the terminal backend waits: until input, a signal or
    // `until` (Clock::time_point::max(): no deadline). Input read is
    // appended to `input`. True when the terminal changed its size.
    bool wait(Clock::time_point until, std::string& input);

  private:
    bool open_ = false;
    std::uint64_t cleanup_ = 0;
};

}  // namespace kv::toolkit::terminal
