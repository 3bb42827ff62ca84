// The test every switch of a circuit or a branch goes through.
#include "kvlib/core/circuits.hpp"

#include <gtest/gtest.h>

#include "kvlib/core/text.hpp"

namespace kv::core {
namespace {

// Checks switch_is_on against a table of values. Blanks around the text and whatever follows the
// first two letters do not count, so "Online" is on, but an inner blank does: "O N" is off. Values
// that are not texts are off, even a logical true.
TEST(Circuits, ASwitchIsOnWhenItsTrimmedUpperCaseTextBeginsWithOn) {
    struct Case {
        Value sw;
        bool on;
    } cases[] = {
        {Value::text("ON"), true},     {Value::text(" on "), true},
        {Value::text("Online"), true}, {Value::text("on, mostly"), true},
        {Value::text("O N"), false},   {Value::text("OFF"), false},
        {Value::text("o"), false},     {Value::text(""), false},
        {Value::text("  "), false},    {Value::text("NO"), false},
        {Value::logical(true), false}, {Value::integer(1), false},
    };
    for (const auto& c : cases) EXPECT_EQ(switch_is_on(c.sw), c.on) << show_value(c.sw);
}

}  // namespace
}  // namespace kv::core
