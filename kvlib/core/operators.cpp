// The operators of evaluated text (see operators.hpp): arithmetic, joining
// texts, moving dates, comparisons and the reports of a wrong operand.
#include "kvlib/core/operators.hpp"

#include <cmath>
#include <string>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/subcodes.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {

// Evaluates operators by looking at the operator first and then at the kinds of its operands. Two
// numbers go to the arithmetic helper, a date and a number to the date helper, and whatever is not
// arithmetic to the comparison, which only decides and reports nothing itself. A combination
// without a rule ends in the operand error, whose text is built from the operator's name and the
// operand kinds. Errors come back as ordinary values, so a caller gets a result on those paths
// too. Nothing is kept here between calls.
const char* op_text(Op op) {
    switch (op) {
        case Op::Neg: return "-";
        case Op::Plus: return "+";
        case Op::Not: return ".NOT.";
        case Op::Add: return "+";
        case Op::Sub: return "-";
        case Op::Mul: return "*";
        case Op::Div: return "/";
        case Op::Mod: return "%";
        case Op::Eq: return "=";
        case Op::ExactEq: return "==";
        case Op::NotEq: return "!=";
        case Op::Less: return "<";
        case Op::LessEq: return "<=";
        case Op::Greater: return ">";
        case Op::GreaterEq: return ">=";
        default: return "?";
    }
}

// The switch has no default, so a compiler that checks enum switches can point out an operator
// added without a subcode. None alone reaches the 0 at the end.
int operand_subcode(Op op) {
    switch (op) {
        case Op::Neg: return subcode::NegOperand;
        case Op::Plus: return subcode::PlusOperand;
        case Op::Not: return subcode::NotOperand;
        case Op::Add: return subcode::AddOperand;
        case Op::Sub: return subcode::SubOperand;
        case Op::Mul: return subcode::MulOperand;
        case Op::Div: return subcode::DivOperand;
        case Op::Mod: return subcode::ModOperand;
        case Op::Eq: return subcode::EqOperand;
        case Op::ExactEq: return subcode::ExactEqOperand;
        case Op::NotEq: return subcode::NotEqOperand;
        case Op::Less: return subcode::LessOperand;
        case Op::LessEq: return subcode::LessEqOperand;
        case Op::Greater: return subcode::GreaterOperand;
        case Op::GreaterEq: return subcode::GreaterEqOperand;
        case Op::None: break;
    }
    return 0;
}

// A null b leaves out the second kind, so a minus before a text is named "- (text)".
Value operand_error(Op op, const Value& a, const Value* b) {
    std::string what = op_text(op);
    what += " (";
    what += kind_name(a.kind());
    if (b) {
        what += " and ";
        what += kind_name(b->kind());
    }
    what += ")";
    return raise_error(gencode::Argument, operand_subcode(op), "Argument error", what);
}

// The operator comes as text because Op has no entries for .AND., .OR. and IIF.
Value logical_operand_error(const char* op, const Value& v) {
    return raise_error(gencode::Argument, subcode::LogicalOperand, "Argument error",
                       std::string(op) + " (" + std::string(kind_name(v.kind())) + ")");
}

namespace {

Value make_number(double d) {
    return Value::decimal(d);
}

// Both operands must already be known to be numbers. If either is a decimal, both are read as
// doubles and the result is a decimal. A zero divisor leaves its switch by break and reaches the
// error at the end.
Value arithmetic(Op op, const Value& a, const Value& b) {
    if (a.is_integer() && b.is_integer()) {
        std::int64_t x = a.as_integer(), y = b.as_integer(), r;
        switch (op) {
            case Op::Add:
                // The builtin returns true on overflow, and the sum is then made again in doubles:
                // INT64_MAX + 1 gives the decimal 9223372036854775808.
                if (!__builtin_add_overflow(x, y, &r)) return Value::integer(r);
                return make_number(static_cast<double>(x) + static_cast<double>(y));
            case Op::Sub:
                if (!__builtin_sub_overflow(x, y, &r)) return Value::integer(r);
                return make_number(static_cast<double>(x) - static_cast<double>(y));
            case Op::Mul:
                if (!__builtin_mul_overflow(x, y, &r)) return Value::integer(r);
                return make_number(static_cast<double>(x) * static_cast<double>(y));
            case Op::Div:
                if (y == 0) break;
                // The INT64_MIN / -1 test must come before the remainder, because that quotient
                // does not fit and even x % y is undefined for it. An exact quotient stays an
                // integer (6 / 3 is 2), any other becomes a decimal (7 / 2 is 3.5).
                if (!(x == INT64_MIN && y == -1) && x % y == 0) return Value::integer(x / y);
                return make_number(static_cast<double>(x) / static_cast<double>(y));
            case Op::Mod:
                if (y == 0) break;
                // Every integer leaves 0 here, and INT64_MIN % -1 would be undefined if it were
                // computed.
                if (y == -1) return Value::integer(0);
                // The remainder takes the sign of the left operand, so -7 % 3 is -1; fmod below
                // follows the same rule.
                return Value::integer(x % y);
            default: break;
        }
    } else {
        double x = a.as_number(), y = b.as_number();
        switch (op) {
            case Op::Add: return make_number(x + y);
            case Op::Sub: return make_number(x - y);
            case Op::Mul: return make_number(x * y);
            case Op::Div:
                if (y == 0) break;
                return make_number(x / y);
            case Op::Mod:
                if (y == 0) break;
                return make_number(std::fmod(x, y));
            default: break;
        }
    }
    // Only a zero divisor gets here.
    return raise_error(gencode::ZeroDivisor, subcode::ZeroDivisor, "Zero divisor", op_text(op));
}

// A date moved by a number of days (the fraction dropped); a day outside the
// calendar the dates can hold is an error.
Value date_plus(Op op, std::int32_t date, const Value& days, const Value& a, const Value& b) {
    // Truncation is towards zero: 1.9 moves one day on, and -1.9 one day back.
    const double d = std::trunc(days.as_number());
    const double moved = static_cast<double>(date) + (op == Op::Sub ? -d : d);
    // The range is tested before the cast, since converting a double that does not fit is
    // undefined. The negated form also turns away a NaN, which fails both comparisons.
    if (!(moved >= INT32_MIN && moved <= INT32_MAX) ||
        !day_of_calendar(static_cast<std::int64_t>(moved))) {
        std::string what = op_text(op);
        // a and b are the operands in their written order, which date and days no longer show when
        // the number stands on the left.
        what += " (" + std::string(kind_name(a.kind())) + " and " +
                std::string(kind_name(b.kind())) + "): not a day of the calendar";
        return raise_error(gencode::Argument, operand_subcode(op), "Argument error", what);
    }
    return Value::date(static_cast<std::int32_t>(moved));
}

}  // namespace

Value binary_op(Op op, const Value& a, const Value& b) {
    switch (op) {
        case Op::Add:
            if (a.is_number() && b.is_number()) return arithmetic(op, a, b);
            if (a.is_text() && b.is_text()) {
                // The size is checked before anything is reserved, so a join over the limit costs
                // no memory.
                if (a.as_text().size() + b.as_text().size() > max_built_size())
                    return too_large_error("+ (text and text)");
                std::string s;
                s.reserve(a.as_text().size() + b.as_text().size());
                s += a.as_text();
                s += b.as_text();
                return Value::text(std::move(s));
            }
            if (a.is_date() && b.is_number()) return date_plus(op, a.as_date(), b, a, b);
            // A sum takes the date on either side, but a number minus a date has no rule below and
            // is an operand error.
            if (a.is_number() && b.is_date()) return date_plus(op, b.as_date(), a, a, b);
            return operand_error(op, a, &b);
        case Op::Sub:
            if (a.is_number() && b.is_number()) return arithmetic(op, a, b);
            if (a.is_date() && b.is_number()) return date_plus(op, a.as_date(), b, a, b);
            if (a.is_date() && b.is_date())
                return Value::integer(static_cast<std::int64_t>(a.as_date()) - b.as_date());
            return operand_error(op, a, &b);
        case Op::Mul:
        case Op::Div:
        case Op::Mod:
            if (a.is_number() && b.is_number()) return arithmetic(op, a, b);
            return operand_error(op, a, &b);
        default: break;
    }

    // The test is for an outcome being present, not for its being true. Unary operators and None
    // also get here, have no outcome and end as operand errors.
    if (const std::optional<bool> r = compare(op, a, b)) return Value::logical(*r);
    return operand_error(op, a, &b);
}

bool is_comparison(Op op) {
    switch (op) {
        case Op::Eq:
        case Op::ExactEq:
        case Op::NotEq:
        case Op::Less:
        case Op::LessEq:
        case Op::Greater:
        case Op::GreaterEq: return true;
        default: return false;
    }
}

std::optional<bool> compare(Op op, const Value& a, const Value& b) {
    // Equality is handled apart because it also covers NIL, lists and callables, which have no
    // order.
    if (op == Op::Eq || op == Op::ExactEq || op == Op::NotEq) {
        bool eq;
        if (a.is_nil() || b.is_nil()) {
            // NIL equals only NIL, so NIL = 0 is false and NIL != 0 is true, without an error.
            eq = a.is_nil() && b.is_nil();
        } else if (a.is_number() && b.is_number()) {
            eq = a.as_number() == b.as_number();
            // Two integers are compared again as integers, because doubles merge large neighbours:
            // 9007199254740993 would equal 9007199254740992.
            if (a.is_integer() && b.is_integer()) eq = a.as_integer() == b.as_integer();
        } else if (a.is_text() && b.is_text()) {
            std::string_view x = a.as_text(), y = b.as_text();
            // != shares the prefix rule with =, so "Smith" = "Sm" is true and "Smith" != "Sm" is
            // false, while "Sm" = "Smith" is false.
            eq = op == Op::ExactEq ? x == y
                                   : names_match(x, y, NameRule{Match::Prefix, false, false});
        } else if (a.is_logical() && b.is_logical()) {
            eq = a.as_logical() == b.as_logical();
        } else if (a.is_date() && b.is_date()) {
            eq = a.as_date() == b.as_date();
        } else if ((a.is_list() && b.is_list()) || (a.is_callable() && b.is_callable())) {
            // Elements are not looked at; only the two identities count.
            eq = a.identity() == b.identity();
        } else {
            return std::nullopt;
        }
        return op == Op::NotEq ? !eq : eq;
    }

    int cmp;
    if (a.is_number() && b.is_number()) {
        if (a.is_integer() && b.is_integer())
            cmp = a.as_integer() < b.as_integer() ? -1 : (a.as_integer() > b.as_integer() ? 1 : 0);
        else
            cmp = a.as_number() < b.as_number() ? -1 : (a.as_number() > b.as_number() ? 1 : 0);
    } else if (a.is_text() && b.is_text()) {
        // Ordering uses the whole texts, without the prefix rule of =, so "Smith" > "Sm" and
        // "Smith" = "Sm" are both true.
        int c = a.as_text().compare(b.as_text());
        cmp = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else if (a.is_date() && b.is_date()) {
        cmp = a.as_date() < b.as_date() ? -1 : (a.as_date() > b.as_date() ? 1 : 0);
    } else if (a.is_logical() && b.is_logical()) {
        // False counts as 0 and true as 1, so .F. < .T. holds.
        cmp = static_cast<int>(a.as_logical()) - static_cast<int>(b.as_logical());
    } else {
        return std::nullopt;
    }
    switch (op) {
        case Op::Less: return cmp < 0;
        case Op::LessEq: return cmp <= 0;
        case Op::Greater: return cmp > 0;
        case Op::GreaterEq: return cmp >= 0;
        default: return std::nullopt;
    }
}

Value unary_op(Op op, const Value& v) {
    switch (op) {
        case Op::Neg:
            // INT64_MIN has no positive counterpart in 64 bits, so it falls through to the decimal
            // line. The parser folds signed literals by the same rule, and the two must stay
            // alike.
            if (v.is_integer() && v.as_integer() != INT64_MIN)
                return Value::integer(-v.as_integer());
            if (v.is_number()) return Value::decimal(-v.as_number());
            break;
        case Op::Plus:
            // The value is returned unchanged, so an integer stays an integer.
            if (v.is_number()) return v;
            break;
        case Op::Not:
            if (v.is_logical()) return Value::logical(!v.as_logical());
            break;
        default: break;
    }
    return operand_error(op, v, nullptr);
}

}  // namespace kv::core
