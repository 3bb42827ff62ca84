// The rules every backend applies to controls (see properties.hpp).
#include "toolkit/properties.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/text.hpp"

namespace kv::toolkit {

using kv::core::equal_nocase;

// An unknown name leaves out unchanged, so callers must look at the result first.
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
    // Integers skip the conversion to double, which could not hold every digit of a value above
    // 2^53.
    if (number.is_integer()) return number;
    // Truncation goes towards zero: 12.9 gives 12 and -3.7 gives -3.
    const double whole = std::trunc(number.as_decimal());
    // The bounds lie just inside the 64-bit range, because casting a double beyond it is
    // undefined. 1e19 therefore stays a decimal.
    if (std::isfinite(whole) && whole >= -9.2e18 && whole <= 9.2e18)
        return Value::integer(static_cast<std::int64_t>(whole));
    return Value::decimal(whole);
}
}  // namespace

Value numeric_box_value(std::string_view text) {
    return integer_part(kv::core::text_to_number(text));
}

// Uses the same integer part as numeric_box_value, so the text shown and the value read follow one
// rule. When the value is not a number, out is left alone.
bool numeric_box_text(const Value& number, std::string& out) {
    if (!number.is_number()) return false;
    out = kv::core::number_digits(integer_part(number));
    return true;
}

// Empty text and a lone "-" pass, since both occur while a number such as -5 is being typed. "+5",
// "1.5" and "5-" do not.
bool numeric_box_accepts(std::string_view s) {
    if (!s.empty() && s.front() == '-') s.remove_prefix(1);
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A negative limit means no limit, as 0 does. With a limit of 4, "abcdef" becomes "abcd".
std::string limited_text(std::string_view s, int max_length) {
    if (max_length > 0 && s.size() > static_cast<std::size_t>(max_length))
        s = s.substr(0, static_cast<std::size_t>(max_length));
    return std::string(s);
}

// The range is settled before the cast, which would be undefined beyond int. 250.7 gives 250,
// while 0.9 and -5 give 0.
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

// Only the running period is raised, not the stored interval: 0 and 9 both run at 10, 250 stays
// 250.
int timer_period_ms(int interval_ms) {
    return interval_ms < kShortestTimerPeriodMs ? kShortestTimerPeriodMs : interval_ms;
}

std::string kind_phrase(const Value& got) {
    if (got.is_nil()) return "nothing";
    return "a " + std::string(kv::core::kind_name(got.kind()));
}

// The reports below all come through here, so they share the general code and the subsystem and
// differ by subcode.
Value toolkit_error(int subcode, std::string description, std::string operation) {
    return kv::core::raise_error(kv::core::gencode::Argument, subcode, std::move(description),
                                 std::move(operation), kSubsystem);
}

Value no_window_error(std::string_view operation, std::string_view window) {
    return toolkit_error(error_code::NoWindow, "Window not defined",
                         std::string(operation) + " " + std::string(window));
}

Value no_control_error(std::string_view operation, std::string_view window,
                       std::string_view control) {
    return toolkit_error(
        error_code::NoControl, "Control not defined",
        std::string(operation) + " " + std::string(window) + "." + std::string(control));
}

// Names the control and property but not the window, unlike no_control_error.
Value no_property_error(std::string_view operation, std::string_view control,
                        std::string_view property) {
    return toolkit_error(
        error_code::NoProperty, "Property not defined",
        std::string(operation) + " " + std::string(control) + "." + std::string(property));
}

Value no_method_error(std::string_view window, std::string_view method) {
    return toolkit_error(error_code::NoMethod, "Method not defined",
                         "DOMETHOD " + std::string(window) + "." + std::string(method));
}

// A nil given for Value of a box T1 that wants a text reads "SETPROPERTY T1.Value expects a text,
// not nothing".
Value wrong_value_error(std::string_view control, std::string_view property,
                        std::string_view wanted, const Value& got) {
    return toolkit_error(error_code::WrongValue, "Argument error",
                         "SETPROPERTY " + std::string(control) + "." + std::string(property) +
                             " expects " + std::string(wanted) + ", not " + kind_phrase(got));
}

}  // namespace kv::toolkit
