// The rules every backend applies to controls (see properties.hpp).
#include "toolkit/properties.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/text.hpp"

namespace kv::toolkit {

using kv::core::equal_nocase;

// Only the whole name matches, in any letter case. On false, out is left unset.
bool property_named(std::string_view name, Property& out) {
    if (equal_nocase(name, "Value")) {
        out = Property::Value;
        return true;
    }
    if (equal_nocase(name, "Enabled")) {
        out = Property::Enabled;
        return true;
    }
    return false;
}

namespace {
// The integer part of a number as a Value: an integer when it fits, else the
// truncated decimal (a text of many digits reads as a decimal).
Value integer_part(const Value& number) {
    // Returned as it is, since a trip through a double would lose digits of integers beyond 2^53.
    if (number.is_integer()) return number;
    const double whole = std::trunc(number.as_decimal());
    // The bounds lie just inside the 64-bit range, whose end is about 9.22e18, so the cast cannot
    // overflow. NaN and infinities, for which the cast would be undefined, go to the decimal
    // below.
    if (std::isfinite(whole) && whole >= -9.2e18 && whole <= 9.2e18)
        return Value::integer(static_cast<std::int64_t>(whole));
    return Value::decimal(whole);
}
}  // namespace

// The fraction is dropped towards zero, not rounded: a text read as 12.7 gives 12, and one read as
// -12.7 gives -12.
Value numeric_box_value(std::string_view text) {
    return integer_part(kv::core::text_to_number(text));
}

// Goes through the same truncation as numeric_box_value(), so the text shown and the value read
// back agree on the integer part. A value that is not a number leaves out untouched.
bool numeric_box_text(const Value& number, std::string& out) {
    if (!number.is_number()) return false;
    out = kv::core::number_digits(integer_part(number));
    return true;
}

namespace {

// What a numeric box may hold: an optional minus, then digits.
bool numeric_box_accepts(std::string_view s) {
    // An empty text and a lone minus both pass, because typing or erasing goes through those
    // states on the way to a number. A minus after the first character does not.
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The longest start of `s` of at most `bytes` bytes that ends between two
// characters (a UTF-8 character is never cut in two).
std::string_view whole_characters(std::string_view s, std::size_t bytes) {
    // Also guards the loop below, which reads s[bytes] and so needs a byte beyond the cut.
    if (s.size() <= bytes) return s;
    while (bytes > 0 && (static_cast<unsigned char>(s[bytes]) & 0xc0) == 0x80) --bytes;
    // The loop has stepped back while the first byte left out was a UTF-8 continuation byte. For a
    // one-byte letter followed by a two-byte one and a limit of 2, the cut moves from 2 to 1 and
    // only the first letter stays.
    return s.substr(0, bytes);
}

}  // namespace

// The limit counts bytes, not characters, and zero or less means no limit.
std::string limited_text(std::string_view s, int max_length) {
    if (max_length <= 0) return std::string(s);
    return std::string(whole_characters(s, static_cast<std::size_t>(max_length)));
}

// Works out the text after an edit, or nullopt when a numeric box must refuse it. Only the typed
// part is shortened to fit max_length; text already there is never cut, even if it is over the
// limit.
std::optional<std::string> typed_text(std::string_view text, bool numeric, int max_length,
                                      const TextEdit& edit) {
    // Position and erased length are clamped to the text, the position first, so that the
    // subtraction on the next line cannot wrap and the substr calls below cannot throw.
    const std::size_t at = std::min(edit.at, text.size());
    const std::size_t erased = std::min(edit.erased, text.size() - at);
    const std::size_t kept = text.size() - erased;
    std::string_view typed = edit.typed;
    if (max_length > 0) {
        const std::size_t most = static_cast<std::size_t>(max_length);
        // With "hello", a limit of 6 and "abc" typed at the end, kept is 5 and only "a" goes in.
        // The comparison keeps the unsigned subtraction from wrapping when the kept text already
        // exceeds the limit.
        typed = whole_characters(typed, kept < most ? most - kept : 0);
    }
    std::string changed(text.substr(0, at));
    changed += typed;
    changed += text.substr(at + erased);
    // The whole result is tested, not the typed part, since a minus is right or wrong by where it
    // lands. A refused edit is dropped entirely.
    if (numeric && !numeric_box_accepts(changed)) return std::nullopt;
    return changed;
}

// Finds a single replacement that turns before into after, from their common start and common end.
TextEdit edit_between(std::string_view before, std::string_view after) {
    std::size_t start = 0;
    while (start < before.size() && start < after.size() && before[start] == after[start]) ++start;
    std::size_t end = 0;
    // The end may not reach back into the common start. For "aaa" to "aa" the start takes 2
    // characters and the end none, giving one character erased at 2; without the bounds the
    // lengths below would wrap.
    while (end < before.size() - start && end < after.size() - start &&
           before[before.size() - 1 - end] == after[after.size() - 1 - end])
        ++end;
    return TextEdit{start, before.size() - start - end,
                    after.substr(start, after.size() - start - end)};
}

// Fractions are cut before the test, so 0.9 becomes 0, as do negative numbers. Large values stop
// at INT_MAX before the cast, which would be undefined beyond it. False leaves out_ms untouched.
bool timer_interval(const Value& number, int& out_ms) {
    if (!number.is_number()) return false;
    const double ms = std::trunc(number.as_number());
    if (!(ms > 0))  // also NaN
        out_ms = 0;
    else if (ms >= static_cast<double>(INT_MAX))
        out_ms = INT_MAX;
    else
        out_ms = static_cast<int>(ms);
    return true;
}

// Raises short intervals, including the 0 that timer_interval() gives, to the shortest period.
int timer_period_ms(int interval_ms) {
    return interval_ms < kShortestTimerPeriodMs ? kShortestTimerPeriodMs : interval_ms;
}

std::string kind_phrase(const Value& got) {
    if (got.is_nil()) return "nothing";
    return "a " + std::string(kv::core::kind_name(got.kind()));
}

// The errors below all pass through here, which gives them the same general code and subsystem and
// leaves only the subcode and texts to differ.
Value toolkit_error(int subcode, std::string description, std::string operation) {
    return kv::core::raise_error(kv::core::gencode::Argument, subcode, std::move(description),
                                 std::move(operation), kv::toolkit::subcode::kSubsystem);
}

namespace {
// "GETPROPERTY w", "SETPROPERTY w.text1": an operation and what it was
// called on.
std::string called_on(Operation op, std::string_view name) {
    return std::string(operation_name(op)) + " " + std::string(name);
}
std::string called_on(Operation op, std::string_view owner, std::string_view name) {
    return called_on(op, owner) + "." + std::string(name);
}
}  // namespace

Value no_window_error(Operation op, std::string_view window) {
    return toolkit_error(subcode::NoWindow, "Window not defined", called_on(op, window));
}

Value no_control_error(Operation op, std::string_view window, std::string_view control) {
    return toolkit_error(subcode::NoControl, "Control not defined", called_on(op, window, control));
}

Value no_property_error(Operation op, std::string_view control, std::string_view property) {
    return toolkit_error(subcode::NoProperty, "Property not defined",
                         called_on(op, control, property));
}

Value no_method_error(std::string_view window, std::string_view method) {
    return toolkit_error(subcode::NoMethod, "Method not defined",
                         called_on(Operation::DoMethod, window, method));
}

// Reads, for example, "SETPROPERTY text1.Value expects a number, not nothing" when the value is
// nil.
Value wrong_value_error(std::string_view control, std::string_view property,
                        std::string_view wanted, const Value& got) {
    return toolkit_error(subcode::WrongValue, "Argument error",
                         called_on(Operation::SetProperty, control, property) + " expects " +
                             std::string(wanted) + ", not " + kind_phrase(got));
}

}  // namespace kv::toolkit
