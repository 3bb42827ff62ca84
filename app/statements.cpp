// What the program's statements are made of (see statements.hpp). Trimming,
// length and conversion are the runtime's own builtins, called by name, and
// the sum and the comparison its operators, so their rules and their error
// reports are the ones evaluated text gets.
#include "app/statements.hpp"

#include <string>

#include "kvlib/core/eval.hpp"
#include "kvlib/core/operators.hpp"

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

Value plus(const Value& a, const Value& b) {
    return kv::core::binary_op(kv::core::Op::Add, a, b);
}

Value variable(std::string_view name) {
    return kv::core::eval_text(name);
}

bool same_logical(const Value& a, const Value& b) {
    if (!a.is_logical() || !b.is_logical()) {
        kv::core::operand_error(kv::core::Op::Eq, a, &b);
        return false;
    }
    return a.as_logical() == b.as_logical();
}

}  // namespace kv::app
