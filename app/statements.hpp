// What the program's statements are made of: the frame of an application
// routine with its statement line, and the few runtime operations the
// handlers use on dynamic values (trimming, length, conversion to a number,
// addition, reading a variable). A value of the wrong kind is a runtime error
// through the hook, as it would be in evaluated text; the hook's value is then
// the statement's result.
#pragma once

#include <optional>
#include <string_view>

#include "kvlib/core/frames.hpp"
#include "kvlib/core/value.hpp"

namespace kv::app {

using kv::core::Value;

// The frame of an application routine. Called by name (the routine
// registry, KV_CALLR, a window action) it uses the frame the registry pushed
// for it; called directly from C++ it pushes one of its own. line() records
// the statement about to run.
class RoutineFrame {
  public:
    explicit RoutineFrame(std::string_view name);
    void line(int number);

  private:
    std::optional<kv::core::FrameGuard> own_;
};

// "All Trim": leading and trailing blanks removed.
Value all_trim(const Value& text);
// "Get Length of String/Variable/Array": characters of a text, entries of a
// list.
Value length_of(const Value& v);
// "CONVERT ... TO Numeric": the number written at the start of a text, 0
// when it does not begin with one.
Value to_numeric(const Value& text);
// a + b, the evaluator's own + (operators.hpp): numbers add, an integer sum
// too large becoming a decimal.
Value plus(const Value& a, const Value& b);
// The value of a variable; one that does not exist is a runtime error.
Value variable(std::string_view name);
// The comparison of two logicals (a logical answer against TRUE); anything
// else is the runtime error of an operand of = of the wrong kind.
bool same_logical(const Value& a, const Value& b);

}  // namespace kv::app
