// The evaluator: runtime errors as records (never a crash), the parse
// cache, frames of routines and callables.
#include "kvlib/core/eval.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kvlib/core/frames.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/text.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::core {
namespace {

using EvalTest = testing::RuntimeTest;

TEST_F(EvalTest, RuntimeErrorsReachTheHookWithARecordNamingTheCause) {
    struct Case {
        const char* text;
        int gencode;
        const char* message;  // the one-line message
    } cases[] = {
        {"NO_SUCH_VARIABLE", gencode::NoVariable,
         "Error BASE/1003  Variable does not exist: NO_SUCH_VARIABLE"},
        {"NO_SUCH_ROUTINE(1)", gencode::NoRoutine,
         "Error BASE/1001  Undefined function: NO_SUCH_ROUTINE"},
        // A name near registered ones suggests the nearest of them.
        {"prnt(1)", gencode::NoRoutine,
         "Error BASE/1001  Undefined function: PRNT (did you mean PRINT?)"},
        {"XTRIM('a')", gencode::NoRoutine,
         "Error BASE/1001  Undefined function: XTRIM (did you mean LTRIM, RTRIM or TRIM?)"},
        {"PRI()", gencode::NoRoutine, "Error BASE/1001  Undefined function: PRI"},
        // An evaluated text compares: no hint of an assignment.
        {"NO_SUCH_VARIABLE = 5", gencode::NoVariable,
         "Error BASE/1003  Variable does not exist: NO_SUCH_VARIABLE"},
        {"1e309", gencode::Syntax,
         "Error BASE/1449  Syntax error: column 1: the number 1e309 is too large for a decimal "
         "in: 1e309"},
        {"{1, 2}[3]", gencode::Bound,
         "Error BASE/1132  Bound error: list position 3 outside a list of 2"},
        {"{1, 2}[0]", gencode::Bound,
         "Error BASE/1132  Bound error: list position 0 outside a list of 2"},
        {"{1}[1.5]", gencode::Argument,
         "Error BASE/1069  Argument error: list position 1.5 is not a whole number"},
        {"'abc'[1]", gencode::Argument,
         "Error BASE/1068  Argument error: [] on a text, not a list"},
        {"1 + 'a'", gencode::Argument, "Error BASE/1074  Argument error: + (number and text)"},
        {"'a' < 1", gencode::Argument, "Error BASE/1082  Argument error: < (text and number)"},
        {".NOT. 1", gencode::Argument, "Error BASE/1073  Argument error: .NOT. (number)"},
        // % has a number of its own, apart from the logical operators' 1078.
        {"1 % 'a'", gencode::Argument, "Error BASE/1086  Argument error: % (number and text)"},
        {"1 .AND. .T.", gencode::Argument, "Error BASE/1078  Argument error: .AND. (number)"},
        {"EVAL(5)", gencode::NotCallable,
         "Error BASE/1004  Argument error: call of a number, not a callable"},
        {"UPPER(1)", gencode::Argument,
         "Error BASE/1099  Argument error: UPPER expects a text as argument 1, not a number"},
        {"REPLICATE('ab', 9000000000000000000)", gencode::Memory,
         "Error BASE/1101  Result too large: REPLICATE would be longer than 64 MiB"},
        {"SPACE(40000000) + SPACE(40000000)", gencode::Memory,
         "Error BASE/1101  Result too large: + (text and text) would be longer than 64 MiB"},
        {"PADL(1, 10000000000)", gencode::Memory,
         "Error BASE/1101  Result too large: PADL would be longer than 64 MiB"},
        {"DATE('4294967297-01-01')", gencode::Argument,
         "Error BASE/1099  Argument error: DATE expects a day of the calendar as YYYY-MM-DD, not "
         "\"4294967297-01-01\""},
        {"DATE('-1-01-01')", gencode::Argument,
         "Error BASE/1099  Argument error: DATE expects a day of the calendar as YYYY-MM-DD, not "
         "\"-1-01-01\""},
        {"DATE('1970-01-01') + 2147483000", gencode::Argument,
         "Error BASE/1074  Argument error: + (date and number): not a day of the calendar"},
        {"DATE('9999-12-31') + 1", gencode::Argument,
         "Error BASE/1074  Argument error: + (date and number): not a day of the calendar"},
        {"DATE('0000-01-01') - 1", gencode::Argument,
         "Error BASE/1075  Argument error: - (date and number): not a day of the calendar"},
        {"DATE('2023-02-29')", gencode::Argument,
         "Error BASE/1099  Argument error: DATE expects a day of the calendar as YYYY-MM-DD, not "
         "\"2023-02-29\""},
        {"DATE('2147483647-01-01')", gencode::Argument,
         "Error BASE/1099  Argument error: DATE expects a day of the calendar as YYYY-MM-DD, not "
         "\"2147483647-01-01\""},
        {"DATE('2012-01-01') + BIG", gencode::Argument,
         "Error BASE/1074  Argument error: + (date and number): not a day of the calendar"},
        {"DATE('2012-01-01') - BIG", gencode::Argument,
         "Error BASE/1075  Argument error: - (date and number): not a day of the calendar"},
        {"1 +", gencode::Syntax,
         "Error BASE/1449  Syntax error: column 4: unexpected end of text in: 1 +"},
        {"f(1,)", gencode::Syntax,
         "Error BASE/1449  Syntax error: column 5: unexpected ')' in: f(1,)"},
        {"1 <> <> 2", gencode::Syntax,
         "Error BASE/1449  Syntax error: column 6: unexpected '<>' in: 1 <> <> 2"},
        {"1 .and.", gencode::Syntax,
         "Error BASE/1449  Syntax error: column 8: unexpected end of text in: 1 .and."},
        {"(1 .T.)", gencode::Syntax,
         "Error BASE/1449  Syntax error: column 4: expected ')', found '.T.' in: (1 .T.)"},
        {"\"open", gencode::Syntax,
         "Error BASE/1449  Syntax error: column 1: a text literal is not closed in: \"open"},
        {"1 := 2", gencode::Syntax,
         "Error BASE/1449  Syntax error: column 1: the left side of := must be a variable or a "
         "list "
         "element in: 1 := 2"},
    };
    set_global("BIG", Value::decimal(1e300));
    for (const auto& c : cases) {
        errors.clear();
        eval_text(c.text);
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(errors[0].gencode, c.gencode) << c.text;
        EXPECT_EQ(error_message(errors[0]), c.message) << c.text;
    }
}

// Counts and positions far beyond any text are taken as the largest ones,
// never converted out of range.
TEST_F(EvalTest, TextBuiltinsTakeHugeCountsAndPositions) {
    set_global("BIG", Value::decimal(1e300));
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"SUBSTR('abc', BIG)", "\"\""},     {"SUBSTR('abc', 2, BIG)", "\"bc\""},
        {"SUBSTR('abc', -BIG)", "\"abc\""}, {"LEFT('abc', BIG)", "\"abc\""},
        {"RIGHT('abc', BIG)", "\"abc\""},   {"RIGHT('abc', -BIG)", "\"\""},
        {"PADR('abc', -BIG)", "\"\""},      {"ROUND(2.5, BIG)", "2.5"},
        {"REPLICATE('', BIG)", "\"\""},     {"REPLICATE('ab', 2.9)", "\"abab\""},
    };
    for (const auto& c : cases) EXPECT_EQ(show_value(eval_text(c.text)), c.shown) << c.text;
    EXPECT_TRUE(errors.empty());
}

TEST_F(EvalTest, TheHookValueIsTheResultOfTheFailedOperation) {
    set_error_hook([](const ErrorRecord&) { return Value::text("stand-in"); });
    EXPECT_EQ(show_value(eval_text("{MISSING, 1 + 'a', {}[1]}")),
              "{\"stand-in\", \"stand-in\", \"stand-in\"}");
    EXPECT_EQ(show_value(eval_text("1 +")), "\"stand-in\"");
}

TEST_F(EvalTest, DivisionByZeroYieldsZeroAndGoesOn) {
    EXPECT_EQ(show_value(eval_text("{1 / 0, 5 % 0, 2.5 / 0, 1 + 1}")), "{0, 0, 0, 2}");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].gencode, gencode::ZeroDivisor);
    EXPECT_TRUE(errors[0].candefault);
}

TEST_F(EvalTest, AnErrorContextNamesWhatWasGoingOnInnermostFirst) {
    {
        ErrorContext outer("the outer work");
        eval_text("1 / 0");
        {
            ErrorContext inner("the inner work");
            eval_text("MISSING");
            EXPECT_EQ(inner.raised(), 1u);
        }
        EXPECT_EQ(outer.raised(), 1u);  // the division by zero is passed over
    }
    eval_text("MISSING");
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].context, "the outer work");
    EXPECT_EQ(error_message(errors[1]),
              "Error BASE/1003  Variable does not exist: MISSING, in the inner work, in the "
              "outer work");
    EXPECT_EQ(error_message(errors[2]), "Error BASE/1003  Variable does not exist: MISSING");
}

TEST_F(EvalTest, TextsThatDoNotParseNeverCrash) {
    const char* texts[] = {"",     "(",   ")",   "{",    "}",      "{|",   "{|a",
                           "{|a|", "[1]", "a[",  "a[1",  ".",      ".X.",  ".T",
                           "'",    "f(",  "f(1", "f(,)", "x :=",   ":=",   "1 2",
                           "a b",  "#",   "!",   "*1",   "{1,,2}", "((((", "a := := b"};
    for (const char* t : texts) {
        errors.clear();
        eval_text(t);
        ASSERT_EQ(errors.size(), 1u) << "text: " << t;
        EXPECT_EQ(errors[0].gencode, gencode::Syntax) << "text: " << t;
    }
    std::mt19937 rng(7);
    const std::string alphabet = "()[]{}|,.:=!#<>+-*/%'\"aZ_09 TFNOR";
    for (int i = 0; i < 2000; ++i) {
        std::string t;
        for (int n = rng() % 12; n > 0; --n) t += alphabet[rng() % alphabet.size()];
        eval_text(t);  // any outcome but a crash is fine
    }
}

TEST_F(EvalTest, DeepNestingIsRefusedNotOverflowed) {
    std::string deep(100000, '(');
    eval_text(deep);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().gencode, gencode::Syntax);
    EXPECT_NE(errors.back().operation.find("nested too deeply"), std::string::npos);
}

// With a hook that returns, a routine that calls itself still stops at the
// stack's reserve (or the call depth), each level with its brackets.
TEST_F(EvalTest, DeepCallsEndInTheNestingErrorWithAReturningHook) {
    eval_text("ROUTINE('F', {|n| .NOT. .NOT. ((((((((F(n + 1)))))))))})");
    errors.clear();
    eval_text("F(1)");
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(error_message(errors[0]), "Error BASE/1005  Routine calls nested too deeply: F");
    EXPECT_TRUE(call_chain().empty());
}

// A harness's budget of steps stops every loop, an empty one too.
TEST_F(EvalTest, TheEvaluationBudgetStopsLoopsAndCalls) {
    const char* loops[] = {
        "FOR('I', 1, 9000000000000000000, {|| })",
        "FOR('I', 0.5, 1e300, {|| 1})",
        "WHILE({|| .T.}, {|| })",
        "(ROUTINE('G', {|| G(), G()}), G())",
    };
    for (const char* text : loops) {
        SCOPED_TRACE(text);
        errors.clear();
        set_evaluation_budget(10000);
        eval_text(text);
        EXPECT_TRUE(evaluation_budget_spent());
        // Every step past the bound is an error; a loop stops without one.
        eval_text("1");
        set_evaluation_budget(0);
        EXPECT_FALSE(evaluation_budget_spent());
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(error_message(errors.back()),
                  "Error BASE/1007  Evaluation budget spent: the harness's bound on evaluation "
                  "steps");
    }
    EXPECT_EQ(eval_text("1 + 1").as_integer(), 2);
}

// A long chain of operators builds a tree as deep as the chain is long, and
// running or freeing it recurses that deep: a text from outside must not
// exhaust the stack that way either.
TEST_F(EvalTest, LongOperatorChainsAreRefusedNotOverflowed) {
    set_global("L", Value::list({Value::integer(1)}));
    struct Case {
        const char* first;
        const char* each;  // appended again and again
    } cases[] = {
        {"1", " + 1"},        {"2", " * 1"}, {".T.", " .AND. .T."},
        {".F.", " .OR. .F."}, {"1", " < 2"}, {"L", "[1]"},
    };
    for (const auto& c : cases) {
        std::string shallow = c.first, deep = c.first;
        for (int i = 0; i < 300; ++i) shallow += c.each;
        for (int i = 0; i < 200000; ++i) deep += c.each;
        errors.clear();
        eval_text(deep);
        ASSERT_EQ(errors.size(), 1u) << c.each;
        EXPECT_EQ(errors[0].gencode, gencode::Syntax) << c.each;
        EXPECT_NE(errors[0].operation.find("nested too deeply"), std::string::npos) << c.each;
        errors.clear();
        eval_text(shallow);  // an ordinary length still parses (its value may be an error)
        for (const ErrorRecord& e : errors) EXPECT_NE(e.gencode, gencode::Syntax) << c.each;
    }
    std::string sum = "1";
    for (int i = 0; i < 300; ++i) sum += " + 1";
    EXPECT_EQ(eval_text(sum).as_integer(), 301);
}

TEST_F(EvalTest, ParsedFormsAreCachedByTextAndTheCacheIsBounded) {
    set_global("N", Value::integer(1));
    const std::size_t before = parse_cache_size();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(eval_text("N + 41").as_integer(), 42);
    EXPECT_EQ(parse_cache_size(), before + 1);
    // A stream of distinct texts (as a peer could send) does not grow the
    // cache without bound.
    for (int i = 0; i < 20000; ++i) eval_text("N + " + std::to_string(i));
    EXPECT_LE(parse_cache_size(), 8192u);
    EXPECT_EQ(eval_text("N + 41").as_integer(), 42);
}

// The bounded cache starts again from empty when it is full, possibly while
// one of its forms is running (a routine it calls evaluates many distinct
// texts): that form must stay alive until it returns.
TEST_F(EvalTest, ACachedFormOutlivesTheCacheBeingEmptiedWhileItRuns) {
    bool flood = false;
    register_routine("FLOOD", [&flood](Args) {
        if (flood)
            for (int i = 0; i < 9000; ++i) eval_text("FLOOD_N + " + std::to_string(i));
        return Value::integer(40);
    });
    set_global("FLOOD_N", Value::integer(0));
    EXPECT_EQ(eval_text("FLOOD() + 1 + 1").as_integer(), 42);  // parsed into the cache
    flood = true;
    EXPECT_EQ(eval_text("FLOOD() + 1 + 1").as_integer(), 42);  // run from the cache
    EXPECT_TRUE(errors.empty());
}

TEST_F(EvalTest, CachedNamesSeeRegistrationsAndAssignmentsMadeLater) {
    eval_text("LATER_ROUTINE()");
    ASSERT_EQ(errors.size(), 1u);
    register_routine("LATER_ROUTINE", [](Args) { return Value::integer(5); });
    EXPECT_EQ(eval_text("LATER_ROUTINE()").as_integer(), 5);
    eval_text("LATER_VARIABLE");
    set_global("LATER_VARIABLE", Value::integer(6));
    EXPECT_EQ(eval_text("LATER_VARIABLE").as_integer(), 6);
    EXPECT_EQ(errors.size(), 2u);
}

// Frames as the error report sees them: a routine registered from a
// callable runs in its own frame at the line of the body expression; a
// callable called as a value runs in "(b)" + its definer at the defining line.
TEST_F(EvalTest, FramesOfRoutinesAndCallables) {
    std::vector<std::string> seen;
    register_routine("CHAIN", [&](Args) {
        std::string s;
        for (const Frame& f : call_chain())
            s += std::string(f.name) + "@" + std::to_string(f.line) + " ";
        seen.push_back(s);
        return Value();
    });
    ProgramRef script = parse_script(
        "ROUTINE(\"HANDLER\", {|| 1,;\n"
        "   CHAIN()})\n"
        "action := {|| HANDLER()}\n"
        "EVAL(action)\n");
    ASSERT_TRUE(script);
    run_script(*script, "MAIN");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "MAIN@4 EVAL@0 (b)MAIN@3 HANDLER@2 CHAIN@0 ");
    EXPECT_TRUE(call_chain().empty());

    Value native =
        make_native_callable([&](Args) { return eval_text("CHAIN()"); }, "R_WINDOW", 106);
    call_value(native, {});
    EXPECT_EQ(seen.back(), "(b)R_WINDOW@106 CHAIN@0 ");
}

TEST_F(EvalTest, PrivateScopesNest) {
    Cell& c = declare_global("SCOPED");
    c.global = Value::integer(1);
    {
        PrivateScope outer;
        outer.declare("scoped", Value::integer(2));
        EXPECT_EQ(lookup("SCOPED")->as_integer(), 2);
        {
            PrivateScope inner;
            inner.declare("Scoped", Value::integer(3));
            inner.declare("Scoped", Value::integer(4));  // the same binding again
            EXPECT_EQ(lookup("scoped")->as_integer(), 4);
            assign("scoped", Value::integer(5));
            EXPECT_EQ(c.privates.size(), 2u);
        }
        EXPECT_EQ(lookup("SCOPED")->as_integer(), 2);
    }
    EXPECT_EQ(lookup("SCOPED")->as_integer(), 1);
    EXPECT_TRUE(c.privates.empty());
    // A name that exists only as a private is gone with its scope.
    {
        PrivateScope s;
        s.declare("ONLY_PRIVATE", Value::integer(1));
        EXPECT_NE(lookup("only_private"), nullptr);
    }
    EXPECT_EQ(lookup("only_private"), nullptr);
    // PRIVATE outside every routine has no scope to go to: the name holds
    // the value from then on.
    ASSERT_EQ(PrivateScope::innermost(), nullptr);
    EXPECT_EQ(eval_text("PRIVATE('TOP_PRIVATE', 5) + TOP_PRIVATE").as_integer(), 10);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace kv::core
