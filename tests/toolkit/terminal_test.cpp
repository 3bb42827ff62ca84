// The counter in a terminal, as a user at a terminal sees it: velmora runs
// in a tmux pane of its own server (a socket per test), keys go in with
// send-keys, the screen comes back with capture-pane. After velmora the
// pane's shell prints its exit status and whether the terminal is back in
// canonical mode with echo, then DONE, then waits, so that the test can read
// all of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/run_process.hpp"

namespace {

using kv::testing::ProcessResult;
using kv::testing::run_process;
using namespace std::chrono_literals;

constexpr const char* kTmux = "/usr/bin/tmux";

// A tmux server of the test's own with one pane running a program.
class TerminalSession : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(access(kTmux, X_OK), 0) << "tmux is needed (scripts/install-deps)";
        static int sessions = 0;
        socket_ = "kvterm" + std::to_string(getpid()) + "_" + std::to_string(++sessions);
    }
    // Starts `program` in a pane of `cols` x `rows` and waits until the
    // screen shows `ready`.
    // Beside the program, a watch ends the server and removes its socket
    // once this test's process is gone: a test ended from outside (a time
    // limit, a crash) never reaches TearDown, and its server with the
    // program in it would live on. After a TearDown the watch goes with
    // the pane's hang-up.
    void start(const std::string& program, const std::string& ready, int cols = 80, int rows = 24) {
        const std::string watch = "(socket=${TMUX%%,*}; while kill -0 " + std::to_string(getpid()) +
                                  " 2>/dev/null; do sleep 1; done; " + kTmux + " -L " + socket_ +
                                  " kill-server; rm -f \"$socket\") >/dev/null 2>&1 & ";
        const std::string command =
            watch + "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " + program +
            "; echo EXIT=$?; stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e echo; echo DONE; "
            "sleep 300";
        ProcessResult r = tmux(
            {"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), command});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(shows(ready)) << screen();
    }
    // The server ends with the test, and its socket file goes with it.
    void TearDown() override {
        std::string path = tmux({"display-message", "-p", "#{socket_path}"}).out;
        while (!path.empty() && path.back() == '\n') path.pop_back();
        tmux({"kill-server"});
        if (!path.empty()) std::filesystem::remove(path);
    }

    ProcessResult tmux(std::vector<std::string> args) {
        args.insert(args.begin(), {kTmux, "-L", socket_});
        return run_process(args, "", "", 10);
    }
    void keys(std::vector<std::string> k) {
        k.insert(k.begin(), {"send-keys", "-t", "0"});
        tmux(k);
    }
    std::string screen() { return tmux({"capture-pane", "-p", "-t", "0"}).out; }
    // Waits up to `limit` for the screen to satisfy `ok`. The limit is for
    // a slow, loaded machine (a sanitizer build, two cores, every other test
    // running beside): a screen that is right returns at once.
    bool wait_for(const std::function<bool(const std::string&)>& ok,
                  std::chrono::milliseconds limit = 30s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            if (ok(screen())) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool shows(const std::string& text, std::chrono::milliseconds limit = 30s) {
        return wait_for([&](const std::string& s) { return s.find(text) != s.npos; }, limit);
    }
    // The number in the display (the first line of the window with digits
    // only), or -1.
    long display() {
        static const std::regex kDisplay(R"(│ +(-?[0-9]+) +│)");
        std::smatch m;
        const std::string s = screen();
        return std::regex_search(s, m, kDisplay) ? std::stol(m[1]) : -1;
    }
    // The display once it has stood still for `still`, waiting up to 30
    // seconds for that; -1 if it never did.
    long standing_display(std::chrono::milliseconds still) {
        const auto until = std::chrono::steady_clock::now() + 30s;
        long last = display();
        auto since = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
            const long now = display();
            if (now != last) {
                last = now;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since >= still) {
                return now;
            }
        }
        return -1;
    }
    // Speed := 50, then Start (the focus starts on From).
    void start_at_speed_50() {
        keys({"Tab", "BSpace", "BSpace", "BSpace", "5", "0", "Tab", "Enter"});
        ASSERT_TRUE(wait_for([&](const std::string&) { return display() >= 5; })) << screen();
    }

    // Where a text stands on the screen: 1-based row and column (counted in
    // characters, as the terminal counts cells), or {0, 0}.
    std::pair<int, int> where(const std::string& text) {
        std::istringstream lines(screen());
        std::string line;
        for (int row = 1; std::getline(lines, line); ++row) {
            const std::size_t at = line.find(text);
            if (at == std::string::npos) continue;
            int col = 1;
            for (std::size_t i = 0; i < at; ++i)
                if ((static_cast<unsigned char>(line[i]) & 0xc0) != 0x80) ++col;
            return {row, col};
        }
        return {0, 0};
    }
    // A left button press as the terminal reports it (SGR mouse mode); the
    // release is left out, since after a click that ends the program it
    // would reach the shell.
    void click(std::pair<int, int> at) {
        const std::string pos = std::to_string(at.second) + ";" + std::to_string(at.first);
        keys({"-l", "\x1b[<0;" + pos + "M"});
    }

    // After the program: its exit status, and a terminal in canonical mode
    // with echo again.
    void expect_ended_with(const std::string& status) {
        ASSERT_TRUE(shows("EXIT=" + status + "\n")) << screen();
        ASSERT_TRUE(shows("\nDONE\n")) << screen();
        const std::string s = screen();
        EXPECT_NE(s.find("\nicanon\n"), std::string::npos) << s;
        EXPECT_NE(s.find("\necho\n"), std::string::npos) << s;
    }

    std::string socket_;
};

// The counter, started in the pane.
class Terminal : public TerminalSession {
  protected:
    void SetUp() override {
        TerminalSession::SetUp();
        start(VELMORA_PATH, "Speed 500");
    }
};

TEST_F(Terminal, TheWindowShowsItsFrameMenuFieldsAndButtons) {
    const std::string s = screen();
    for (const char* text : {"Velmora", "[x]", "File", "From 1", "Speed 500", "Start",
                             "[  Pause   ]", "[  Resume  ]", "[  Close   ]"})
        EXPECT_NE(s.find(text), std::string::npos) << text << "\n" << s;
    EXPECT_EQ(display(), -1);  // empty until Start
}

// The key hints stand on the line under the window's frame, at its left.
TEST_F(Terminal, TheKeyHintsStandUnderTheWindow) {
    const auto corner = where("└");
    const auto hints = where("Tab: move  Enter: press  F10: menu");
    ASSERT_NE(corner.first, 0) << screen();
    EXPECT_EQ(hints, std::make_pair(corner.first + 1, corner.second)) << screen();
}

TEST_F(Terminal, StartCountsAtTheSpeedAndPauseStops) {
    start_at_speed_50();
    const long counting = display();
    EXPECT_TRUE(wait_for([&](const std::string&) { return display() >= counting + 5; }));
    keys({"Tab", "Enter"});  // Start -> Pause
    // The pause shows as a display that stands still for a second (twenty
    // ticks at this speed); however long the key takes to arrive, a counter
    // that goes on never does.
    const long paused = standing_display(1s);
    ASSERT_NE(paused, -1) << screen();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(display(), paused);
}

TEST_F(Terminal, CloseAsksThenNoGoesOnAndYesEndsWithZeroAndARestoredTerminal) {
    start_at_speed_50();
    keys({"Tab", "Tab", "Tab", "Enter"});  // Start -> Pause -> Resume -> Close
    ASSERT_TRUE(shows("Close Application")) << screen();
    EXPECT_TRUE(shows("Are You Sure"));
    EXPECT_TRUE(shows("[ Yes ]  [ No ]"));
    const long asked = display();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(display(), asked);  // the timer stops while the question is open
    keys({"n"});
    EXPECT_TRUE(wait_for([&](const std::string&) { return display() >= asked + 5; }));
    EXPECT_EQ(screen().find("Are You Sure"), std::string::npos);

    keys({"Enter"});  // Close still has the focus
    ASSERT_TRUE(shows("Are You Sure"));
    keys({"Enter"});  // Yes
    expect_ended_with("0");
    EXPECT_EQ(screen().find("Velmora"), std::string::npos);  // the alternate screen is gone
}

TEST_F(Terminal, TheMenuOpensTheAboutBox) {
    keys({"M-f"});
    ASSERT_TRUE(shows("│ About │")) << screen();
    EXPECT_TRUE(shows("│ Exit  │"));
    keys({"Enter"});
    ASSERT_TRUE(shows("Velmora By Kelvane Designed Using Zelbrin 1.8 (smart)")) << screen();
    EXPECT_TRUE(shows("─ Velmora By Kelvane ─"));
    keys({"Enter"});
    EXPECT_TRUE(wait_for([](const std::string& s) { return s.find("Zelbrin") == s.npos; }));
    keys({"F10", "Down", "Enter"});  // File, Exit asks the close question
    EXPECT_TRUE(shows("Are You Sure")) << screen();
}

TEST_F(Terminal, AnEmptySpeedShowsTheSorryBoxAndTheSpeedComesBack) {
    keys({"Tab", "BSpace", "BSpace", "BSpace", "Tab", "Enter"});
    ASSERT_TRUE(shows("You Must Determine The Speed In Speed Text")) << screen();
    EXPECT_TRUE(shows("─ Sorry ─"));
    keys({"Enter"});
    EXPECT_TRUE(wait_for([](const std::string& s) {
        return s.find("Sorry") == s.npos && s.find("Speed 500") != s.npos;
    })) << screen();
    EXPECT_EQ(display(), -1);
}

TEST_F(Terminal, TheMouseClicksButtonsAndTheCloseBoxEndsWithoutAQuestion) {
    const auto start = where("Start");
    ASSERT_NE(start.first, 0) << screen();
    click(start);
    ASSERT_TRUE(wait_for([&](const std::string&) { return display() >= 2; })) << screen();
    const auto close = where("[x]");
    ASSERT_NE(close.first, 0);
    click({close.first, close.second + 1});
    expect_ended_with("0");
}

TEST_F(Terminal, SigtermRestoresTheTerminalBeforeTheEnd) {
    start_at_speed_50();
    const std::string pane = tmux({"list-panes", "-F", "#{pane_pid}"}).out;
    // The pane's shell is velmora's parent; end velmora only.
    ProcessResult r = run_process(
        {"/usr/bin/pkill", "-TERM", "-x", "-P", std::to_string(std::stol(pane)), "velmora"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_ended_with("143");
}

// A script's window in the pane: `script` written to a file of the test's
// own and run on the terminal backend until the screen shows `ready`.
class TerminalScript : public TerminalSession {
  protected:
    void run_script(const std::string& script, const std::string& ready) {
        dir_ = ::testing::TempDir() + "kvterm_" + socket_;
        std::filesystem::create_directories(dir_);
        std::ofstream(dir_ + "/script.kv") << script;
        start(
            std::string(TERMINAL_SCRIPT_PATH) + " " + dir_ + "/script.kv " + dir_ + "/ErrorLog.htm",
            ready);
    }
    void TearDown() override {
        TerminalSession::TearDown();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    std::string dir_;
};

// A menu whose one item is much narrower than the 24 columns a click was
// once taken across: only a click on the item as drawn chooses it.
// A terminal smaller than the window says how large it must be and shows
// nothing else, taking no keys, until it is large enough.
TEST_F(TerminalSession, ATooSmallTerminalSaysHowLargeItMustBeUntilItIs) {
    start(VELMORA_PATH, "larger.", 30, 12);
    std::string s = screen();
    EXPECT_NE(s.find("The terminal is 30x12;"), std::string::npos) << s;
    EXPECT_NE(s.find("needs 35x16"), std::string::npos) << s;
    for (const char* part : {"Velmora", "[x]", "Start", "│", "Tab: move"})
        EXPECT_EQ(s.find(part), std::string::npos) << part << "\n" << s;
    // Enter would press Start (the first button with the focus after From):
    // it goes nowhere while the window is not shown.
    keys({"Tab", "Tab", "Enter"});
    tmux({"resize-window", "-t", "0", "-x", "35", "-y", "15"});
    ASSERT_TRUE(shows("needs 35x16")) << screen();
    ASSERT_TRUE(shows("The terminal is 35x15;")) << screen();
    tmux({"resize-window", "-t", "0", "-x", "35", "-y", "16"});
    ASSERT_TRUE(shows("Tab: move  Enter: press  F10: menu")) << screen();
    s = screen();
    for (const char* part : {"Velmora", "[x]", "Speed 500"})
        EXPECT_NE(s.find(part), std::string::npos) << part << "\n" << s;
    EXPECT_EQ(s.find("larger."), std::string::npos) << s;
    EXPECT_EQ(display(), -1) << s;  // nothing was started
}

TEST_F(TerminalScript, AClickBesideAShortMenuChoosesNothing) {
    run_script(
        "_DEFINEWINDOW(\"w\", \"Probe\", 8, 0, 264, 288, NIL, NIL, NIL, .T., \"\")\n"
        "_DEFINELABEL(\"l\", 30, 120, \"Nothing chosen\", 200, 20, \"Arial\", 9)\n"
        "_DEFINEMAINMENU()\n"
        "_DEFINEMENUPOPUP(\"F\")\n"
        "_DEFINEMENUITEM(\"Go\", {|| SETPROPERTY(\"w\", \"l\", \"Value\", \"Go chosen\")})\n"
        "_ENDMENUPOPUP()\n"
        "_ENDMENU()\n"
        "_ENDWINDOW()\n"
        "_ACTIVATEWINDOW({\"w\"}, .F.)\n",
        "Nothing chosen");
    keys({"M-f"});
    ASSERT_TRUE(shows("│ Go   │")) << screen();
    const auto item = where("Go");
    // On the item's line, right of the popup's frame: the menu closes and
    // nothing is chosen.
    click({item.first, item.second + 8});
    ASSERT_TRUE(wait_for([](const std::string& s) { return s.find("│ Go") == s.npos; }))
        << screen();
    // Keys are handled in the order they came: once the menu shows again,
    // the click has been handled, and had it chosen the item the label
    // would say so.
    keys({"M-f"});
    ASSERT_TRUE(shows("│ Go   │")) << screen();
    EXPECT_NE(screen().find("Nothing chosen"), std::string::npos) << screen();
    EXPECT_EQ(screen().find("Go chosen"), std::string::npos) << screen();

    // On the item itself it is chosen.
    click(where("Go"));
    EXPECT_TRUE(shows("Go chosen")) << screen();
}

// A failing action: the stop box in the terminal, the log written, then the
// end with the terminal given back.
TEST_F(TerminalSession, ARuntimeErrorShowsTheStopBoxWritesTheLogAndRestoresTheTerminal) {
    const std::string dir = ::testing::TempDir() + "kvterm_" + socket_;
    std::filesystem::create_directories(dir);
    const std::string script = dir + "/fail.kv", log = dir + "/ErrorLog.htm";
    std::ofstream(script)
        << "_DEFINEWINDOW(\"w\", \"Probe\", 10, 10, 264, 288, NIL, NIL, NIL, .T., \"\")\n"
           "_DEFINEOWNERBUTTON(\"b\", 30, 108, \"Fail\", {|| NOSUCHROUTINE()}, 210, 30, "
           "\"Arial\", 9)\n"
           "_ENDWINDOW()\n"
           "DOMETHOD(\"w\", \"Center\")\n"
           "_ACTIVATEWINDOW({\"w\"}, .F.)\n";
    start(std::string(TERMINAL_SCRIPT_PATH) + " " + script + " " + log, "Fail");
    keys({"Enter"});
    ASSERT_TRUE(shows("─ Runtime Error ─")) << screen();
    EXPECT_TRUE(shows("NOSUCHROUTINE")) << screen();
    keys({"Enter"});
    expect_ended_with("0");
    std::stringstream logged;
    logged << std::ifstream(log).rdbuf();
    EXPECT_NE(logged.str().find("NOSUCHROUTINE"), std::string::npos) << logged.str();
    std::filesystem::remove_all(dir);
}

}  // namespace
