// Text rules shared by every subsystem: ASCII letter case, blank trimming,
// the two ways of matching names, the numeric value of a text or a value
// and the text of a number. There is one implementation of each; call these rather than
// writing a local variant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kvlib/core/value.hpp"

namespace kv::core {

inline char upper_char(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string upper_ascii(std::string_view s);
std::string lower_ascii(std::string_view s);

// Leading and trailing blanks removed.
std::string_view trim_blanks(std::string_view s);
std::string_view trim_leading(std::string_view s);
std::string_view trim_trailing(std::string_view s);

bool equal_nocase(std::string_view a, std::string_view b);

// How a lookup compares a stored name with a wanted one.
//  - Exact: the two texts are equal.
//  - Prefix: the stored text begins with the wanted text; an empty wanted
//    text matches every stored text. This is also the plain comparison `=`
//    of two texts.
// fold_case upper-cases both (ASCII) and trim removes blanks around both
// before comparing.
enum class Match { Exact, Prefix };
struct NameRule {
    Match match = Match::Exact;
    bool fold_case = true;
    bool trim = true;
};
bool names_match(std::string_view stored, std::string_view wanted, NameRule rule);

// How many characters must be inserted, removed or replaced to turn one text
// into the other (byte for byte, letter case significant).
std::size_t edit_distance(std::string_view a, std::string_view b);

// The numeric value of a text: leading blanks skipped, an optional sign,
// digits, an optional decimal point and digits; the number ends at the first
// other character, and a text that does not begin with a number gives 0.
// Integer when there is no fraction part written, decimal otherwise.
Value text_to_number(std::string_view s);

// A value's whole number (an integer, or a decimal with no fraction); 0 for
// any other value. The reading of the counts, positions and record numbers
// the runtime keeps in its tables, where 0 stands for none. Inline: the
// exchange's step reads several of them.
inline std::int64_t whole_or_zero(const Value& v) {
    std::int64_t n = 0;
    return v.whole_number(n) ? n : 0;
}

// The text of a number, the runtime's one conversion: integers as digits;
// a decimal in the shortest form that reads back as the same number, written
// out in digits when its leading digit stands from the 10^-6 place to the
// 10^20 place ("2.7", "0.000001", "100000000000000000000"), with an exponent
// otherwise ("1e+21", "2.5e-7"). Integral decimals have no point ("3").
std::string number_text(const Value& number);
std::string number_text(double d);
inline constexpr int kFixedExponentMin = -6;
inline constexpr int kFixedExponentMax = 20;

// A number as decimal digits, never with an exponent: where a number must be
// written as digits (the integer part in a numeric text box, a line number
// in a report). Integers as number_text; a decimal as the shortest digits
// that read back as it, a large one with every digit of its binary value.
std::string number_digits(const Value& number);

// The literal form of a value, as SHOW gives it: NIL, .T., .F., numbers as
// number_text, texts in double quotes (no escaping), lists as {1, "a", {}},
// dates as YYYY-MM-DD, callables as {|A, B| ... } with
// their parameters. A list that holds itself shows
// the inner occurrence as {...}. A form longer than `limit` bytes is cut
// there (max_built_size() when not given) and ends in kShownCut (a list holding one list twice at
// each of 40 levels would show 2^40 of them).
inline constexpr std::string_view kShownCut = " ...(cut)";
std::string show_value(const Value& v);
std::string show_value(const Value& v, std::size_t limit);

// Text made safe to show on a terminal or in a log: every control byte (NUL,
// ESC, a lone CR, DEL, ...) but tab, line feed and the CR of a CR LF becomes
// \xHH, so that no text from a script can move a terminal's cursor, change
// its colours or end a line where the reader does not see it.
std::string visible_text(std::string_view s);

// Dates are whole days since 1970-01-01, from 0000-01-01 to 9999-12-31 (the
// days of the calendar, with a year of at most four digits).
inline constexpr int kFirstYear = 0;
inline constexpr int kLastYear = 9999;
bool day_of_calendar(std::int64_t days);
std::string date_text(std::int32_t days);
std::int32_t days_from_civil(int year, unsigned month, unsigned day);
void civil_from_days(std::int32_t days, int& year, unsigned& month, unsigned& day);

// A number right-aligned in a field of `width` characters (trace lines); a
// text is aligned as it is, any other value in its SHOW form.
std::string right_aligned(const Value& v, std::size_t width = 10);

}  // namespace kv::core
