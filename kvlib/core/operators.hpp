// The operators of evaluated text as functions on values: what each one
// gives for each kind of operand, and the runtime error of an operand of the
// wrong kind with that operator's subcode. The evaluator runs them, and C++
// code that does a statement's arithmetic (the application's handlers) calls
// the same ones, so a sum or a comparison follows one rule wherever it is made.
//
// An error goes to the hook (errors.hpp), and the hook's value is the result.
#pragma once

#include <cstdint>
#include <optional>

#include "kvlib/core/value.hpp"

namespace kv::core {

enum class Op : std::uint8_t {
    None,
    Neg,   // -a
    Plus,  // +a
    Not,   // .NOT. a, !a
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Eq,       // = : on texts the plain comparison (the left begins with the right)
    ExactEq,  // ==
    NotEq,    // != <> #
    Less,
    LessEq,
    Greater,
    GreaterEq,
};

// The operator as a report names it ("+", ".NOT.").
const char* op_text(Op op);

// The subcode of an operand of the wrong kind for `op` (subcodes.hpp); each
// operator has its own.
int operand_subcode(Op op);

// -a, +a and .NOT. a.
Value unary_op(Op op, const Value& v);

// a op b for the arithmetic operators and the comparisons:
// - numbers: integers stay integers while the result fits, else a decimal;
//   a zero divisor is the quiet error whose value (0) is the result;
// - + joins two texts, and moves a date by a number of days, - moves a date
//   back or gives the days between two dates;
// - comparisons as compare() decides them.
Value binary_op(Op op, const Value& a, const Value& b);

bool is_comparison(Op op);

// A comparison's outcome; none when the operands cannot be compared (values
// of different kinds, apart from NIL, which =, == and != compare with
// anything), and then binary_op reports the operand error. Reports nothing.
std::optional<bool> compare(Op op, const Value& a, const Value& b);

// Reports an operand of the wrong kind, naming the operator and the kinds:
// "Argument error: + (number and text)"; `b` is null for a unary operator.
Value operand_error(Op op, const Value& a, const Value* b);

// Reports an operand that is no logical where one must be (`op` is ".AND.",
// ".OR." or "IIF"): they share one subcode.
Value logical_operand_error(const char* op, const Value& v);

}  // namespace kv::core
