// The dynamic value: kinds, sharing of lists, text rules.
#include "kvlib/core/value.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "kvlib/core/eval.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {
namespace {

// Copying a Value copies the reference, not the elements: the append made through b is seen
// through a, and both report one identity.
TEST(Value, ListsAreSharedByReference) {
    Value a = Value::list({Value::integer(1)});
    Value b = a;
    b.as_list().append(Value::text("x"));
    ASSERT_EQ(a.as_list().size(), 2u);
    EXPECT_EQ(a.as_list().at(2).as_text(), "x");
    EXPECT_EQ(a.identity(), b.identity());
}

// The longest number at the start counts and the rest is dropped: "  -12.5xyz" skips two blanks,
// reads -12.5 and stops at x. A sign must touch its digits, so "- 3" gives 0. Twenty nines do not
// fit 64 bits and become the decimal 1e20.
TEST(Value, TextToNumber) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        {"42", "42"}, {"  -12.5xyz", "-12.5"},
        {"abc", "0"}, {"", "0"},
        {"+7", "7"},  {"2.7", "2.7"},
        {"1.", "1"},  {".5", "0.5"},
        {"- 3", "0"}, {"12abc", "12"},
        {"   ", "0"}, {"99999999999999999999", "100000000000000000000"},
        {"\t5", "0"},  // only blanks are skipped
    };
    for (const auto& c : cases)
        EXPECT_EQ(show_value(text_to_number(c.text)), c.shown) << "text \"" << c.text << "\"";
}

// The reading of the runtime's counts and positions: a whole number, or 0.
TEST(Value, WholeOrZero) {
    // Unlike text_to_number, no text is converted, so "12" gives 0; nor is a fraction cut off, so
    // 3.5 gives 0 and not 3.
    struct Case {
        const char* name;
        Value value;
        std::int64_t whole;
    } cases[] = {
        {"an integer", Value::integer(42), 42},
        {"a negative integer", Value::integer(-7), -7},
        {"a decimal with no fraction", Value::decimal(3.0), 3},
        {"a decimal with a fraction", Value::decimal(3.5), 0},
        {"a text of digits", Value::text("12"), 0},
        {"a logical", Value::logical(true), 0},
        {"nothing", Value(), 0},
        {"a list", Value::list(), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(whole_or_zero(c.value), c.whole) << c.name;
}

// The conversion turns to an exponent below 1e-6 and from 1e21 on. It pads the shortest digits
// that identify the number with zeros, so 2^63 ends in 6000, while the digits form gives the exact
// 5808.
TEST(Value, NumberText) {
    struct Case {
        double number;
        const char* text;    // the runtime's conversion
        const char* digits;  // as digits only
    } cases[] = {
        {0.1, "0.1", "0.1"},
        {2.5, "2.5", "2.5"},
        {-2.0, "-2", "-2"},
        {1.0 / 3, "0.3333333333333333", "0.3333333333333333"},
        {1e-6, "0.000001", "0.000001"},
        {1.5e-6, "0.0000015", "0.0000015"},
        {1e-7, "1e-7", "0.0000001"},
        {-2.5e-7, "-2.5e-7", "-0.00000025"},
        {1e15, "1000000000000000", "1000000000000000"},
        {1e20, "100000000000000000000", "100000000000000000000"},
        {1.5e20, "150000000000000000000", "150000000000000000000"},
        {1e21, "1e+21", "1000000000000000000000"},
        {1e50, "1e+50", "100000000000000007629769841091887003294964970946560"},
        {9223372036854775808.0, "9223372036854776000", "9223372036854775808"},
        {1.7976931348623157e308, "1.7976931348623157e+308", nullptr},
        {5e-324, "5e-324", nullptr},
        {123.456, "123.456", "123.456"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(number_text(c.number), c.text) << c.text;
        // A null marks the extreme rows, where only the conversion is checked.
        if (c.digits) {
            EXPECT_EQ(number_digits(Value::decimal(c.number)), c.digits) << c.text;
        }
    }
    EXPECT_EQ(number_digits(Value::integer(-42)), "-42");
}

// Every decimal's text reads back as a literal to the same decimal.
TEST(Value, NumberTextReadsBack) {
    std::mt19937_64 random(20);
    for (int i = 0; i < 20000; ++i) {
        // Random bits spread the values over all exponents, from subnormal to huge, and both
        // signs.
        const double d = std::bit_cast<double>(random());
        // Infinities and NaN are left out; a NaN would not even equal itself.
        if (!std::isfinite(d)) continue;
        const std::string text = number_text(d);
        const Value back = eval_text_uncached(text);
        ASSERT_TRUE(back.is_number()) << text;
        // Compared exactly, without a tolerance: a text one digit too short would read back as a
        // neighbouring decimal.
        EXPECT_EQ(back.as_number(), d) << text;
    }
}

}  // namespace
}  // namespace kv::core
