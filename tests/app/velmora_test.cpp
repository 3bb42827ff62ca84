// The counter on the headless toolkit: what the start-up leaves behind, the
// window as defined, the behaviour of its states as a table of user sessions,
// and the frames and lines a failing handler is reported with.
#include "app/velmora.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "errors/errorsys.hpp"
#include "errors/html_log.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/frames.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/kvlib.hpp"
#include "tests/app/support.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace {

using kv::Value;
using kv::core::ErrorRecord;
using kv::core::Table;
using kv::toolkit::HeadlessAnswer;
using kv::toolkit::HeadlessFault;
using kv::toolkit::HeadlessToolkit;

// The runtime's own spelling of a value, with texts in quotes and lists in braces, so that a whole
// nested table compares as one string, as in {{1, "WIN32EVENTS"}}.
std::string show(const Value& v) {
    return kv::core::show_value(v);
}

// Drives the program on a headless toolkit. `tk` is a borrowed pointer to the toolkit now
// installed, and the helpers below read through it, so a test that installs a toolkit of its own
// must point `tk` at that one before it calls them.
class Velmora : public ::testing::Test {
  protected:
    void SetUp() override { tk = &kv::apptest::install_headless(); }
    // The hook goes before the toolkit: the one RecordingToolkit installs captures its own `this`,
    // and must not be callable once that toolkit has been let go.
    void TearDown() override {
        kv::core::set_error_hook({});
        kv::toolkit::set_toolkit(nullptr);
    }
    // `user` runs inside the message loop, with the window shown and initialised. When this
    // returns the loop is over, but the toolkit still holds the window, so the helpers below work
    // after the run as well as inside it.
    void run(std::function<void()> user, std::vector<std::string> args = {}) {
        kv::apptest::run_program(*tk, std::move(user), std::move(args));
    }
    std::string display() { return tk->text("win1", "text1"); }
    // Counting means that Timer1 is switched on; the display may still be empty then. The control
    // is dereferenced unchecked, so win1 must have been defined first: call this, and interval(),
    // from the user function or after a run.
    bool counting() { return tk->control("win1", "Timer1")->running; }
    int interval() { return tk->control("win1", "Timer1")->interval_ms; }

    HeadlessToolkit* tk = nullptr;
};

TEST_F(Velmora, StartUpDefinesServer1ItsCodeAndBothResistances) {
    // The values are turned to text while the program runs and compared afterwards, because SP1 to
    // SP8 exist only as long as MAIN does. The position in `seen` ties a value to its expectation
    // below, so a new push_back belongs at the end or shifts the indexes.
    std::vector<std::string> seen;
    run(
        [&] {
            using namespace kv::core;
            seen.push_back(show(table_value(Table::Servers)));
            seen.push_back(show(table_value(Table::Circuits)));
            seen.push_back(show(table_value(Table::Branches)));
            seen.push_back(show(table_value(Table::Res)));
            seen.push_back(show(table_value(Table::Resistances)));
            seen.push_back(show(table_value(Table::Idle)));
            // Three values are joined into one string: the 433 expected below is a 4 and two 3s,
            // one from each table.
            seen.push_back(show(table_value(Table::Flag)) + show(table_value(Table::Flag2)) +
                           show(table_value(Table::Flag3)));
            seen.push_back(show(*lookup("TRUE")) + show(*lookup("FALSE")));
            std::string sp;
            // The two arguments given to run() fill SP1 and SP2; the other six must exist as well,
            // with the value NIL, since lookup() gives null for a name that is not there and the
            // result is dereferenced here.
            for (int i = 1; i <= 8; ++i) sp += show(*lookup("SP" + std::to_string(i))) + " ";
            seen.push_back(sp);
            EXPECT_EQ(active_server(), 1);
        },
        {"first", "second"});

    // Stops the test before the indexing below could run past the end, should the user function
    // not have run to its end.
    ASSERT_EQ(seen.size(), 9u);
    // Only the beginning of the server's record is compared; its later items are left open.
    EXPECT_EQ(seen[0].rfind("{{\"Server1\", \"Slave\", \"000\"", 0), 0u) << seen[0];
    EXPECT_EQ(seen[1], "{{1, 1, \"Main\", \"\", \"OFF\"}}");
    EXPECT_EQ(seen[2], "{{1, 1, 1, \"Main\", 0, \"OFF\"}}");
    EXPECT_EQ(seen[3], "{{1, 1, 1, 1, \"Main\"}}");
    EXPECT_EQ(seen[4],
              "{{1, \"WIN32EVENTS()\", \"WIN32EVENTS\"}, "
              "{1, \"R_VELMORA_18smart1()\", \"Circuits\\Main\\Main\\Main\"}}");
    EXPECT_EQ(seen[5], "{{1, \"WIN32EVENTS\"}}");
    EXPECT_EQ(seen[6], "433");
    EXPECT_EQ(seen[7], ".T..F.");
    EXPECT_EQ(seen[8], "\"first\" \"second\" NIL NIL NIL NIL NIL NIL ");
    // The arguments were MAIN's own: gone once it returned.
    EXPECT_EQ(kv::core::lookup("SP1"), nullptr);
}

TEST_F(Velmora, TheStepMapIsRegisteredBeforeMainAndCoversEveryLine) {
    std::size_t steps_seen_by_main = 0;
    bool logging_on = false;
    run([&] {
        steps_seen_by_main = kv::core::table(Table::EsStep).size();
        logging_on = kv::errors::error_log().logging;  // the log's start-up ran before
    });
    EXPECT_EQ(steps_seen_by_main, kv::app::kStepCount);
    EXPECT_TRUE(logging_on);
    EXPECT_EQ(show(kv::core::table_value(Table::EsRes)), "{{\"Circuits\\Main\\Main\\Main\", 52}}");
    EXPECT_EQ(show(kv::core::table_value(Table::EsGoal)),
              "{{\"Circuits\\Main\\Main\\Main\", \"Main\"}}");

    // In order, without gaps, from offset 1 to 147 (lines 53 to 199).
    int next = 1;
    // A record is {address, step text, first offset, last offset}, counted from 1. Its first
    // offset must be exactly one past the last offset of the record before: a step covering 1 to 3
    // would have to be followed by one starting at 4. A gap, an overlap or a record out of order
    // fails here, and `next` ends at 147 + 1.
    for (const auto& record : kv::core::table(Table::EsStep).items) {
        const auto& r = record.as_list();
        ASSERT_EQ(r.size(), 4u);
        EXPECT_EQ(r.at(1).as_text(), kv::app::kWindowAddress);
        EXPECT_EQ(r.at(3).as_integer(), next) << r.at(2).as_text();
        EXPECT_GE(r.at(4).as_integer(), r.at(3).as_integer());
        next = static_cast<int>(r.at(4).as_integer()) + 1;
    }
    EXPECT_EQ(next, 148);
}

TEST_F(Velmora, TheWindowIsDefinedAsDesigned) {
    // Nothing is done in the session; the window is examined after the loop has returned, when the
    // toolkit still holds it as it was defined and centred.
    run([] {});
    const kv::toolkit::Window* w = tk->window("win1");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->def.title, "Velmora");
    EXPECT_EQ(w->def.width, 264);
    EXPECT_EQ(w->def.height, 288);
    EXPECT_EQ(w->column, (HeadlessToolkit::kScreenWidth - 264) / 2);  // centred
    EXPECT_EQ(w->row, (HeadlessToolkit::kScreenHeight - 288) / 2);
    EXPECT_TRUE(w->def.style.minimize_box);
    EXPECT_FALSE(w->def.style.maximize_box);
    EXPECT_FALSE(w->def.style.resizable);
    EXPECT_TRUE(w->def.main_window);
    EXPECT_EQ(w->def.background.red, 236);
    EXPECT_EQ(w->def.background.green, 233);
    EXPECT_EQ(w->def.background.blue, 216);
    EXPECT_NE(tk->icon(w->def.icon), nullptr) << w->def.icon;
    EXPECT_TRUE(w->complete);

    // The expected controls in the order the program defines them. The comparison below goes by
    // position, so a control moved in the definition fails here even when its own properties are
    // right.
    struct Control {
        const char* name;
        const char* kind;
        int column, row, width, height;
        const char* text;
    } controls[] = {
        {"text1", "TEXTBOX", 30, 14, 210, 30, ""},
        {"text2", "TEXTBOX", 60, 63, 70, 30, "1"},
        {"text3", "TEXTBOX", 170, 63, 70, 30, "500"},
        {"btn1", "BUTTON", 28, 151, 100, 30, "Pause"},
        {"btn2", "BUTTON", 140, 150, 100, 30, "Resume"},
        {"btn3", "BUTTON", 30, 108, 210, 30, "Start"},
        {"btn4", "BUTTON", 139, 197, 100, 30, "Close"},
        {"lbl1", "LABEL", 29, 66, 40, 20, "From"},
        {"lbl2", "LABEL", 131, 70, 40, 20, "Speed"},
        {"Timer1", "TIMER", 0, 0, 0, 0, ""},
    };
    // An ASSERT, not an EXPECT, because the loop and the fixed indexes after it read as many
    // controls as the table has rows.
    ASSERT_EQ(w->controls.size(), std::size(controls));
    for (std::size_t i = 0; i < std::size(controls); ++i) {
        const auto& want = controls[i];
        const auto& got = w->controls[i];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.kind, want.kind) << want.name;
        EXPECT_EQ(got.column, want.column) << want.name;
        EXPECT_EQ(got.row, want.row) << want.name;
        EXPECT_EQ(got.width, want.width) << want.name;
        EXPECT_EQ(got.height, want.height) << want.name;
        EXPECT_EQ(got.text, want.text) << want.name;
        if (got.kind != "TIMER") {
            EXPECT_TRUE(kv::core::equal_nocase(got.font.name, "Arial")) << want.name;
            EXPECT_EQ(got.font.size, 9) << want.name;
        }
    }
    // The indexes are rows of the table above: 0 is text1, 1 is text2, 7 is lbl1 and 9 is Timer1.
    // The timer's 500 ms is the interval a Resume before any Start counts with.
    const auto& display = w->controls[0];
    EXPECT_TRUE(display.numeric);
    EXPECT_EQ(display.max_length, 255);
    EXPECT_FALSE(w->controls[1].numeric);
    EXPECT_TRUE(w->controls[7].transparent);
    EXPECT_EQ(w->controls[9].interval_ms, 500);

    ASSERT_EQ(w->menu.size(), 1u);
    EXPECT_EQ(w->menu[0].caption, "File");
    ASSERT_EQ(w->menu[0].items.size(), 2u);
    EXPECT_EQ(w->menu[0].items[0].caption, "About");
    EXPECT_EQ(w->menu[0].items[1].caption, "Exit");
}

TEST_F(Velmora, ActivationLeavesTheCounterReady) {
    run([&] {
        EXPECT_FALSE(counting());
        EXPECT_EQ(display(), "");
        EXPECT_FALSE(tk->control("win1", "text1")->enabled);
        EXPECT_FALSE(tk->type("win1", "text1", "5"));  // the user cannot edit the display
        EXPECT_EQ(tk->text("win1", "text2"), "1");
        EXPECT_EQ(tk->text("win1", "text3"), "500");
        // Four periods of 500 ms: had the timer been left running by the activation, the display
        // would show a number by now.
        tk->advance(2000);
        EXPECT_EQ(display(), "");
    });
    EXPECT_TRUE(tk->loop_returned());  // the session ended, not the program
    EXPECT_FALSE(tk->ended());
}

// A headless toolkit that counts the pending-message calls of the idle
// resistance and the window resistance's first statement, and shuts the
// server down after a few passes of the firing loop.
class CountingToolkit : public HeadlessToolkit {
  public:
    // The pass at which the firing loop is shut down. More than one pass is needed to see that the
    // window resistance stays out of the loop's later rounds too.
    static constexpr int kPasses = 3;
    int idle_calls = 0, window_checks = 0;

  protected:
    // The order of the && matters: `idle_calls` is raised for ProcessMessages alone, and the
    // shutdown is called once, on the third such call. Both operations are then passed on to the
    // base toolkit, so counting them does not alter what the program gets back.
    std::optional<Value> intercept(const kv::toolkit::OperationCall& call) override {
        if (call.operation == kv::toolkit::Operation::ProcessMessages && ++idle_calls == kPasses)
            kv::core::call_named("KV_SHUTDOWN", {});
        if (call.operation == kv::toolkit::Operation::IsWindowDefined) ++window_checks;
        return HeadlessToolkit::intercept(call);
    }
};

TEST_F(Velmora, StartServerRunsOnlyTheIdleResistanceWhileTheCircuitIsOff) {
    auto owned = std::make_unique<CountingToolkit>();
    // The reference is taken before the pointer is moved away. Installing this toolkit replaces
    // the one from SetUp(), so `tk` has to follow, or run() would work on a toolkit that is no
    // longer installed.
    CountingToolkit& counting_tk = *owned;
    kv::toolkit::set_toolkit(std::move(owned));
    tk = &counting_tk;
    int checks_before = -1;
    run([&] {
        // Read before STARTSERVER, so that the check MAIN's own run of the window resistance makes
        // is told apart from one made by the firing loop. The total is still 1 afterwards, so the
        // loop added none.
        checks_before = counting_tk.window_checks;
        kv::core::call_named("STARTSERVER", {});
    });
    EXPECT_EQ(checks_before, 1);  // the window resistance ran once, from MAIN
    EXPECT_EQ(counting_tk.idle_calls, CountingToolkit::kPasses);
    EXPECT_EQ(counting_tk.window_checks, 1);  // never from the circuit's slot
}

// One user session and what the window shows at its end.
struct Session {
    const char* name;
    std::function<void(HeadlessToolkit&)> user;
    const char* display;
    bool counting;
    int interval;
    std::vector<std::string> dialogs;  // "KIND title: text", in order
    bool ended;
};

// These must match letter for letter what the loop at the end of the sessions test puts together
// from a dialog: its kind, a space, its title, a colon and a space, its text.
const std::string kSorrySpeed = "MSGBOX Sorry: You Must Determine The Speed In Speed Text";
const std::string kSorryFrom = "MSGBOX Sorry: You Must Enter A Number In The From Text";
const std::string kSorryFromTooLarge = "MSGBOX Sorry: The From Number Must Have At Most 18 Digits";
const std::string kAreYouSure = "MSGYESNO Close Application: Are You Sure";

void start(HeadlessToolkit& t) {
    t.click("win1", "btn3");
}
void pause(HeadlessToolkit& t) {
    t.click("win1", "btn1");
}
void resume(HeadlessToolkit& t) {
    t.click("win1", "btn2");
}
// The answer is queued before the click, because the click runs the handler, which asks its
// question before it returns.
void close(HeadlessToolkit& t, bool yes) {
    t.answer_next(HeadlessAnswer{yes});
    t.click("win1", "btn4");
}
// Typing replaces the whole text of the box: "2.7" over the initial "1" gives 2.7, and an empty
// text clears the box. The program notices neither this nor a new Speed until Start is clicked.
void from(HeadlessToolkit& t, const char* text) {
    t.type("win1", "text2", text);
}
void speed(HeadlessToolkit& t, const char* text) {
    t.type("win1", "text3", text);
}

TEST_F(Velmora, TheCounterBehavesInEveryStateAsDesigned) {
    const Session sessions[] = {
        {"Start counts up from 1 at 500 ms",
         [](HeadlessToolkit& t) {
             start(t);
             // One millisecond short of the third tick. Start shows 1 at once and the ticks at 500
             // and 1000 ms make it 3; at 1500 ms it would be 4.
             t.advance(1499);
         },
         "3",
         true,
         500,
         {},
         false},
        {"From 2.7 shows 2, then 3, 4",
         [](HeadlessToolkit& t) {
             // The fraction is cut off, not rounded: 2.7 starts at 2, and the two ticks in 1000 ms
             // make it 4.
             from(t, "2.7");
             start(t);
             t.advance(1000);
         },
         "4",
         true,
         500,
         {},
         false},
        {"From -5 counts -5, -4, -3",
         [](HeadlessToolkit& t) {
             from(t, "-5");
             start(t);
             t.advance(1000);
         },
         "-3",
         true,
         500,
         {},
         false},
        {"Speed 100 sets the interval",
         [](HeadlessToolkit& t) {
             // The blanks around the number are trimmed before it is converted. At 100 ms there
             // are ten ticks in 1000 ms, so the display goes from 1 to 11.
             speed(t, "  100 ");
             start(t);
             t.advance(1000);
         },
         "11",
         true,
         100,
         {},
         false},
        {"Start while counting starts again from From with the current Speed",
         [](HeadlessToolkit& t) {
             start(t);
             t.advance(2000);
             // A new Speed alone leaves the timer as it is; the second Start takes both boxes
             // afresh. It shows 10, and two ticks of 250 ms in the next 500 ms make 12, whatever
             // the first count had reached.
             speed(t, "250");
             from(t, "10");
             start(t);
             t.advance(500);
         },
         "12",
         true,
         250,
         {},
         false},
        {"Pause stops the counter",
         [](HeadlessToolkit& t) {
             start(t);
             t.advance(1000);
             pause(t);
             t.advance(5000);
         },
         "3",
         false,
         500,
         {},
         false},
        {"Pause then Resume goes on from the display",
         [](HeadlessToolkit& t) {
             start(t);
             t.advance(1000);
             pause(t);
             t.advance(5000);
             // Resume only switches the timer on and does not read From: the display stands at 3
             // after the pause, and two more ticks make it 5.
             resume(t);
             t.advance(1000);
         },
         "5",
         true,
         500,
         {},
         false},
        {"Resume before any Start counts 1, 2, 3 at 500 ms",
         [](HeadlessToolkit& t) {
             // The display is still empty and counts as 0, so the first tick shows 1, where a
             // Start would show 1 before any tick. Three ticks in 1500 ms give 3, at the interval
             // the timer was defined with.
             resume(t);
             t.advance(1500);
         },
         "3",
         true,
         500,
         {},
         false},
        {"Pause, Close, No: counting again although it was paused",
         [](HeadlessToolkit& t) {
             start(t);
             t.advance(500);
             pause(t);
             // Answering No switches the timer on without regard to whether it ran before. The
             // display was 2 when paused, and the two ticks in the following 1000 ms make it 4.
             close(t, false);
             t.advance(1000);
         },
         "4",
         true,
         500,
         {kAreYouSure},
         false},
        {"File, Exit answered No from Ready starts the timer on the empty display",
         [](HeadlessToolkit& t) {
             t.answer_next(HeadlessAnswer{false});
             t.choose_menu("win1", "File", "Exit");
             t.advance(500);
         },
         "1",
         true,
         500,
         {kAreYouSure},
         false},
        {"Speed empty: the Speed message only, Speed reset, From not looked at",
         [](HeadlessToolkit& t) {
             // Three blanks trim to nothing, so Start shows the Speed message and leaves before it
             // reads From. That is why an empty From brings no second message here.
             speed(t, "   ");
             from(t, "");
             start(t);
             t.advance(2000);
         },
         "",
         false,
         500,
         {kSorrySpeed},
         false},
        {"Speed empty while counting stops the counter",
         [](HeadlessToolkit& t) {
             start(t);
             t.advance(500);
             speed(t, "");
             start(t);
             t.advance(2000);
         },
         "2",
         false,
         500,
         {kSorrySpeed},
         false},
        {"From empty: the From message, From reset, the interval already taken",
         [](HeadlessToolkit& t) {
             // The handler sets the interval before it looks at From, so the 100 ms stay on the
             // timer although From is then refused and the timer is switched off.
             speed(t, "100");
             from(t, " ");
             start(t);
             t.advance(2000);
         },
         "",
         false,
         100,
         {kSorryFrom},
         false},
        {"Ticks go on behind a Sorry box while it is open",
         [](HeadlessToolkit& t) {
             start(t);
             // The answer's second value keeps the box open for 1000 ms. The two ticks in that
             // time take the display from 1 to 3; only when the box closes does the handler stop
             // the timer, so the 2000 ms after it add nothing.
             t.answer_next(HeadlessAnswer{true, 1000});
             from(t, "");
             start(t);  // the interval is set again first, then the box
             t.advance(2000);
         },
         "3",
         false,
         500,
         {kSorryFrom},
         false},
        {"A Speed that is no number sets 0 ms; the timer runs at its shortest period",
         [](HeadlessToolkit& t) {
             // A text that is no number converts to 0, and the timer keeps that 0 as its interval.
             // It still runs, once in 10 ms: ten ticks in 100 ms take the display from 1 to 11.
             speed(t, "fast");
             start(t);
             t.advance(100);
         },
         "11",
         true,
         0,
         {},
         false},
        {"A From that is no number starts at 0",
         [](HeadlessToolkit& t) {
             from(t, "x1");
             start(t);
         },
         "0",
         true,
         500,
         {},
         false},
        {"A From of 18 digits counts on exactly",
         [](HeadlessToolkit& t) {
             // The longest From that is accepted, with a minus sign and a fraction that do not
             // count as digits. Only the absence of a message is checked for it; the display
             // compared is that of the second Start.
             from(t, "-999999999999999999.9");
             start(t);
             t.advance(1000);
             // Two ticks carry this to 1000000000000000000, which has 19 digits: the limit of 18
             // holds for what is typed into From, not for what the counter may reach.
             from(t, "999999999999999998");
             start(t);
             t.advance(1000);
         },
         "1000000000000000000",
         true,
         500,
         {},
         false},
        {"A From with a fraction far from zero shows its own integer part",
         [](HeadlessToolkit& t) {
             // Too large for a double to hold exactly: it would round to 100000000000000000 and
             // end at 100000000000000002 after two ticks. Taking the integer part from the text
             // gives 99999999999999999 and ends one lower.
             from(t, "99999999999999999.5");
             start(t);
             t.advance(1000);
         },
         "100000000000000001",
         true,
         500,
         {},
         false},
        {"A From whose fraction rounds up as a decimal shows its integer part",
         [](HeadlessToolkit& t) {
             // The nearest double is -2, which two ticks would bring to 0. The integer part of the
             // text is -1, so the display ends at 1.
             from(t, "-1.9999999999999999");
             start(t);
             t.advance(1000);
         },
         "1",
         true,
         500,
         {},
         false},
        {"A From of more digits is refused; the counter stops where it was",
         [](HeadlessToolkit& t) {
             start(t);
             t.advance(500);
             // 19 digits, one more than allowed. The display was 2 when Start was clicked again;
             // the refusal leaves it there and switches the timer off, so the last 1000 ms change
             // nothing.
             from(t, "9223372036854775806");
             start(t);
             t.advance(1000);
         },
         "2",
         false,
         500,
         {kSorryFromTooLarge},
         false},
        {"A From of 400 nines is refused, never shown as inf",
         [](HeadlessToolkit& t) {
             // Far beyond the largest double, which has 309 digits. The second text adds a sign
             // and a trailing letter: it is refused for its digits too and not taken as "no
             // number", which would have started at 0.
             from(t, std::string(400, '9').c_str());
             start(t);
             t.advance(1000);
             from(t, ("-" + std::string(400, '9') + "x").c_str());
             start(t);
         },
         "",
         false,
         500,
         {kSorryFromTooLarge, kSorryFromTooLarge},
         false},
        {"About shows the About box and changes nothing",
         [](HeadlessToolkit& t) { t.choose_menu("win1", "File", "About"); },
         "",
         false,
         500,
         {"SHELLABOUT Velmora By Kelvane: Velmora By Kelvane Designed Using Zelbrin 1.8 (smart)"},
         false},
        {"Close answered Yes ends the program",
         [](HeadlessToolkit& t) {
             start(t);
             t.advance(500);
             close(t, true);
             // Time goes on after the end to show that no tick comes any more: the display keeps
             // the 2 it had when the question was asked.
             t.advance(1000);
         },
         "2",
         false,
         500,
         {kAreYouSure},
         true},
        {"File, Exit answered Yes ends the program",
         [](HeadlessToolkit& t) {
             t.answer_next(HeadlessAnswer{true});
             t.choose_menu("win1", "File", "Exit");
         },
         "",
         false,
         500,
         {kAreYouSure},
         true},
        {"The title-bar close box ends the program without a question",
         [](HeadlessToolkit& t) {
             start(t);
             t.close_window("win1");
         },
         "1",
         false,
         500,
         {},
         true},
    };
    for (const auto& s : sessions) {
        SCOPED_TRACE(s.name);
        // A fresh toolkit for each session, so that no text, dialog or queued answer is carried
        // over. `tk` must be set anew, since run() and the helpers below go through it.
        tk = &kv::apptest::install_headless();
        run([&] { s.user(*tk); });
        EXPECT_EQ(display(), s.display);
        EXPECT_EQ(counting(), s.counting);
        EXPECT_EQ(interval(), s.interval);
        std::vector<std::string> dialogs;
        for (const auto& d : tk->dialogs())
            dialogs.push_back(d.kind + " " + d.title + ": " + d.text);
        EXPECT_EQ(dialogs, s.dialogs);
        // An answer left in the queue means that a question the session counted on was never
        // asked.
        EXPECT_EQ(tk->answers_left(), 0u);
        EXPECT_EQ(tk->ended(), s.ended);
        // The exit code is compared only for a session that ended the program; in the others the
        // loop merely returned.
        if (s.ended) {
            EXPECT_EQ(tk->exit_code(), 0);
        }
    }
}

TEST_F(Velmora, ResetValuesAfterTheSorryBoxes) {
    run([&] {
        // With both boxes empty, the first Start resets Speed and leaves From alone. The Speed is
        // then 500 again, so the second Start gets as far as From and resets that to 1. One
        // message for each Start makes the two dialogs counted below.
        speed(*tk, "");
        from(*tk, "");
        start(*tk);
        EXPECT_EQ(tk->text("win1", "text3"), "500");
        EXPECT_EQ(tk->text("win1", "text2"), "");  // From is not looked at
        from(*tk, "");
        start(*tk);
        EXPECT_EQ(tk->text("win1", "text2"), "1");
    });
    ASSERT_EQ(tk->dialogs().size(), 2u);
    EXPECT_TRUE(tk->dialogs()[0].system_modal);
}

// A frame of the call chain as the error hook saw it.
struct FrameSeen {
    std::string name;
    int line;
    bool operator==(const FrameSeen&) const = default;
};

// Lets a failed comparison print frames as MYSTART@149; without it the test library would show
// their bytes.
std::ostream& operator<<(std::ostream& os, const FrameSeen& f) {
    return os << f.name << "@" << f.line;
}

// The application's frames of the chain, innermost first (the runtime's own,
// such as ALLTRIM or KV_CALLR, left out).
std::vector<FrameSeen> application_frames() {
    static const std::set<std::string> kApplication = {"MAIN",
                                                       "INIT_VELMORA$",
                                                       "R_VELMORA_18SMART1",
                                                       "(b)R_VELMORA_18SMART1",
                                                       "MYINIT",
                                                       "MYSTART",
                                                       "COUNT",
                                                       "MYPAUSE",
                                                       "MYRESUME",
                                                       "MYCLOSE",
                                                       "ABOUTAPP"};
    std::vector<FrameSeen> frames;
    auto chain = kv::core::call_chain();
    // The chain is held outermost first, MAIN before the handler, and is therefore walked
    // backwards. The names are copied into strings, because the result is kept long after the
    // frames are gone.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (kApplication.count(std::string(it->name)))
            frames.push_back({std::string(it->name), it->line});
    return frames;
}

// A headless toolkit whose start-up, which runs right after the error system
// installs its hook, puts a recording hook in its place.
class RecordingToolkit : public HeadlessToolkit {
  public:
    void init() override {
        HeadlessToolkit::init();
        // Frames and steps are both taken here, while the failing statement is still on the chain.
        // They go into two parallel lists, so errors[i] and error_steps[i] belong to the same
        // error and have the same length.
        kv::core::set_error_hook([this](const ErrorRecord&) {
            std::vector<FrameSeen> frames = application_frames();
            std::vector<std::string> steps;
            for (const auto& f : frames) steps.push_back(step_of(f));
            errors.push_back(frames);
            error_steps.push_back(steps);
            return Value::logical(false);
        });
    }
    // The step the step map names for a frame, or "" when none.
    static std::string step_of(const FrameSeen& f) {
        Value args[] = {Value::text(f.name), Value::integer(f.line)};
        const Value text = kv::core::call_named("KV_ESMAP", args);
        const std::string s(text.as_text());
        const std::size_t at = s.find(" Step: ");
        if (at == std::string::npos) return "";
        return s.substr(at + 7, s.find("\r\n", at) - at - 7);
    }
    std::vector<std::vector<FrameSeen>> errors;
    std::vector<std::vector<std::string>> error_steps;
};

// A fault that raises an error when the named operation reaches win1. Operations that concern no
// control or no property, such as _ENDWINDOW, are given empty texts for them.
HeadlessFault fails(const char* operation, const char* control, const char* property) {
    HeadlessFault f;
    f.operation = operation, f.window = "win1", f.control = control, f.property = property;
    f.error.gencode = kv::core::gencode::Read;
    f.error.subsystem = "TOOLKIT";
    f.error.subcode = 3099;
    f.error.description = "Injected fault";
    return f;
}

// Message boxes belong to no window here, so the win1 that fails() fills in is taken out again.
HeadlessFault dialog_fails(const char* operation) {
    HeadlessFault f = fails(operation, "", "");
    f.window.clear();
    return f;
}

// Raises nothing by itself: reading the control's Value succeeds but gives `v`. The error then
// comes from the next statement that cannot use such a value, which is how a line that never calls
// the toolkit can be made to fail.
HeadlessFault returns(const char* control, Value v) {
    HeadlessFault f;
    f.operation = "GETPROPERTY", f.window = "win1", f.control = control, f.property = "Value";
    f.replace_result = true;
    f.result = v;
    return f;
}

// A fault injected into one toolkit operation while the program starts or
// the user does something, and the application frames at the error.
struct FaultCase {
    const char* name;
    HeadlessFault fault;
    std::function<void(HeadlessToolkit&)> user;  // nothing: the fault is armed from the start
    std::vector<FrameSeen> frames;
    const char* step;  // of the innermost frame; the others follow from the action
};

TEST_F(Velmora, AFailingStatementIsReportedWithItsLineAndTheActionsThatLedThere) {
    const FrameSeen window{"R_VELMORA_18SMART1", 139};
    const FrameSeen main{"MAIN", 40};
    const char* const kCloseStep =
        "Show Message 'Are You Sure' Title 'Close Application' Type: Message Yes/No";
    // An empty function, not one that does nothing: the loop below tests it as false and then arms
    // the fault before the program starts.
    const std::function<void(HeadlessToolkit&)> nothing;
    const FaultCase cases[] = {
        {"reading Speed",
         fails("GETPROPERTY", "text3", "Value"),
         start,
         {{"MYSTART", 149}, {"(b)R_VELMORA_18SMART1", 106}, window, main},
         "cSpeed = win1.text3.Value"},
        {"setting the interval",
         fails("SETPROPERTY", "Timer1", "Value"),
         start,
         {{"MYSTART", 160}, {"(b)R_VELMORA_18SMART1", 106}, window, main},
         "win1.Timer1.Value := nSpeed"},
        {"Speed that is no text",
         returns("text3", Value::integer(5)),
         start,
         {{"MYSTART", 150}, {"(b)R_VELMORA_18SMART1", 106}, window, main},
         "cSpeed = All Trim cSpeed"},
        {"starting the timer",
         fails("SETPROPERTY", "Timer1", "Enabled"),
         start,
         {{"MYSTART", 174}, {"(b)R_VELMORA_18SMART1", 106}, window, main},
         "win1.Timer1.Enabled := True"},
        {"a tick that reads no number",
         returns("text1", Value::text("x")),
         [](HeadlessToolkit& t) {
             start(t);
             t.advance(500);
         },
         {{"COUNT", 179}, {"(b)R_VELMORA_18SMART1", 130}, window, main},
         "nNum = 1 + nNum"},
        {"the close question",
         dialog_fails("MSGYESNO"),
         [](HeadlessToolkit& t) { close(t, true); },
         {{"MYCLOSE", 190}, {"(b)R_VELMORA_18SMART1", 112}, window, main},
         kCloseStep},
        {"the close question from the menu",
         dialog_fails("MSGYESNO"),
         [](HeadlessToolkit& t) { t.choose_menu("win1", "File", "Exit"); },
         {{"MYCLOSE", 190}, {"(b)R_VELMORA_18SMART1", 134}, window, main},
         kCloseStep},
        {"the About box",
         dialog_fails("SHELLABOUT"),
         [](HeadlessToolkit& t) { t.choose_menu("win1", "File", "About"); },
         {{"ABOUTAPP", 198}, {"(b)R_VELMORA_18SMART1", 133}, window, main},
         "ShellAbout, Title 'Velmora By Kelvane', Addition Text 'Velmora By Kelvane Designed "
         "Using Zelbrin 1.8 (smart)'"},
        {"pausing",
         fails("SETPROPERTY", "Timer1", "Enabled"),
         pause,
         {{"MYPAUSE", 183}, {"(b)R_VELMORA_18SMART1", 94}, window, main},
         "win1.Timer1.Enabled := False"},
        {"resuming",
         fails("SETPROPERTY", "Timer1", "Enabled"),
         resume,
         {{"MYRESUME", 186}, {"(b)R_VELMORA_18SMART1", 100}, window, main},
         "win1.Timer1.Enabled := True"},
        {"centring the window",
         fails("DOMETHOD", "", "Center"),
         nothing,
         {{"R_VELMORA_18SMART1", 66}, main},
         "win1.Center ( )"},
        {"defining the window",
         fails("_DEFINEWINDOW", "", ""),
         nothing,
         {{"R_VELMORA_18SMART1", 64}, main},
         "Window Properties"},
        {"stopping the timer at activation",
         fails("SETPROPERTY", "Timer1", "Enabled"),
         nothing,
         {{"MYINIT", 143}, {"(b)R_VELMORA_18SMART1", 64}, window, main},
         "win1.Timer1.Enabled := False"},
        {"setting Speed at activation",
         fails("SETPROPERTY", "text3", "Value"),
         nothing,
         {{"MYINIT", 146}, {"(b)R_VELMORA_18SMART1", 64}, window, main},
         "win1.text3.Value := '500'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto owned = std::make_unique<RecordingToolkit>();
        RecordingToolkit& recording = *owned;
        kv::toolkit::set_toolkit(std::move(owned));
        tk = &recording;
        if (!c.user) tk->inject_fault(c.fault);
        run([&] {
            if (!c.user) return;
            // Armed only now, after the start-up: the activation itself switches Timer1 off and
            // sets the text of Speed, and would otherwise run into a fault meant for a handler.
            tk->inject_fault(c.fault);
            c.user(*tk);
        });
        // The recording hook lets the handler go on, so later statements may
        // fail in turn; the first error is the injected one.
        ASSERT_FALSE(recording.errors.empty());
        EXPECT_EQ(recording.errors[0], c.frames);
        // The step map turns each line into the step the user drew: the
        // statement's own, the action's definition, the window's activation.
        const auto& steps = recording.error_steps[0];
        ASSERT_EQ(steps.size(), c.frames.size());
        EXPECT_EQ(steps.front(), c.step);
        // The outer frames follow from their line alone. A failing read of Speed has the frames
        // MYSTART, button action, window and MAIN, and so the steps expected here are "Button
        // Properties", "Activate window" and none for MAIN, which the step map does not cover.
        for (std::size_t i = 1; i < steps.size(); ++i) {
            const FrameSeen& f = c.frames[i];
            const char* want = f.name == "MAIN"                 ? ""
                               : f.name == "R_VELMORA_18SMART1" ? "Activate window"
                               : f.line == 130                  ? "Define Timer ( Timer1 )"
                               : f.line == 133                  ? "Define ITEM ( 'About' )"
                               : f.line == 134                  ? "Define ITEM ( 'Exit' )"
                               : f.line == 64                   ? "Window Properties"
                                                                : "Button Properties";
            EXPECT_EQ(steps[i], want) << f;
        }
    }
}

// A runtime routine (by name) that fails once `skip` calls have passed:
// how a statement that only trims, measures or converts is made to fail.
struct RoutineFault {
    const char* name = nullptr;
    int skip = 0;
};

void fail_routine(RoutineFault f) {
    // The count is shared through a pointer because the registry stores the routine as a callable
    // that may be copied; the copies must go on with one count, and a lambda that is not mutable
    // could not change a plain int it holds.
    auto calls = std::make_shared<int>(0);
    kv::core::register_routine(f.name, [f, calls](kv::core::Args a) {
        // The count is compared before it is raised, and later calls go on failing. After the
        // skipped calls, only the first error is of interest to the test.
        if ((*calls)++ >= f.skip)
            return kv::core::raise_error(kv::core::gencode::Argument, 3099, "Injected fault",
                                         f.name);
        // Before the fault, what the real routine gives for a text.
        const std::string_view text = a[0].as_text();
        // Stands in for LEN and VAL only: a name other than LEN is answered as VAL would be, by
        // turning the text into a number. Another routine needs its own answer here before it can
        // be used with a skip.
        return std::string_view(f.name) == "LEN"
                   ? Value::integer(static_cast<std::int64_t>(text.size()))
                   : kv::core::text_to_number(text);
    });
}

// One statement line of the window resistance or of a handler, made to fail:
// the innermost frame must carry exactly that line and its step, and a
// handler's frame must sit in the action that ran it.
struct LineCase {
    const char* routine;
    int line;
    int action_line;  // the line that defined the handler's action; 0: the window resistance
    const char* step;
    HeadlessFault fault;                         // armed when `user` begins (or from the start)
    std::function<void(HeadlessToolkit&)> user;  // nothing: armed from the start
    RoutineFault routine_fault = {};
};

// Lets the first `skip` matching operations through, for a statement whose operation another
// statement has already carried out in the same session.
HeadlessFault after(HeadlessFault f, int skip) {
    f.skip = skip;
    return f;
}

TEST_F(Velmora, EveryStatementReportsItsOwnLineAndStep) {
    const std::function<void(HeadlessToolkit&)> armed_from_start;
    // For the cases that fail through a routine: they have a `routine_fault` name, so this empty
    // fault is never injected.
    const HeadlessFault none;
    auto empty_speed = [](HeadlessToolkit& t) {
        speed(t, "");
        start(t);
    };
    auto empty_from = [](HeadlessToolkit& t) {
        from(t, "");
        start(t);
    };
    auto tick = [](HeadlessToolkit& t) {
        start(t);
        t.advance(500);
    };
    const char* const kWindowStep = "Define New Window  ( win1 ) , Title : 'Velmora'";
    const LineCase cases[] = {
        // The window resistance, statement by statement.
        {"R_VELMORA_18SMART1", 53, 0, kWindowStep, fails("_ISWINDOWDEFINED", "", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 73, 0, "TextBox Properties", fails("_DEFINETEXTBOX", "text1", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 80, 0, "TextBox Properties", fails("_DEFINETEXTBOX", "text2", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 87, 0, "TextBox Properties", fails("_DEFINETEXTBOX", "text3", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 94, 0, "Button Properties", fails("_DEFINEOWNERBUTTON", "btn1", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 100, 0, "Button Properties", fails("_DEFINEOWNERBUTTON", "btn2", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 106, 0, "Button Properties", fails("_DEFINEOWNERBUTTON", "btn3", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 112, 0, "Button Properties", fails("_DEFINEOWNERBUTTON", "btn4", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 120, 0, "Label Properties", fails("_DEFINELABEL", "lbl1", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 128, 0, "Label Properties", fails("_DEFINELABEL", "lbl2", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 130, 0, "Define Timer ( Timer1 )",
         fails("_DEFINETIMER", "Timer1", ""), armed_from_start},
        {"R_VELMORA_18SMART1", 131, 0, "START OF MAIN MENU", fails("_DEFINEMAINMENU", "", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 132, 0, "DEFINE POPUP 'File'", fails("_DEFINEMENUPOPUP", "File", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 133, 0, "Define ITEM ( 'About' )",
         fails("_DEFINEMENUITEM", "About", ""), armed_from_start},
        {"R_VELMORA_18SMART1", 134, 0, "Define ITEM ( 'Exit' )",
         fails("_DEFINEMENUITEM", "Exit", ""), armed_from_start},
        {"R_VELMORA_18SMART1", 135, 0, "END OF POPUP", fails("_ENDMENUPOPUP", "", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 136, 0, "END OF MAIN MENU", fails("_ENDMENU", "", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 137, 0, "End Of Window", fails("_ENDWINDOW", "", ""),
         armed_from_start},
        {"R_VELMORA_18SMART1", 139, 0, "Activate window", fails("_ACTIVATEWINDOW", "", ""),
         armed_from_start},
        // The handlers: each statement that reaches the toolkit or a runtime routine.
        {"MYINIT", 144, 64, "win1.text1.Enabled := .f.", fails("SETPROPERTY", "text1", "Enabled"),
         armed_from_start},
        {"MYINIT", 145, 64, "win1.text2.Value := '1'", fails("SETPROPERTY", "text2", "Value"),
         armed_from_start},
        {"MYSTART",
         151,
         106,
         "nMaxspeed = Get Length of String/Variable/Array cSpeed",
         none,
         start,
         {"LEN", 0}},
        {"MYSTART", 153, 106,
         "Show Message 'You Must Determine The Speed In Speed Text' Title 'Sorry' Type: Message "
         "Box",
         dialog_fails("MSGBOX"), empty_speed},
        {"MYSTART", 154, 106, "win1.text3.Value := '500'", fails("SETPROPERTY", "text3", "Value"),
         empty_speed},
        {"MYSTART", 155, 106, "win1.Timer1.Enabled := False",
         fails("SETPROPERTY", "Timer1", "Enabled"), empty_speed},
        {"MYSTART", 159, 106, "nSpeed = CONVERT cSpeed TO Numeric", none, start, {"VAL", 0}},
        {"MYSTART", 162, 106, "cNum = win1.text2.Value", fails("GETPROPERTY", "text2", "Value"),
         start},
        {"MYSTART", 163, 106, "cNum = All Trim cNum", returns("text2", Value::integer(1)), start},
        {"MYSTART",
         164,
         106,
         "nMax = Get Length of String/Variable/Array cNum",
         none,
         start,
         {"LEN", 1}},
        {"MYSTART", 166, 106,
         "Show Message 'You Must Enter A Number In The From Text' Title 'Sorry' Type: Message Box",
         dialog_fails("MSGBOX"), empty_from},
        {"MYSTART", 167, 106, "win1.Timer1.Enabled := False",
         fails("SETPROPERTY", "Timer1", "Enabled"), empty_from},
        {"MYSTART", 168, 106, "win1.text2.Value := '1'", fails("SETPROPERTY", "text2", "Value"),
         empty_from},
        {"MYSTART", 172, 106, "nNum = CONVERT cNum TO Numeric", none, start, {"VAL", 1}},
        {"MYSTART", 173, 106, "win1.text1.Value := nNum", fails("SETPROPERTY", "text1", "Value"),
         start},
        {"COUNT", 178, 130, "nNum = win1.text1.Value", fails("GETPROPERTY", "text1", "Value"),
         tick},
        {"COUNT", 180, 130, "win1.text1.Value := nNum",
         after(fails("SETPROPERTY", "text1", "Value"), 1), tick},
        {"MYCLOSE", 189, 112, "win1.Timer1.Enabled := False",
         fails("SETPROPERTY", "Timer1", "Enabled"), [](HeadlessToolkit& t) { close(t, false); }},
        {"MYCLOSE", 192, 112, "win1.Release ( )", fails("DOMETHOD", "", "Release"),
         [](HeadlessToolkit& t) { close(t, true); }},
        {"MYCLOSE", 194, 112, "win1.Timer1.Enabled := True",
         after(fails("SETPROPERTY", "Timer1", "Enabled"), 1),
         [](HeadlessToolkit& t) { close(t, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.routine) + " line " + std::to_string(c.line));
        auto owned = std::make_unique<RecordingToolkit>();
        RecordingToolkit& recording = *owned;
        kv::toolkit::set_toolkit(std::move(owned));
        tk = &recording;
        const bool from_start = !c.user;
        if (from_start) tk->inject_fault(c.fault);
        // The real LEN or VAL again once the case is done.
        std::optional<kv::core::testing::KeepsRoutine> real_routine;
        run([&] {
            if (from_start) return;
            if (c.routine_fault.name) {
                // Before the replacement, or it would keep the failing routine instead of the real
                // one. Both are done inside the loop, once the program has registered its
                // routines, as a replacement made earlier would be registered over.
                real_routine.emplace(c.routine_fault.name);
                fail_routine(c.routine_fault);
            } else {
                tk->inject_fault(c.fault);
            }
            c.user(*tk);
        });
        real_routine.reset();

        std::vector<FrameSeen> want = {{c.routine, c.line}};
        if (c.action_line) {
            want.push_back({"(b)R_VELMORA_18SMART1", c.action_line});
            want.push_back({"R_VELMORA_18SMART1", 139});
        }
        want.push_back({"MAIN", 40});
        ASSERT_FALSE(recording.errors.empty());
        EXPECT_EQ(recording.errors[0], want);
        ASSERT_FALSE(recording.error_steps[0].empty());
        EXPECT_EQ(recording.error_steps[0].front(), c.step);
    }
}

// The stop box on standard output and the log in a file of the test's, so
// that the parent can read both after the child has ended.
class ReportingToolkit : public HeadlessToolkit {
  public:
    explicit ReportingToolkit(std::string log) : log_(std::move(log)) {}
    // The toolkit's start-up comes right after the error system installs its hook, so the log is
    // pointed at the test's file before the window exists and a handler can fail.
    void init() override {
        HeadlessToolkit::init();
        kv::errors::set_error_log_file(log_);
    }
    void show_timer() { show_timer_ = true; }

  protected:
    // Only the stop box of an error report is printed; other boxes are treated as on the plain
    // headless toolkit. No line end is added after the text, since the parent compares the output
    // character by character.
    bool show_box(const kv::toolkit::BoxRequest& box) override {
        if (box.kind != kv::toolkit::Operation::MsgStop) return HeadlessToolkit::show_box(box);
        const std::string_view title = box.title, text = box.text;
        // Asked while the report is about to show its box, so the line tells the timer's state at
        // that moment, and not after the program has ended.
        if (show_timer_) {
            // What a user would see go on behind the box: the counter's timer.
            const Value running = get_property("win1", "Timer1", "Enabled");
            std::printf("Timer1 running behind the box: %s\n",
                        kv::core::show_value(running).c_str());
        }
        // The lengths are passed along because a string_view need not end in a zero byte.
        std::printf("%.*s\n%.*s", static_cast<int>(title.size()), title.data(),
                    static_cast<int>(text.size()), text.data());
        // Standard output is a buffer when it does not go to a terminal; writing it out here keeps
        // the text from being lost if the child ends without doing so itself.
        std::fflush(stdout);
        return false;
    }

  private:
    std::string log_;
    bool show_timer_ = false;
};

// A tick that fails while the counter counts: the report stops the timer
// before its box, so no further tick can fail behind it while the user reads.
TEST(VelmoraReport, TheTimerStopsBeforeTheStopBox) {
    // The process id keeps test programs that run at the same time from writing to one log.
    const std::string log =
        ::testing::TempDir() + "velmora_timer_" + std::to_string(getpid()) + "_ErrorLog.htm";
    // A report ends the program, and with it the process, so it has to happen in a child. What the
    // child changes in memory is lost to the parent, which can judge only its exit status, its
    // output and the log file.
    kv::testing::ProcessResult r = kv::testing::run_forked([&] {
        auto owned = std::make_unique<ReportingToolkit>(log);
        ReportingToolkit& tk = *owned;
        tk.show_timer();
        kv::toolkit::set_toolkit(std::move(owned));
        tk.on_loop([&] {
            start(tk);
            // Armed after Start has shown its number; the 500 ms that follow hold exactly one
            // tick, whose addition fails on the "x".
            tk.inject_fault(returns("text1", Value::text("x")));
            tk.advance(500);
        });
        kv::app::run_velmora({});
    });
    std::filesystem::remove(log);
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the beginning is compared: the timer is off, then comes the title of the box. The
    // frames of the report are the next test's subject.
    EXPECT_EQ(r.out.rfind("Timer1 running behind the box: .F.\nRuntime Error\n", 0), 0u) << r.out;
}

TEST(VelmoraReport, AFailingHandlerIsReportedWithItsGoalStepsAndFrames) {
    const std::string log =
        ::testing::TempDir() + "velmora_report_" + std::to_string(getpid()) + "_ErrorLog.htm";
    // A log left by an earlier process with the same id would put an older entry first, and the
    // search for the first entry below would find that one.
    std::filesystem::remove(log);
    kv::testing::ProcessResult r = kv::testing::run_forked([&] {
        auto owned = std::make_unique<ReportingToolkit>(log);
        ReportingToolkit& tk = *owned;
        kv::toolkit::set_toolkit(std::move(owned));
        // A fixed clock makes the entry's date and time comparable as text. std::tm counts years
        // from 1900 and months from 0, so 112 and 7 come out as 12 and 08.
        kv::errors::set_clock([] {
            std::tm t{};
            t.tm_year = 112, t.tm_mon = 7, t.tm_mday = 6;
            t.tm_hour = 14, t.tm_min = 5, t.tm_sec = 9;
            return t;
        });
        // The Start button is clicked and the conversion of the Speed text
        // at line 159 fails: the conversion is the registered VAL, which the
        // test replaces once the program has registered its routines.
        tk.on_loop([&] {
            kv::core::register_routine("VAL", [](kv::core::Args) {
                return kv::core::raise_error(kv::core::gencode::Argument, 1099, "Argument error",
                                             "injected fault in VAL");
            });
            tk.click("win1", "btn3");
        });
        kv::app::run_velmora({});
    });

    const std::string message = "Error BASE/1099  Argument error: injected fault in VAL";
    // One frame as the report words it. The box and the log share this text; the log only puts a
    // <BR> line after each.
    auto frame = [](const char* step, const char* routine, int line) {
        return std::string("\r\n Called From:  Goal: Main\r\n Step: ") + step +
               "\r\n Resistance: Circuits\\Main\\Main\\Main\r\n ( " + routine + "() , " +
               std::to_string(line) + " ) \r\n";
    };
    // Innermost first, as the report lists them. MAIN is on the call chain as well but has no step
    // in the map, and the exact comparisons below show that the report leaves it out.
    const std::string frames[] = {
        frame("nSpeed = CONVERT cSpeed TO Numeric", "MYSTART", 159),
        frame("Button Properties", "(b)R_VELMORA_18SMART1", 106),
        frame("Activate window", "R_VELMORA_18SMART1", 139),
    };
    EXPECT_EQ(r.status, 0) << r.err;  // the counter's exit code after a report
    EXPECT_EQ(r.out, "Runtime Error\n" + message + "\r\n\r\nError Details:\r\n" + frames[0] +
                         frames[1] + frames[2]);

    // Read as bytes, so that the \r\n line ends the log is written with are compared as they
    // stand.
    std::ifstream in(log, std::ios::binary);
    ASSERT_TRUE(in) << log;
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    const std::size_t entry = all.find("<p class=");
    ASSERT_NE(entry, std::string::npos) << all;
    // Compared to the very end of the file, closing tags included, so this also shows that nothing
    // follows the entry. The page's head before the first entry is left out of the comparison.
    EXPECT_EQ(all.substr(entry), "<p class=\"updated\">Date: 08/06/12  Time: 14:05:09<BR>\r\n" +
                                     message + "</p><BR>\r\nError Details:\r\n<BR>\r\n" +
                                     frames[0] + "<BR>\r\n" + frames[1] + "<BR>\r\n" + frames[2] +
                                     "<BR>\r\n<HR>\r\n</BODY></HTML>");
    std::filesystem::remove(log);
}

}  // namespace
