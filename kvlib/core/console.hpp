// The process console: every console output of the runtime (trace screens,
// "Lock Process Failed", the TCP layer's lines) goes through the one Console
// installed here. The terminal console writes to a stream, with ANSI colours
// and clearing when that stream is a terminal, and reads a key from standard
// input (end of input counts as a key). The capturing console keeps a
// transcript for tests.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace kv::core {

class Console {
  public:
    virtual ~Console() = default;
    // A colour pair "FG/BG" of the letters N B G BG R RB GR W, "+" for bright.
    virtual void set_colour(std::string_view colours) = 0;
    virtual void clear() = 0;
    virtual void write(std::string_view text) = 0;
    // Waits for one key; the line the cursor is on is ended afterwards, as a
    // key press on a terminal would.
    virtual void wait_key() = 0;

    // A line break, then the text: how report lines are written.
    void report_line(std::string_view text);
    // One line of its own: the text and a line break, after ending any line
    // that is open.
    void line(std::string_view text);

  protected:
    bool line_open_ = false;
};

class TerminalConsole : public Console {
  public:
    // Writes to `out` (not owned unless owns is true); ANSI sequences only
    // when out is a terminal. Without `keys_from_stdin` a key wait finds no
    // key, as at the end of input: for a program whose standard input is not
    // the keyboard but its own statements.
    TerminalConsole(std::FILE* out, bool owns, bool keys_from_stdin = true);
    ~TerminalConsole() override;
    void set_colour(std::string_view colours) override;
    void clear() override;
    void write(std::string_view text) override;
    void wait_key() override;

  private:
    std::FILE* out_;
    bool owns_;
    bool ansi_;
    bool keys_from_stdin_;
};

// Records everything, marking colours, clears and key waits in brackets:
// "[colour BG+/RB]", "[clear]", "[key]".
class CapturingConsole : public Console {
  public:
    void set_colour(std::string_view colours) override;
    void clear() override;
    void write(std::string_view text) override;
    void wait_key() override;
    const std::string& transcript() const { return transcript_; }
    void reset() { transcript_.clear(); }

  private:
    std::string transcript_;
};

Console& console();
// Installs a console; nullptr restores the terminal console on stdout.
void set_console(std::unique_ptr<Console> c);

// The stream PRINT writes its lines to: standard output unless a program
// gives another (not owned; nullptr restores standard output).
std::FILE* print_output();
void set_print_output(std::FILE* out);

// The console of a program's `--console PATH`: the file PATH (truncated,
// line-buffered), or standard output when PATH is empty, installed as a
// terminal console; the stream it writes to. A file that cannot be written
// ends the program through core's one ending with status 2 after a line on
// standard error naming `program` and the file; nullptr when a test's ending
// returned.
std::FILE* install_console(const char* program, const std::string& path, bool keys_from_stdin);

// ANSI colour sequence for a colour pair, or "" when it does not parse.
std::string ansi_colour_sequence(std::string_view colours);

}  // namespace kv::core
