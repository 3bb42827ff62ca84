// The dynamic value: kinds, sharing of lists, text rules.
#include "kvlib/core/value.hpp"

#include <gtest/gtest.h>

#include "kvlib/core/text.hpp"

namespace kv::core {
namespace {

TEST(Value, ListsAreSharedByReference) {
    Value a = Value::list({Value::integer(1)});
    Value b = a;
    b.as_list().append(Value::text("x"));
    ASSERT_EQ(a.as_list().size(), 2u);
    EXPECT_EQ(a.as_list().at(2).as_text(), "x");
    EXPECT_EQ(a.identity(), b.identity());
}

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

}  // namespace
}  // namespace kv::core
