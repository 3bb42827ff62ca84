// The rules every backend applies to controls, kept in one place: which
// property a name means, the value a numeric text box reads from its text and
// the text it shows for a number, what typing may put into a text box, a
// timer's interval and the period it really runs at, the kinds in the
// registry of controls, and the toolkit's runtime errors (their numbers in
// subcodes.hpp). A backend stores and shows; it decides nothing of this
// itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kvlib/core/value.hpp"
#include "toolkit/operations.hpp"
#include "toolkit/subcodes.hpp"

namespace kv::toolkit {

using kv::core::Value;

// Kinds of the registry of controls.
namespace kind {
inline constexpr std::string_view Window = "WINDOW";
inline constexpr std::string_view TextBox = "TEXTBOX";
inline constexpr std::string_view Button = "BUTTON";
inline constexpr std::string_view Label = "LABEL";
inline constexpr std::string_view Timer = "TIMER";
inline constexpr std::string_view Menu = "MENU";
inline constexpr std::string_view Font = "FONT";
inline constexpr std::string_view HotKey = "HOTKEY";
}  // namespace kind

enum class Property { Value, Enabled };
// "Value" or "Enabled", letter case ignored; false for any other name.
bool property_named(std::string_view name, Property& out);

// The value a numeric text box gives for its text: the integer part of the
// number written at its start (0 when it does not begin with one).
Value numeric_box_value(std::string_view text);
// The text a numeric text box shows for a number: its integer part as
// digits. False when the value is not a number.
bool numeric_box_text(const Value& number, std::string& out);
// A text box's text cut to its maximum length in bytes (0: no limit),
// never inside a character.
std::string limited_text(std::string_view text, int max_length);

// What the user did to a text box's text: `erased` bytes at `at` replaced by
// `typed` (a key, a paste, or the whole text typed anew).
struct TextEdit {
    std::size_t at = 0, erased = 0;
    std::string_view typed;
};
// The typing rule, the same under every backend: what is typed is cut to the
// room the maximum length leaves (never inside a character), so a key
// pressed in a full box changes nothing and a paste keeps what fits; a
// numeric box refuses an edit that would leave anything but an optional
// minus and digits. The text the box then holds, or nothing when the box
// refuses the edit.
std::optional<std::string> typed_text(std::string_view text, bool numeric, int max_length,
                                      const TextEdit& edit);
// The edit that turns `before` into `after`, for a widget that reports only
// its new text: the longest common start and end kept, the rest replaced.
TextEdit edit_between(std::string_view before, std::string_view after);

// A timer's interval from a number: whole milliseconds, the fraction
// dropped, clamped to 0 .. INT_MAX. False when the value is not a number.
bool timer_interval(const Value& number, int& out_ms);
// A timer never fires more often than this: an interval of 0 (a Speed that
// is not a number) would otherwise keep a processor busy ticking.
constexpr int kShortestTimerPeriodMs = 10;
int timer_period_ms(int interval_ms);

// Reports a toolkit error through the hook and returns the hook's value.
Value toolkit_error(int subcode, std::string description, std::string operation);

// "a text", "a number", ... or "nothing": how a report names what it got.
std::string kind_phrase(const Value& got);

// The usual reports, shared so that every backend words them alike.
Value no_window_error(Operation op, std::string_view window);
Value no_control_error(Operation op, std::string_view window, std::string_view control);
Value no_property_error(Operation op, std::string_view control, std::string_view property);
Value no_method_error(std::string_view window, std::string_view method);
Value wrong_value_error(std::string_view control, std::string_view property,
                        std::string_view wanted, const Value& got);

}  // namespace kv::toolkit
