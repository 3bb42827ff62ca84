// What the program's statements are made of (see statements.hpp). Trimming,
// length and conversion are the runtime's own builtins, called by name, so
// their rules and their error reports are the ones evaluated text gets.
#include "app/statements.hpp"

#include <string>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/subcodes.hpp"

namespace kv::app {

using kv::core::call_chain;
using kv::core::call_named;

RoutineFrame::RoutineFrame(std::string_view name) {
    // The registry pushes the routine's frame at line 0 just before running
    // it; anything else means a direct call that needs a frame of its own.
    auto chain = call_chain();
    if (chain.empty() || chain.back().name != name || chain.back().line != 0) own_.emplace(name);
}

void RoutineFrame::line(int number) {
    if (own_)
        own_->set_line(number);
    else
        kv::core::set_current_line(number);
}

Value all_trim(const Value& text) {
    Value args[] = {text};
    return call_named("ALLTRIM", args);
}

Value length_of(const Value& v) {
    Value args[] = {v};
    return call_named("LEN", args);
}

Value to_numeric(const Value& text) {
    Value args[] = {text};
    return call_named("VAL", args);
}

namespace {
Value operand_error(int subcode, const char* op, const Value& a, const Value& b) {
    return kv::core::raise_error(kv::core::gencode::Argument, subcode, "Argument error",
                                 std::string(op) + " (" +
                                     std::string(kv::core::kind_name(a.kind())) + " and " +
                                     std::string(kv::core::kind_name(b.kind())) + ")");
}
}  // namespace

Value plus(const Value& a, const Value& b) {
    if (!a.is_number() || !b.is_number())
        return operand_error(kv::core::subcode::AddOperand, "+", a, b);
    if (a.is_integer() && b.is_integer()) {
        std::int64_t sum;
        if (!__builtin_add_overflow(a.as_integer(), b.as_integer(), &sum))
            return Value::integer(sum);
    }
    return Value::decimal(a.as_number() + b.as_number());
}

Value variable(std::string_view name) {
    return kv::core::eval_text(name);
}

bool same_logical(const Value& a, const Value& b) {
    if (!a.is_logical() || !b.is_logical()) {
        operand_error(kv::core::subcode::EqOperand, "=", a, b);
        return false;
    }
    return a.as_logical() == b.as_logical();
}

}  // namespace kv::app
