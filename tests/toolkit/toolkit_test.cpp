// The toolkit without windows: the rules every backend shares, the headless
// backend's clock, user and faults, and the toolkit operations as routines
// called from evaluated text.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "errors/errorsys.hpp"
#include "errors/html_log.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/kvlib.hpp"
#include "toolkit/headless/headless_toolkit.hpp"
#include "toolkit/properties.hpp"
#include "toolkit/routines.hpp"

namespace {

using kv::Value;
using kv::core::ErrorRecord;
using namespace kv::toolkit;

// The value is the whole number the text starts with. Leading blanks are skipped, reading stops at
// the first character that does not fit ("  12x" gives 12), a fraction is cut towards zero ("-2.7"
// gives -2), and a text with no leading digits gives 0. Twenty nines do not fit 64 bits and come
// back as the nearest double, which shows as 1 followed by twenty zeros.
TEST(ToolkitRules, NumericBoxReadsTheIntegerPartOfItsText) {
    struct Case {
        const char* text;
        const char* value;  // SHOW form
    } cases[] = {
        {"", "0"},      {"7", "7"},
        {"2.7", "2"},   {"-5", "-5"},
        {"-2.7", "-2"}, {"  12x", "12"},
        {"abc", "0"},   {"+3", "3"},
        {".5", "0"},    {"99999999999999999999", "100000000000000000000"},
    };
    // Comparing the shown form lets one table cover results that fit a 64-bit integer and the one
    // that does not.
    for (const auto& c : cases)
        EXPECT_EQ(kv::core::show_value(numeric_box_value(c.text)), c.value) << '"' << c.text << '"';
}

// The opposite direction, from a number to the text the box shows. Fractions are cut and not
// rounded, so 2.7 shows as 2. INT64_MAX has to be written as an integer, because a detour through
// a double would turn its last digits 807 into 808.
TEST(ToolkitRules, NumericBoxShowsTheIntegerPartOfANumber) {
    struct Case {
        Value number;
        const char* shown;
    } cases[] = {
        {Value::integer(0), "0"},
        {Value::integer(-5), "-5"},
        {Value::decimal(2.7), "2"},
        {Value::decimal(-2.7), "-2"},
        {Value::decimal(1e20), "100000000000000000000"},
        {Value::integer(INT64_MAX), "9223372036854775807"},
    };
    for (const auto& c : cases) {
        std::string shown;
        ASSERT_TRUE(numeric_box_text(c.number, shown));
        EXPECT_EQ(shown, c.shown);
    }
    // The output starts with a recognisable word, so the last check can tell that a refused value
    // leaves it alone. A text is refused even when it reads as a number, and so is an empty Value.
    std::string shown = "kept";
    EXPECT_FALSE(numeric_box_text(Value::text("12"), shown));
    EXPECT_FALSE(numeric_box_text(Value(), shown));
    EXPECT_EQ(shown, "kept");
}

// Two steps are checked together. The interval is what the timer reports: cut to whole
// milliseconds and held between 0 and INT_MAX. The period is what it runs at, never below the
// shortest one. So 2.9 is kept as 2 but runs at the shortest period, while 250.9 gives 250 for
// both.
TEST(ToolkitRules, TimerIntervalsAndThePeriodTheyRunAt) {
    struct Case {
        Value number;
        int interval, period;
    } cases[] = {
        {Value::integer(500), 500, 500},
        {Value::integer(10), 10, 10},
        {Value::integer(0), 0, kShortestTimerPeriodMs},  // a Speed that is no number
        {Value::integer(-5), 0, kShortestTimerPeriodMs},
        {Value::decimal(2.9), 2, kShortestTimerPeriodMs},
        {Value::decimal(250.9), 250, 250},
        {Value::decimal(1e12), INT_MAX, INT_MAX},
    };
    for (const auto& c : cases) {
        // No case expects -1, so a call that reports success without writing the interval is
        // caught.
        int ms = -1;
        ASSERT_TRUE(timer_interval(c.number, ms));
        EXPECT_EQ(ms, c.interval);
        EXPECT_EQ(timer_period_ms(ms), c.period);
    }
    // A text is no interval, even one made of digits, and the refusal must leave the old number in
    // place.
    int ms = 7;
    EXPECT_FALSE(timer_interval(Value::text("500"), ms));
    EXPECT_EQ(ms, 7);
}

// An edit erases some bytes at a position and then types there. The room left is the limit minus
// what remains after erasing, and typing beyond it is dropped. Pasting "XYZW" at 1 into "ab" with
// a limit of 5 leaves room for 3, giving "aXYZb". The limit counts bytes: the two-byte character
// does not fit behind "abcd" but does behind "abc". A limit of 0 means none.
TEST(ToolkitRules, TypingIsCutToTheRoomLeftAndANumericBoxTakesOnlyDigits) {
    // A null pointer marks refusal because the empty string is a valid outcome: a numeric box may
    // be emptied.
    const char* const kRefused = nullptr;
    struct Case {
        const char* name;
        const char* text;
        bool numeric;
        int max_length;
        TextEdit edit;
        const char* holds;  // kRefused: the box refuses the edit
    } cases[] = {
        {"a key in a box with room", "abc", false, 5, {3, 0, "d"}, "abcd"},
        {"a key in a full box changes nothing", "abcde", false, 5, {5, 0, "f"}, "abcde"},
        {"nor in the middle of a full one", "abcde", false, 5, {2, 0, "X"}, "abcde"},
        {"a paste keeps what fits", "ab", false, 5, {1, 0, "XYZW"}, "aXYZb"},
        {"the whole text typed anew", "", false, 5, {0, 0, "123456789"}, "12345"},
        {"replacing frees room first", "abcde", false, 5, {0, 5, "vwxyz!"}, "vwxyz"},
        {"no limit", "abc", false, 0, {0, 0, "0123456789"}, "0123456789abc"},
        {"Backspace", "abc", false, 5, {1, 1, ""}, "ac"},
        {"a character is never cut in two", "abcd", false, 5, {4, 0, "\xc3\xa9"}, "abcd"},
        {"a whole one fits", "abc", false, 5, {3, 0, "\xc3\xa9"}, "abc\xc3\xa9"},
        {"a numeric box takes digits", "12", true, 0, {2, 0, "3"}, "123"},
        {"and a minus in front", "12", true, 0, {0, 0, "-"}, "-12"},
        {"but no letter", "12", true, 0, {1, 0, "a"}, kRefused},
        {"nor a minus inside", "12", true, 0, {1, 0, "-"}, kRefused},
        {"a numeric box may be emptied", "-7", true, 0, {0, 2, ""}, ""},
        {"an edit past the end types at the end", "ab", false, 0, {9, 3, "c"}, "abc"},
    };
    for (const auto& c : cases) {
        // A full box and a refused edit are different results. The full box returns its old text,
        // while a numeric box offered a wrong character returns no text at all. A position past
        // the end is pulled back to the end, so erasing 3 at 9 in "ab" erases nothing.
        const std::optional<std::string> held = typed_text(c.text, c.numeric, c.max_length, c.edit);
        if (c.holds == kRefused) {
            EXPECT_FALSE(held.has_value()) << c.name;
        } else {
            ASSERT_TRUE(held.has_value()) << c.name;
            EXPECT_EQ(*held, c.holds) << c.name;
        }
    }
    // The text takes three bytes and the limit is two, so the cut would fall inside the second
    // character, which is dropped whole.
    EXPECT_EQ(limited_text("a\xc3\xa9", 2), "a");  // a text set as Value is cut alike
    EXPECT_EQ(limited_text("abc", 0), "abc");
}

// The common start is taken first and the common end only from what is left. For "aa" to "aaa" the
// start uses up both old letters, so the edit is one "a" typed at 2. Were the two parts allowed to
// overlap, the erased count would fall below zero, which an unsigned size cannot hold. Equal texts
// give an empty edit at their end.
TEST(ToolkitRules, TheEditBetweenTwoTextsKeepsTheirCommonStartAndEnd) {
    struct Case {
        const char* before;
        const char* after;
        std::size_t at, erased;
        const char* typed;
    } cases[] = {
        {"abc", "abXc", 2, 0, "X"},   {"abc", "ac", 1, 1, ""}, {"abc", "abc", 3, 0, ""},
        {"", "12", 0, 0, "12"},       {"12", "", 0, 2, ""},    {"aa", "aaa", 2, 0, "a"},
        {"abcd", "aXYd", 1, 2, "XY"},
    };
    for (const auto& c : cases) {
        const TextEdit e = edit_between(c.before, c.after);
        EXPECT_EQ(e.at, c.at) << c.before << " -> " << c.after;
        EXPECT_EQ(e.erased, c.erased) << c.before << " -> " << c.after;
        EXPECT_EQ(e.typed, c.typed) << c.before << " -> " << c.after;
        // Applied without limits, the edit gives the new text back.
        EXPECT_EQ(typed_text(c.before, false, 0, e).value_or("refused"), c.after);
    }
}

// The loop relies on the operations being numbered from 0 without gaps and on EraseFontDef being
// the last. An operation added behind it goes unchecked until the bound is moved.
TEST(ToolkitRules, EveryOperationHasOneNameThatFindsItAgain) {
    std::vector<std::string> seen;
    for (int i = 0; i <= static_cast<int>(Operation::EraseFontDef); ++i) {
        const auto op = static_cast<Operation>(i);
        const std::string name(operation_name(op));
        ASSERT_FALSE(name.empty()) << i;
        Operation found;
        // Looking the name up in lower case shows that letter case does not matter. The assertion
        // leaves the test on failure, so the result is read only after it has been set.
        ASSERT_TRUE(operation_named(kv::core::lower_ascii(name), found)) << name;
        EXPECT_EQ(found, op) << name;
        // Two operations sharing a name would make the lookup ambiguous, so each name must be
        // absent from those already seen.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), name), 0) << name;
        seen.push_back(name);
    }
    EXPECT_EQ(operation_name(Operation::SetProperty), "SETPROPERTY");
    EXPECT_EQ(operation_name(Operation::DefineWindow), "_DEFINEWINDOW");
    // Starting from a known operation shows that a failed lookup does not overwrite the caller's
    // variable.
    Operation found = Operation::MsgBox;
    EXPECT_FALSE(operation_named("SETPROPERTIES", found));
    EXPECT_FALSE(operation_named("INIT", found));  // the error system's start-up, not the toolkit's
    EXPECT_EQ(found, Operation::MsgBox);
}

// A headless toolkit with one window "w" holding a text box, a numeric box, a
// button that counts its clicks and two timers that log their ticks.
class Headless : public ::testing::Test {
  protected:
    // Order matters here: a control belongs to the window that is open, so all of them are defined
    // between define_window and end_window. The hook goes in first so that an error raised by a
    // definition is collected too. The window is not activated, yet its timers already run, with
    // the clock at 0.
    void SetUp() override {
        // The logical returned here becomes the result of the call that failed, which the fault
        // test uses to recognise it.
        kv::core::set_error_hook([this](const ErrorRecord& e) {
            errors.push_back(e);
            return Value::logical(false);
        });
        WindowDefinition w;
        w.name = "w";
        w.width = 200, w.height = 100;
        // Closing or releasing the main window ends the program, which the close box test depends
        // on.
        w.main_window = true;
        tk.define_window(w);
        TextBoxDefinition plain;
        plain.name = "plain";
        plain.max_length = 5;
        tk.define_text_box(plain);
        TextBoxDefinition number;
        number.name = "number";
        number.numeric = true;
        tk.define_text_box(number);
        ButtonDefinition b;
        b.name = "b";
        b.click_action = native([this] { ++clicks; });
        tk.define_owner_button(b);
        tk.define_timer(
            TimerDefinition{"fast", 100, native([this] { ticks.push_back("fast@" + now()); })});
        tk.define_timer(
            TimerDefinition{"slow", 250, native([this] { ticks.push_back("slow@" + now()); })});
        tk.end_window();
    }
    // The hook captures this fixture and is held outside it, so it must be removed before the
    // fixture is destroyed.
    void TearDown() override { kv::core::set_error_hook({}); }

    // Wraps a plain function as a callable Value, the form in which actions are handed to the
    // toolkit. The function is captured by copy, so it lives as long as the callable. Arguments
    // are ignored and the result is an empty Value.
    Value native(std::function<void()> f) {
        return kv::core::make_native_callable(
            [f](kv::core::Args) {
                f();
                return Value();
            },
            "TEST", 1);
    }
    // Read while an action runs, this gives the moment of the tick itself and not the end of the
    // advance that caused it.
    std::string now() { return std::to_string(tk.now_ms()); }

    HeadlessToolkit tk;
    std::vector<ErrorRecord> errors;
    // Entries such as "fast@100" in the order they fired, so a single comparison checks both order
    // and time.
    std::vector<std::string> ticks;
    int clicks = 0;
};

// The slow timer is off until 100 and then needs its full 250, so it is due at 350. The single
// advance of 300 must interleave both timers by due time: running one timer to the end before the
// other would put slow@350 after fast@400.
TEST_F(Headless, TimersTickOnTheVirtualClockInTimeOrder) {
    tk.set_property("w", "slow", "Enabled", Value::logical(false));
    tk.advance(99);
    EXPECT_TRUE(ticks.empty());
    tk.advance(1);
    tk.set_property("w", "slow", "Enabled", Value::logical(true));  // due at 350
    tk.advance(300);
    EXPECT_EQ(ticks, (std::vector<std::string>{"fast@100", "fast@200", "fast@300", "slow@350",
                                               "fast@400"}));
    EXPECT_EQ(tk.now_ms(), 400);
}

// Setting the interval or Enabled restarts the period from the present moment, even on a timer
// that is already running.
TEST_F(Headless, ANewIntervalOrAStartBeginsThePeriodAgain) {
    tk.set_property("w", "slow", "Enabled", Value::logical(false));
    tk.advance(50);
    tk.set_property("w", "fast", "Value", Value::integer(30));  // running: due at 80
    EXPECT_EQ(tk.get_property("w", "fast", "Value").as_integer(), 30);
    tk.advance(40);
    // The clock stands at 90 and the timer ticked at 80, so without the restart the next tick
    // would come at 110 instead of 120.
    tk.set_property("w", "fast", "Enabled", Value::logical(true));  // again: due at 120
    tk.advance(40);
    EXPECT_EQ(ticks, (std::vector<std::string>{"fast@80", "fast@120"}));
    tk.set_property("w", "fast", "Value", Value::integer(0));  // shortest period
    tk.advance(30);
    // The clock goes from 130 to 160 and three ticks join the two before. An interval of 0
    // therefore neither stops the timer nor makes it tick without end.
    EXPECT_EQ(ticks.size(), 5u);
    // Stopping a timer is the job of Enabled alone; an interval of 0 leaves it on.
    EXPECT_TRUE(tk.get_property("w", "fast", "Enabled").is_true());
}

TEST_F(Headless, ABoxOpenForAWhileLetsTheTimersTickBehindIt) {
    tk.set_property("w", "slow", "Enabled", Value::logical(false));
    // The answer is No after the box has stood open for 350 ms. The clock moves on inside the
    // call, so the fast timer ticks at 100, 200 and 300 before it returns.
    tk.answer_next(HeadlessAnswer{false, 350});
    EXPECT_FALSE(tk.msg_yes_no("Sure?", "Q", false));
    EXPECT_EQ(ticks.size(), 3u);
    ASSERT_EQ(tk.dialogs().size(), 1u);
    // Both boxes return No, so this flag is the only way to tell a scripted No from the default
    // one.
    EXPECT_TRUE(tk.dialogs()[0].answered);
    EXPECT_EQ(tk.dialogs()[0].kind, "MSGYESNO");
    // A box nobody scripted an answer for is recorded as such and says No.
    EXPECT_FALSE(tk.msg_yes_no("Again?", "Q", false));
    EXPECT_FALSE(tk.dialogs()[1].answered);
}

// Value has a type that depends on the control. A numeric box takes and returns a number, with
// -2.7 stored as "-2" and read back as -2, while a plain box deals in text and cuts it to its
// limit.
TEST_F(Headless, PropertiesFollowTheKindOfControl) {
    tk.set_property("w", "plain", "Value", Value::text("abcdefgh"));
    EXPECT_EQ(tk.text("w", "plain"), "abcde");  // at most 5 characters
    tk.set_property("w", "number", "Value", Value::decimal(-2.7));
    EXPECT_EQ(tk.text("w", "number"), "-2");
    EXPECT_EQ(tk.get_property("w", "number", "Value").as_integer(), -2);
    EXPECT_EQ(tk.get_property("w", "plain", "value").as_text(), "abcde");  // any letter case
    tk.set_property("w", "plain", "Enabled", Value::logical(false));
    EXPECT_FALSE(tk.get_property("w", "plain", "Enabled").is_true());
    EXPECT_TRUE(errors.empty());
}

// Each wrong call must report exactly one error, whose operation text says where it went wrong. A
// missing window is named alone, a missing control or method together with its window, and a
// property as control.property. A wrong value adds the kind expected and the kind given.
TEST_F(Headless, WrongNamesAndValuesAreReportedAndChangeNothing) {
    struct Case {
        const char* what;
        std::function<void()> call;
        int subcode;
        const char* operation;
    } cases[] = {
        {"unknown window", [&] { tk.get_property("x", "plain", "Value"); }, subcode::NoWindow,
         "GETPROPERTY x"},
        {"unknown control", [&] { tk.set_property("w", "nope", "Value", Value::text("")); },
         subcode::NoControl, "SETPROPERTY w.nope"},
        {"unknown property", [&] { tk.get_property("w", "plain", "Colour"); }, subcode::NoProperty,
         "GETPROPERTY plain.Colour"},
        {"text into a numeric box",
         [&] { tk.set_property("w", "number", "Value", Value::text("12")); }, subcode::WrongValue,
         "SETPROPERTY number.Value expects a number, not a text"},
        {"number into a plain box",
         [&] { tk.set_property("w", "plain", "Value", Value::integer(1)); }, subcode::WrongValue,
         "SETPROPERTY plain.Value expects a text, not a number"},
        {"Enabled not logical", [&] { tk.set_property("w", "fast", "Enabled", Value::integer(1)); },
         subcode::WrongValue, "SETPROPERTY fast.Enabled expects a logical, not a number"},
        {"unknown method", [&] { tk.do_method("w", "Explode"); }, subcode::NoMethod,
         "DOMETHOD w.Explode"},
        {"control outside a window",
         [&] {
             // The fixture has already closed its window with end_window, so there is none open
             // for this label to go into.
             LabelDefinition l;
             l.name = "l";
             tk.define_label(l);
         },
         subcode::OutsideWindow, "_DEFINELABEL"},
        {"window defined twice",
         [&] {
             WindowDefinition w;
             // The capital letter is deliberate: window names are compared without regard to case,
             // so this clashes with "w".
             w.name = "W";
             tk.define_window(w);
         },
         subcode::AlreadyDefined, "_DEFINEWINDOW W"},
    };
    for (const auto& c : cases) {
        // Emptying the list first ties the count of one to this case alone.
        errors.clear();
        c.call();
        ASSERT_EQ(errors.size(), 1u) << c.what;
        EXPECT_EQ(errors[0].subsystem, subcode::kSubsystem) << c.what;
        EXPECT_EQ(errors[0].subcode, c.subcode) << c.what;
        EXPECT_EQ(errors[0].operation, c.operation) << c.what;
    }
    // The refused writes left no trace: the numeric box is still empty, the timer still runs and
    // there is still a single window.
    EXPECT_EQ(tk.text("w", "number"), "");
    EXPECT_TRUE(tk.get_property("w", "fast", "Enabled").is_true());
    EXPECT_EQ(tk.windows().size(), 1u);
}

// These calls act as the user and return whether the action was possible. A refusal here is an
// answer and not an error, unlike a wrong name in a program's own call.
TEST_F(Headless, TheUserCanOnlyDoWhatTheWindowAllows) {
    tk.activate_window({"w"}, true);
    EXPECT_TRUE(tk.click("w", "b"));
    EXPECT_FALSE(tk.click("w", "plain"));  // not a button
    tk.set_property("w", "b", "Enabled", Value::logical(false));
    EXPECT_FALSE(tk.click("w", "b"));
    EXPECT_EQ(clicks, 1);

    // One wrong character refuses the whole input, so "12" is not kept. Typing that is merely too
    // long, as in the plain box below, is accepted and cut.
    EXPECT_FALSE(tk.type("w", "number", "12a"));  // a numeric box takes digits
    EXPECT_TRUE(tk.type("w", "number", "-12"));
    EXPECT_TRUE(tk.type("w", "plain", "123456789"));
    EXPECT_EQ(tk.text("w", "plain"), "12345");
    tk.set_property("w", "plain", "Enabled", Value::logical(false));
    EXPECT_FALSE(tk.type("w", "plain", "x"));

    EXPECT_TRUE(tk.close_window("w"));  // the title-bar close box of the main window
    EXPECT_TRUE(tk.ended());
    EXPECT_EQ(tk.exit_code(), 0);
    // The button is enabled again so that the next refusal can only come from the program having
    // ended, not from the button being off.
    tk.set_property("w", "b", "Enabled", Value::logical(true));
    EXPECT_FALSE(tk.click("w", "b"));  // nothing reaches a program that has ended
    // The clock has not moved before this point, so any tick in the list would have come from a
    // timer outliving the program.
    tk.advance(1000);
    EXPECT_TRUE(ticks.empty());
    EXPECT_EQ(clicks, 1);
}

// A fault applies to calls that match the fields it fills in; fields left empty match anything.
// The first names no property and the second no window, and the operation may be written in any
// letter case. One raises an error through the hook, the other hands back a value in place of the
// real one.
TEST_F(Headless, InjectedFaultsRaiseOnceOrReplaceTheResult) {
    ErrorRecord failure;
    failure.gencode = kv::core::gencode::Read;
    failure.subcode = 77;
    failure.description = "Read error";
    HeadlessFault raised;
    raised.operation = "GETPROPERTY", raised.window = "w", raised.control = "number";
    raised.error = failure;
    tk.inject_fault(raised);
    HeadlessFault replaced;
    replaced.operation = "getproperty", replaced.control = "plain", replaced.property = "Value";
    replaced.replace_result = true;
    replaced.result = Value::integer(42);
    // Without a count a fault is used up by one call, as the first one shows. This one lasts for
    // two.
    replaced.times = 2;
    tk.inject_fault(replaced);

    EXPECT_TRUE(tk.get_property("w", "number", "Value").is_logical());  // the hook's value
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].subcode, 77);
    // With the fault spent, the call reaches the real box, which is empty and therefore reads as
    // 0.
    EXPECT_EQ(tk.get_property("w", "number", "Value").as_integer(), 0);  // once only
    EXPECT_EQ(tk.get_property("w", "plain", "Value").as_integer(), 42);
    EXPECT_EQ(tk.get_property("w", "plain", "Value").as_integer(), 42);
    // The third read is a text again, the plain box's own value, so both replacements are used up.
    EXPECT_TRUE(tk.get_property("w", "plain", "Value").is_text());
    // Still only the raised error: replacing a result reports nothing to the hook.
    EXPECT_EQ(errors.size(), 1u);
}

// A fault with a misspelt operation would never match a call, and a test relying on it could pass
// without testing anything. It is refused when injected, and the toolkit carries on as before.
TEST_F(Headless, AFaultForAnOperationThatDoesNotExistIsRefused) {
    HeadlessFault typo;
    typo.operation = "GETPROPERTIES";
    EXPECT_THROW(tk.inject_fault(typo), std::invalid_argument);
    EXPECT_TRUE(tk.get_property("w", "fast", "Enabled").is_true());
    EXPECT_TRUE(errors.empty());
}

// Every operation reaches the one hook with the names it acts on, and a
// value from the hook takes the call over.
class Watching : public HeadlessToolkit {
  public:
    // One entry for each call, as the operation name followed by window|control|property, with
    // unused places left empty.
    std::vector<std::string> calls;
    // While this is empty the operation runs as usual. Once set, it is the result of every later
    // call and the operation itself is skipped.
    std::optional<Value> answer;

  protected:
    // The names are copied into a string of their own, since the list is read long after the call
    // has returned.
    std::optional<Value> intercept(const OperationCall& call) override {
        calls.push_back(std::string(operation_name(call.operation)) + " " +
                        std::string(call.window) + "|" + std::string(call.control) + "|" +
                        std::string(call.property));
        return answer;
    }
};

// A definition with a name and nothing else.
template <class Definition>
Definition named(const char* name) {
    Definition d;
    d.name = name;
    return d;
}

// The names fall into three places. Definitions carry the name of the open window, although the
// caller does not pass it. Menu entries, hot keys and fonts put their name in the control place,
// and DOMETHOD puts its method in the property place. Dialogs have no names at all. A new
// operation needs a call here and a line in the expected list.
TEST(ToolkitHook, EveryOperationPassesThroughTheHookWithItsNames) {
    Watching tk;
    tk.define_window(named<WindowDefinition>("w"));
    tk.define_text_box(named<TextBoxDefinition>("t"));
    tk.define_owner_button(named<ButtonDefinition>("b"));
    tk.define_label(named<LabelDefinition>("l"));
    tk.define_timer(TimerDefinition{"tick", 100, Value()});
    tk.define_main_menu();
    tk.define_menu_popup("File");
    tk.define_menu_item("Exit", Value());
    // Calls nest: items go into the open popup, the popup closes before the menu, and the menu
    // before the window.
    tk.end_menu_popup();
    tk.end_menu();
    tk.end_window();
    tk.is_window_defined("w");
    tk.activate_window({"w"}, true);
    tk.do_method("w", "Center");
    tk.set_property("w", "t", "Value", Value::text("x"));
    tk.get_property("w", "t", "Enabled");
    tk.msg_box("text", "title");
    tk.msg_yes_no("text", "title", false);
    tk.msg_stop("text", "title", false);
    tk.shell_about("title", "text");
    tk.process_messages();
    const RegistryEntry key{std::string(kind::HotKey), "k", 65, 2};
    tk.release_hot_key(key);
    tk.erase_font_def(RegistryEntry{std::string(kind::Font), "f"});
    EXPECT_EQ(tk.calls, (std::vector<std::string>{
                            "_DEFINEWINDOW w||",
                            "_DEFINETEXTBOX w|t|",
                            "_DEFINEOWNERBUTTON w|b|",
                            "_DEFINELABEL w|l|",
                            "_DEFINETIMER w|tick|",
                            "_DEFINEMAINMENU w||",
                            "_DEFINEMENUPOPUP w|File|",
                            "_DEFINEMENUITEM w|Exit|",
                            "_ENDMENUPOPUP w||",
                            "_ENDMENU w||",
                            "_ENDWINDOW w||",
                            "_ISWINDOWDEFINED w||",
                            "_ACTIVATEWINDOW w||",
                            "DOMETHOD w||Center",
                            "SETPROPERTY w|t|Value",
                            "GETPROPERTY w|t|Enabled",
                            "MSGBOX ||",
                            "MSGYESNO ||",
                            "MSGSTOP ||",
                            "SHELLABOUT ||",
                            "PROCESSMESSAGES ||",
                            "RELEASEHOTKEY |k|",
                            "_ERASEFONTDEF |f|",
                        }));
    EXPECT_EQ(tk.control("w", "t")->text, "x");  // nothing taken over: they all ran
    EXPECT_TRUE(tk.windows()[0].centred);
    // The message box, the question, the stop box and the about box each leave one record.
    EXPECT_EQ(tk.dialogs().size(), 4u);
}

TEST(ToolkitHook, AValueFromTheHookTakesTheCallOver) {
    Watching tk;
    WindowDefinition w = named<WindowDefinition>("w");
    w.main_window = true;
    tk.define_window(w);
    tk.define_text_box(named<TextBoxDefinition>("t"));
    tk.end_window();
    // Set only now, because an answer given earlier would have taken over the definitions too and
    // left no window to test.
    tk.answer = Value::logical(true);
    tk.set_property("w", "t", "Value", Value::text("x"));
    // The control is looked at directly, since GETPROPERTY would return the hook's answer and
    // prove nothing about the box.
    EXPECT_EQ(tk.control("w", "t")->text, "");
    EXPECT_TRUE(tk.is_window_defined("nowhere"));
    EXPECT_TRUE(tk.msg_yes_no("Sure?", "Q", false));
    EXPECT_TRUE(tk.get_property("w", "t", "Value").is_true());
    // Releasing the main window would normally end the program, so the two checks that follow show
    // that the method did not run.
    tk.do_method("w", "Release");
    EXPECT_FALSE(tk.ended());
    EXPECT_FALSE(tk.windows()[0].released);
    EXPECT_TRUE(tk.dialogs().empty());
}

// The operations as routines, from evaluated text, on the installed toolkit.
class ToolkitRoutines : public ::testing::Test {
  protected:
    // The plain pointer is taken before the move, because set_toolkit receives ownership. A test
    // that installs another toolkit, or none, must not use that pointer afterwards.
    void SetUp() override {
        kv::install_routines();
        kv::errors::install();
        register_toolkit_routines();
        auto t = std::make_unique<HeadlessToolkit>();
        tk = t.get();
        set_toolkit(std::move(t));
        kv::core::set_error_hook([this](const ErrorRecord& e) {
            errors.push_back(e);
            return Value();
        });
    }
    // The hook and the installed toolkit are shared by the whole process, so both are cleared to
    // keep one test from reaching into the next.
    void TearDown() override {
        kv::core::set_error_hook({});
        set_toolkit(nullptr);
    }
    Value eval(const char* text) { return kv::core::eval_text(text); }

    HeadlessToolkit* tk = nullptr;
    std::vector<ErrorRecord> errors;
};

// The statements depend on their order just as the direct calls do. The window's init action sets
// box n, which is defined only afterwards, so it has to wait until the controls exist. Differing
// neighbours, such as the colour {1, 2, 3} and mixed style flags, would reveal arguments read from
// the wrong position.
TEST_F(ToolkitRoutines, AWindowDefinedFromEvaluatedTextWorksLikeOneFromCode) {
    for (const char* statement : {
             "_DEFINEWINDOW('w', 'Title', 10, 20, 300, 200, {.T., .F., .F., .T., .T.}, "
             "{|| SETPROPERTY('w', 'n', 'Value', 5)}, {1, 2, 3}, .T., 'ICON')",
             "_DEFINETEXTBOX('n', 1, 2, 30, 40, 'Arial', 9, .T., {255, 255, 255}, {0, 0, 0}, 255)",
             "_DEFINEOWNERBUTTON('b', 5, 6, 'Go', {|| MSGBOX('clicked', 'Hi')}, 70, 30, 'Arial', "
             "9)",
             "_DEFINELABEL('l', 7, 8, 'From', 40, 20, 'Arial', 9, .T., {236, 233, 216}, {0, 0, 0})",
             "_DEFINETIMER('t', 500, NIL)",
             "_DEFINEMAINMENU()",
             "_DEFINEMENUPOPUP('File')",
             "_DEFINEMENUITEM('Exit', {|| DOMETHOD('w', 'Release')})",
             "_ENDMENUPOPUP()",
             "_ENDMENU()",
             "_ENDWINDOW()",
             "_ACTIVATEWINDOW({'w'}, .T.)",
         })
        eval(statement);
    // The message reads the first error, which exists whenever this check fails, as the streamed
    // part is evaluated only then.
    ASSERT_TRUE(errors.empty()) << errors[0].operation;

    EXPECT_TRUE(eval("_ISWINDOWDEFINED('W')").is_true());
    EXPECT_FALSE(eval("_ISWINDOWDEFINED('other')").is_true());
    const Window& w = tk->windows().at(0);
    EXPECT_EQ(w.def.title, "Title");
    EXPECT_FALSE(w.def.style.maximize_box);
    EXPECT_TRUE(w.def.style.minimize_box);
    EXPECT_EQ(w.def.background.blue, 3);
    EXPECT_EQ(w.def.icon, "ICON");
    EXPECT_TRUE(w.shown);
    EXPECT_EQ(eval("GETPROPERTY('w', 'n', 'Value')").as_integer(), 5);  // the init action ran
    Control* n = tk->control("w", "n");
    EXPECT_TRUE(n->numeric);
    EXPECT_EQ(n->max_length, 255);
    EXPECT_EQ(n->font.name, "Arial");
    EXPECT_EQ(eval("GETPROPERTY('w', 'l', 'Value')").as_text(), "From");
    // A timer's Value is its interval, and a timer without an action is accepted.
    EXPECT_EQ(eval("GETPROPERTY('w', 't', 'Value')").as_integer(), 500);

    // The click runs the code block written in the statement, and its MSGBOX shows up as a
    // recorded dialog.
    EXPECT_TRUE(tk->click("w", "b"));
    ASSERT_EQ(tk->dialogs().size(), 1u);
    EXPECT_EQ(tk->dialogs()[0].title, "Hi");
    // Menu captions are matched in any letter case. The chosen item releases the main window, so
    // the program ends.
    EXPECT_TRUE(tk->choose_menu("w", "file", "exit"));
    EXPECT_TRUE(tk->ended());

    // The registry of controls names every window and control by its kind.
    std::vector<std::string> kinds;
    // Entries come in the order of definition. Menus are not among them, and the release of the
    // window has not removed the others.
    for (const auto& e : tk->registry()) kinds.push_back(e.kind + " " + e.name);
    EXPECT_EQ(kinds, (std::vector<std::string>{"WINDOW w", "TEXTBOX n", "BUTTON b", "LABEL l",
                                               "TIMER t"}));
}

TEST_F(ToolkitRoutines, DialogsAnswerThroughTheRoutines) {
    // One answer is scripted for two questions, so the second falls back to No. It also leaves out
    // the last argument, which is optional.
    tk->answer_next(HeadlessAnswer{true});
    EXPECT_TRUE(eval("MSGYESNO('Are You Sure', 'Close Application', .F.)").is_true());
    EXPECT_FALSE(eval("MSGYESNO('Again', 'Close Application')").is_true());
    eval("MSGSTOP('Broken', 'Runtime Error', .F.)");
    eval("SHELLABOUT('About', 'Text')");
    ASSERT_EQ(tk->dialogs().size(), 4u);
    EXPECT_EQ(tk->dialogs()[2].kind, "MSGSTOP");
    // SHELLABOUT takes its title first and its text second, the reverse of the message boxes.
    EXPECT_EQ(tk->dialogs()[3].title, "About");
    EXPECT_EQ(tk->dialogs()[3].text, "Text");
    eval("_SETERRORLOGFILE('elsewhere.htm')");
    EXPECT_EQ(kv::errors::error_log().file_name, "elsewhere.htm");
    // The file name is changed first to show that INIT sets it back to the log in the program's
    // directory, besides turning logging on.
    eval("INIT()");
    EXPECT_TRUE(kv::errors::error_log().logging);
    EXPECT_EQ(kv::errors::error_log().file_name, kv::errors::program_directory() + "/ErrorLog.htm");
    EXPECT_TRUE(errors.empty());
}

// Calls from evaluated text must fail with an ordinary error record when no toolkit is installed.
// The arguments are all well formed, so the missing toolkit is the only thing to report. The next
// test covers every operation by direct call.
TEST_F(ToolkitRoutines, WithNoBackendInstalledEveryOperationIsAnErrorNamingIt) {
    set_toolkit(nullptr);
    EXPECT_FALSE(toolkit_installed());
    const struct {
        const char* text;
        const char* operation;
    } cases[] = {
        {"MSGBOX('text', 'title')", "MSGBOX"},
        {"_DEFINEWINDOW('w', 'T', 1, 2, 3, 4)", "_DEFINEWINDOW"},
        {"GETPROPERTY('w', 'c', 'Value')", "GETPROPERTY"},
        {"_ISWINDOWDEFINED('w')", "_ISWINDOWDEFINED"},
        {"DOMETHOD('w', 'Release')", "DOMETHOD"},
        {"PROCESSMESSAGES()", "PROCESSMESSAGES"},
    };
    for (const auto& c : cases) {
        errors.clear();
        eval(c.text);
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(errors[0].subcode, subcode::NoToolkit) << c.text;
        EXPECT_EQ(errors[0].description, "No window toolkit installed") << c.text;
        EXPECT_EQ(errors[0].operation, c.operation);
    }
}

TEST_F(ToolkitRoutines, WithNoBackendEachOperationNamesItselfAndChangesNothing) {
    set_toolkit(nullptr);
    // With none installed this still yields a usable object, so callers need no null check; its
    // operations report the missing toolkit instead.
    Toolkit& none = toolkit();
    // Each operation is paired with the call that should report it. The list is kept by hand, so a
    // new operation needs a row here.
    const struct {
        Operation op;
        std::function<void()> call;
    } cases[] = {
        {Operation::IsWindowDefined, [&] { none.is_window_defined("w"); }},
        {Operation::DefineWindow, [&] { none.define_window(WindowDefinition{}); }},
        {Operation::EndWindow, [&] { none.end_window(); }},
        {Operation::DefineTextBox, [&] { none.define_text_box(TextBoxDefinition{}); }},
        {Operation::DefineOwnerButton, [&] { none.define_owner_button(ButtonDefinition{}); }},
        {Operation::DefineLabel, [&] { none.define_label(LabelDefinition{}); }},
        {Operation::DefineTimer, [&] { none.define_timer(TimerDefinition{}); }},
        {Operation::DefineMainMenu, [&] { none.define_main_menu(); }},
        {Operation::DefineMenuPopup, [&] { none.define_menu_popup("File"); }},
        {Operation::DefineMenuItem, [&] { none.define_menu_item("Exit", Value()); }},
        {Operation::EndMenuPopup, [&] { none.end_menu_popup(); }},
        {Operation::EndMenu, [&] { none.end_menu(); }},
        {Operation::ActivateWindow, [&] { none.activate_window({"w"}, false); }},
        {Operation::DoMethod, [&] { none.do_method("w", "Release"); }},
        {Operation::SetProperty, [&] { none.set_property("w", "c", "Value", Value()); }},
        {Operation::GetProperty, [&] { none.get_property("w", "c", "Value"); }},
        {Operation::MsgBox, [&] { none.msg_box("t", "T"); }},
        {Operation::MsgYesNo, [&] { none.msg_yes_no("t", "T", false); }},
        {Operation::MsgStop, [&] { none.msg_stop("t", "T", false); }},
        {Operation::ShellAbout, [&] { none.shell_about("T", "t"); }},
        {Operation::ProcessMessages, [&] { none.process_messages(); }},
        {Operation::ReleaseHotKey, [&] { none.release_hot_key(RegistryEntry{}); }},
        {Operation::EraseFontDef, [&] { none.erase_font_def(RegistryEntry{}); }},
    };
    for (const auto& c : cases) {
        errors.clear();
        c.call();
        // Exactly one error, even for calls that would otherwise be wrong in themselves, such as
        // ending a menu that was never begun or defining a control outside a window.
        ASSERT_EQ(errors.size(), 1u) << operation_name(c.op);
        EXPECT_EQ(errors[0].subcode, subcode::NoToolkit);
        EXPECT_EQ(errors[0].operation, operation_name(c.op));
    }
    EXPECT_TRUE(none.windows().empty());
    EXPECT_TRUE(none.registry().empty());
}

// The message gives the operation, what it expects, the argument's position counted from 1 with
// its name, and the kind it received. A list with wrong contents is still described only as a
// list: {255, 255} is one colour part short, 256 is above the range, and {'w', 2} holds a number
// among the names.
TEST_F(ToolkitRoutines, ArgumentsOfTheWrongKindNameTheOperationAndTheArgument) {
    struct Case {
        const char* text;
        const char* operation;
    } cases[] = {
        {"_DEFINEWINDOW('w', 'T', '10', 10, 264, 288)",
         "_DEFINEWINDOW expects a number as argument 3 (column), not a text"},
        {"_DEFINEWINDOW('w', 'T', 10, 10, 264, 288, {.T.})",
         "_DEFINEWINDOW expects a list of five logicals as argument 7 (style), not a list"},
        {"_DEFINEWINDOW(1)", "_DEFINEWINDOW expects a text as argument 1 (name), not a number"},
        {"_DEFINETEXTBOX('t', 1, 2, 3, 4, 'Arial', 9, .F., {255, 255})",
         "_DEFINETEXTBOX expects a colour {red, green, blue} of 0 to 255 as argument 9 (back "
         "colour), not a list"},
        {"_DEFINELABEL('l', 1, 2, 'x', 4, 5, 'Arial', 9, .T., {0, 0, 256})",
         "_DEFINELABEL expects a colour {red, green, blue} of 0 to 255 as argument 10 (back "
         "colour), not a list"},
        {"_DEFINETIMER('t', 500, 'COUNT()')",
         "_DEFINETIMER expects a callable as argument 3 (action), not a text"},
        {"_ACTIVATEWINDOW({'w', 2})",
         "_ACTIVATEWINDOW expects a window name or a list of them as argument 1 (windows), not a "
         "list"},
        {"SETPROPERTY('w', NIL, 'Value', 1)",
         "SETPROPERTY expects a text as argument 2 (control), not nothing"},
        {"MSGYESNO('q', 't', 'no')",
         "MSGYESNO expects a logical as argument 3 (system modal), not a text"},
    };
    for (const auto& c : cases) {
        errors.clear();
        eval(c.text);
        // One error per call, even for _DEFINEWINDOW(1), where the arguments after the first are
        // missing as well.
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(errors[0].subcode, subcode::WrongArgument) << c.text;
        EXPECT_EQ(errors[0].operation, c.operation);
    }
    // Arguments are checked before the toolkit is called, so none of the refused statements left a
    // window or a dialog behind.
    EXPECT_TRUE(tk->windows().empty());
    EXPECT_TRUE(tk->dialogs().empty());
}

}  // namespace
