// The operators as functions on values: each reports a wrong operand under a
// subcode of its own, and what C++ code gets from them is what evaluated
// text gets from the same operator.
#include "kvlib/core/operators.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/subcodes.hpp"
#include "kvlib/core/text.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::core {
namespace {

using OperatorsTest = testing::RuntimeTest;

// Each row is checked from two sides: the evaluator must report exactly one error with the row's
// message, and operand_subcode must return the same number for the operator when asked directly.
// The map then proves that no two rows use the same number.
TEST_F(OperatorsTest, EveryOperatorReportsAWrongOperandUnderANumberOfItsOwn) {
    struct Case {
        const char* text;
        // Used only for the operand_subcode call and not derived from the text, so a new row must
        // name the operator that its text really applies.
        Op op;
        // The same number stands again inside the message as BASE/ and its digits, so a changed
        // subcode has to be changed in both places of the row.
        int subcode;
        const char* message;
    } cases[] = {
        {"-'a'", Op::Neg, 1071, "Error BASE/1071  Argument error: - (text)"},
        {"+'a'", Op::Plus, 1072, "Error BASE/1072  Argument error: + (text)"},
        {".NOT. 1", Op::Not, 1073, "Error BASE/1073  Argument error: .NOT. (number)"},
        {"1 + 'a'", Op::Add, 1074, "Error BASE/1074  Argument error: + (number and text)"},
        {"1 - 'a'", Op::Sub, 1075, "Error BASE/1075  Argument error: - (number and text)"},
        {"1 * 'a'", Op::Mul, 1076, "Error BASE/1076  Argument error: * (number and text)"},
        {"1 / 'a'", Op::Div, 1077, "Error BASE/1077  Argument error: / (number and text)"},
        {"1 % 'a'", Op::Mod, 1086, "Error BASE/1086  Argument error: % (number and text)"},
        {"1 = 'a'", Op::Eq, 1079, "Error BASE/1079  Argument error: = (number and text)"},
        {"1 == 'a'", Op::ExactEq, 1080, "Error BASE/1080  Argument error: == (number and text)"},
        {"1 != 'a'", Op::NotEq, 1081, "Error BASE/1081  Argument error: != (number and text)"},
        {"1 < 'a'", Op::Less, 1082, "Error BASE/1082  Argument error: < (number and text)"},
        {"1 <= 'a'", Op::LessEq, 1083, "Error BASE/1083  Argument error: <= (number and text)"},
        {"1 > 'a'", Op::Greater, 1084, "Error BASE/1084  Argument error: > (number and text)"},
        {"1 >= 'a'", Op::GreaterEq, 1085, "Error BASE/1085  Argument error: >= (number and text)"},
    };
    // Maps each subcode to the text of the row that claimed it first, so that a clash can name
    // both rows.
    std::map<int, std::string> owner;
    for (const auto& c : cases) {
        // The fixture's list keeps growing across evaluations; without this the second row would
        // find two errors and errors[0] would still be the first row's.
        errors.clear();
        eval_text(c.text);
        // Asserted rather than expected because the next check reads errors[0], which an empty
        // list does not have.
        ASSERT_EQ(errors.size(), 1u) << c.text;
        EXPECT_EQ(error_message(errors[0]), c.message) << c.text;
        EXPECT_EQ(operand_subcode(c.op), c.subcode) << c.text;
        // emplace leaves an existing entry alone: if a second row also had 1074, fresh would be
        // false and at would still point to "1 + 'a'".
        const auto [at, fresh] = owner.emplace(c.subcode, c.text);
        EXPECT_TRUE(fresh) << c.text << " shares " << c.subcode << " with " << at->second;
    }
    // The logical operators share one number, which no other operator has.
    EXPECT_EQ(owner.count(subcode::LogicalOperand), 0u) << owner[subcode::LogicalOperand];
    // The number 1 stands where a logical is needed in three places: left of .AND., right of .OR.
    // and as the condition of IIF.
    for (const char* text : {"1 .AND. .T.", ".F. .OR. 1", "IIF(1, 2, 3)"}) {
        errors.clear();
        eval_text(text);
        ASSERT_EQ(errors.size(), 1u) << text;
        EXPECT_EQ(errors[0].subcode, subcode::LogicalOperand) << text;
    }
}

// Both roads are checked against the expected value (nothing after an
// error, as the fixture's hook answers) and against each other's reports.
TEST_F(OperatorsTest, AnOperatorCalledFromCodeGivesWhatEvaluatedTextGives) {
    // A default Value serves three purposes in the table: the unused B of a unary row, a real
    // operand of =, and the expected result after an argument error.
    const Value nothing;
    struct Case {
        const char* text;  // A op B, or op A with B unused
        Op op;
        Value a, b;
        Value expected;
        // The count expected from each road separately, not the sum of both.
        std::size_t errors;
    } cases[] = {
        {"A + B", Op::Add, Value::integer(1), Value::integer(41), Value::integer(42), 0},
        {"A + B", Op::Add, Value::integer(INT64_MAX), Value::integer(1),
         Value::decimal(9223372036854775808.0), 0},
        {"A + B", Op::Add, Value::text("ab"), Value::text("cd"), Value::text("abcd"), 0},
        {"A + B", Op::Add, Value::integer(1), Value::date(20000), Value::date(20001), 0},
        {"A + B", Op::Add, Value::integer(1), Value::text("a"), nothing, 1},
        {"A - B", Op::Sub, Value::date(20000), Value::date(19990), Value::integer(10), 0},
        {"A * B", Op::Mul, Value::decimal(2.5), Value::integer(4), Value::decimal(10), 0},
        {"A / B", Op::Div, Value::integer(7), Value::integer(2), Value::decimal(3.5), 0},
        // The quiet error: reported, and its value 0 is the result.
        {"A / B", Op::Div, Value::integer(7), Value::integer(0), Value::integer(0), 1},
        {"A % B", Op::Mod, Value::integer(-7), Value::integer(3), Value::integer(-1), 0},
        {"A = B", Op::Eq, Value::text("ABC"), Value::text("AB"), Value::logical(true), 0},
        {"A == B", Op::ExactEq, Value::text("ABC"), Value::text("AB"), Value::logical(false), 0},
        {"A = B", Op::Eq, nothing, Value::integer(0), Value::logical(false), 0},
        {"A = B", Op::Eq, Value::logical(true), Value::logical(true), Value::logical(true), 0},
        {"A = B", Op::Eq, Value::logical(true), Value::integer(1), nothing, 1},
        {"A < B", Op::Less, Value::text("a"), Value::text("b"), Value::logical(true), 0},
        {"A >= B", Op::GreaterEq, Value::date(3), Value::date(3), Value::logical(true), 0},
        {"-A", Op::Neg, Value::integer(5), nothing, Value::integer(-5), 0},
        {"-A", Op::Neg, Value::integer(INT64_MIN), nothing, Value::decimal(9223372036854775808.0),
         0},
        {"+A", Op::Plus, Value::decimal(2.5), nothing, Value::decimal(2.5), 0},
        {".NOT. A", Op::Not, Value::logical(false), nothing, Value::logical(true), 0},
        {".NOT. A", Op::Not, Value::text("x"), nothing, nothing, 1},
    };
    for (const auto& c : cases) {
        // Chooses between unary_op and binary_op below; a row with another one-operand operator
        // must be added here too, or it would go to binary_op.
        const bool unary = c.op == Op::Neg || c.op == Op::Plus || c.op == Op::Not;
        const std::string row = std::string(c.text) + " of " + show_value(c.a) +
                                (unary ? "" : " and " + show_value(c.b));
        // The text reaches its operands only through these globals. Many rows share a text such as
        // "A + B", so a parsed form kept from an earlier row must still read the new values.
        set_global("A", c.a);
        set_global("B", c.b);
        errors.clear();
        const Value from_text = eval_text(c.text);
        // A copy, since the list is cleared next to collect the reports of the direct call.
        const std::vector<ErrorRecord> text_errors = errors;
        errors.clear();
        const Value from_code = unary ? unary_op(c.op, c.a) : binary_op(c.op, c.a, c.b);
        for (const Value* v : {&from_text, &from_code}) {
            // The kind is checked besides the shown text because it is part of the result:
            // INT64_MAX + 1 must come back as a decimal, while 7 / 0 must give an integer 0.
            EXPECT_EQ(v->kind(), c.expected.kind()) << row;
            EXPECT_EQ(show_value(*v), show_value(c.expected)) << row;
        }
        // Both sizes are asserted before the loop, which indexes both lists up to c.errors.
        ASSERT_EQ(text_errors.size(), c.errors) << row;
        ASSERT_EQ(errors.size(), c.errors) << row;
        for (std::size_t i = 0; i < c.errors; ++i)
            EXPECT_EQ(error_message(errors[i]), error_message(text_errors[i])) << row;
    }
}

}  // namespace
}  // namespace kv::core
