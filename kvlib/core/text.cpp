// Text rules shared by every subsystem (see text.hpp).
#include "kvlib/core/text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kvlib/core/ast.hpp"

namespace kv::core {

std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper_char(c);
    return out;
}

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Only the space character counts as a blank; tabs and line ends stay. The result is a view into
// the caller's text and must not outlive it.
std::string_view trim_leading(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size() && s[b] == ' ') ++b;
    return s.substr(b);
}

std::string_view trim_trailing(std::string_view s) {
    std::size_t e = s.size();
    while (e > 0 && s[e - 1] == ' ') --e;
    return s.substr(0, e);
}

std::string_view trim_blanks(std::string_view s) {
    return trim_trailing(trim_leading(s));
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper_char(a[i]) != upper_char(b[i])) return false;
    return true;
}

bool names_match(std::string_view stored, std::string_view wanted, NameRule rule) {
    if (rule.trim) {
        stored = trim_blanks(stored);
        wanted = trim_blanks(wanted);
    }
    // Cutting the stored text to the wanted length turns the prefix test into the equality test
    // below. With trim and fold_case, stored " Customer" and wanted "cust " become "Cust" and
    // "cust", which match.
    if (rule.match == Match::Prefix) {
        if (wanted.size() > stored.size()) return false;
        stored = stored.substr(0, wanted.size());
    }
    return rule.fold_case ? equal_nocase(stored, wanted) : stored == wanted;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // One row of the table at a time: row[j] is the distance between the
    // first i characters of a and the first j of b.
    std::vector<std::size_t> row(b.size() + 1);
    // Row 0: reaching the first j characters of b from an empty text takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is needed twice: now as the cell above, and in the next column as the
            // diagonal, after row[j] is overwritten. For "ab" to "b" the row goes from {0, 1} to
            // {1, 1} to {2, 1}, so the distance is 1.
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

Value text_to_number(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    const std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t int_begin = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    const std::size_t int_digits = i - int_begin;
    std::size_t frac_digits = 0;
    // The point belongs to the number only when a digit follows: "12." and "12.x" give the integer
    // 12, while ".5" counts as a number without integer digits.
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
        frac_digits = j - i - 1;
        if (frac_digits > 0) i = j;
    }
    if (int_digits == 0 && frac_digits == 0) return Value::integer(0);

    std::string_view number = s.substr(start, i - start);
    // std::from_chars accepts a leading minus but not a plus.
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    if (frac_digits == 0) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
        // Fails when the digits overflow 64 bits: "9223372036854775808" falls through and becomes
        // a decimal.
        if (ec == std::errc() && p == number.data() + number.size()) return Value::integer(v);
    }
    // A fraction, or digits too many for an integer.
    std::string copy(number);
    // strtod needs a terminating NUL, which a string_view does not promise, hence the copy.
    return Value::decimal(std::strtod(copy.c_str(), nullptr));
}

namespace {

// A callable shows its parameters: {|A, B| ... }; one defined in C++ has
// none to show.
std::string callable_text(const CallableObj& c) {
    std::string out = "{|";
    if (c.closure)
        for (std::size_t i = 0; i < c.closure->params.size(); ++i) {
            if (i) out += ", ";
            out += c.closure->params[i]->name;
        }
    return out + "| ... }";
}

}  // namespace

namespace {

// The shortest digits that read back as d (d finite and not zero), and the
// decimal exponent of the first of them: d = 0.DIGITS * 10^(exponent + 1).
void shortest_digits(double d, std::string& digits, int& exponent) {
    char buf[64];
    auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    std::string_view s(buf, ec == std::errc() ? static_cast<std::size_t>(end - buf) : 0);
    const std::size_t e = s.find('e');
    digits.clear();
    // For 0.00025 the buffer holds "2.5e-04": the digits become "25" and the exponent -4.
    for (char c : s.substr(0, e))
        if (c != '.') digits += c;
    exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
}

}  // namespace

std::string number_text(double d) {
    // Below 1e15 the cast to 64 bits is exact. Zero is settled here too, which shortest_digits()
    // relies on; negative zero comes out as "0".
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15) {
        return std::to_string(static_cast<std::int64_t>(d));
    }
    if (!std::isfinite(d)) return std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
    std::string digits;
    int exponent;
    shortest_digits(d, digits, exponent);
    std::string out = d < 0 ? "-" : "";
    const int count = static_cast<int>(digits.size());
    // Three layouts, by where the point falls. 0.00025 (digits "25", exponent -4) gets "0." and
    // three zeros before its digits; 1.5e20 gets 19 zeros after "15"; 123.45 (digits "12345",
    // exponent 2) is split after exponent + 1 = 3 digits.
    if (exponent >= kFixedExponentMin && exponent <= kFixedExponentMax) {
        if (exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        } else if (count <= exponent + 1) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
        } else {
            out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exponent + 1));
        }
        return out;
    }
    out += digits[0];
    if (count > 1) out += "." + digits.substr(1);
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
    return out;
}

std::string number_text(const Value& number) {
    if (number.is_integer()) return std::to_string(number.as_integer());
    if (number.is_decimal()) return number_text(number.as_decimal());
    return std::string();
}

std::string number_digits(const Value& number) {
    if (!number.is_decimal()) return number_text(number);
    const double d = number.as_decimal();
    if (!std::isfinite(d) || (std::trunc(d) == d && std::fabs(d) < 1e15)) return number_text(d);
    // Room for the longest fixed forms: the largest double has 309 digits before the point, and
    // the smallest ones need over 320 places after it.
    char buf[400];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    return std::string(buf, p);
}

namespace {
void show_scalar(const Value& v, std::string& out) {
    switch (v.kind()) {
        case Value::Kind::Nil: out += "NIL"; return;
        case Value::Kind::Logical: out += v.as_logical() ? ".T." : ".F."; return;
        case Value::Kind::Integer:
        case Value::Kind::Decimal: out += number_text(v); return;
        case Value::Kind::Text:
            out += '"';
            out += v.as_text();
            out += '"';
            return;
        case Value::Kind::Date: out += date_text(v.as_date()); return;
        case Value::Kind::Callable: out += callable_text(v.as_callable()); return;
        case Value::Kind::List: return;
    }
}
}  // namespace

std::string show_value(const Value& v) {
    return show_value(v, max_built_size());
}

std::string show_value(const Value& v, std::size_t limit) {
    // A loop over the open lists rather than recursion, so that the depth of
    // the data costs no stack.
    struct Open {
        const ListObj* list;
        std::size_t next;
    };
    std::string out;
    std::vector<Open> open;
    auto show_one = [&](const Value& x) {
        if (!x.is_list()) return show_scalar(x, out);
        const ListObj* list = &x.as_list();
        // The flag is set only while a list is open, so just a list inside itself is abbreviated.
        // One held twice side by side is written out both times.
        if (list->being_shown) {
            out += "{...}";
            return;
        }
        list->being_shown = true;
        open.push_back(Open{list, 0});
        out += '{';
    };
    show_one(v);
    // The limit is tested between steps, so out may overshoot by one entry before it is cut below.
    while (!open.empty() && out.size() <= limit) {
        Open& top = open.back();
        if (top.next == top.list->size()) {
            out += '}';
            top.list->being_shown = false;
            open.pop_back();
            continue;
        }
        if (top.next > 0) out += ", ";
        // next is advanced before the call, because show_one() may push onto open and move its
        // elements, leaving top dangling.
        show_one(top.list->items[top.next++]);
    }
    // Stopping at the limit leaves lists open. Their flags must be cleared, or the next call would
    // show them as {...}.
    for (const Open& left : open) left.list->being_shown = false;
    if (out.size() > limit) {
        // The marker comes on top of the limit: {1, "a"} with limit 4 gives "{1, " followed by
        // kShownCut.
        out.resize(limit);
        out += kShownCut;
    }
    return out;
}

// Howard Hinnant's civil calendar conversions (public domain algorithms).
std::int32_t days_from_civil(int y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, so a leap day is the last day of
    // its year. 1970-01-01 becomes year 1969, day 306: era 4, yoe 369, doe 135080, and 4 * 146097
    // + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted to round down. January of year
    // 0 needs this: y is -1, giving era -1 and yoe 399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Months run from March = 0, and (153 * month + 2) / 5 is the number of days before each: 0,
    // 31, 61 and so on.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int>(doe) - 719468;
}

void civil_from_days(std::int32_t days, int& y, unsigned& m, unsigned& d) {
    // In 64 bits, so that no day a date can hold overflows on the way.
    const std::int64_t z = std::int64_t{days} + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters only on the final day
    // of an era: for doe 146096, 145999 / 365 gives 399, where 146000 would give 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int>(yoe + era * 400);
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // Undoes the March start: January and February belong to the next calendar year.
    y += m <= 2;
}

std::string visible_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // A CR is kept only directly before a LF.
        const bool line_end = c == '\n' || (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n');
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays intact. This needs the unsigned
        // c: as a signed char they would be negative and fail the test.
        if ((c >= 0x20 && c != 0x7f) || c == '\t' || line_end) {
            out += static_cast<char>(c);
            continue;
        }
        static const char hex[] = "0123456789ABCDEF";
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Takes 64 bits so that a computed day can be checked before it is narrowed to the 32 bits of a
// date.
bool day_of_calendar(std::int64_t days) {
    static const std::int32_t first = days_from_civil(kFirstYear, 1, 1);
    static const std::int32_t last = days_from_civil(kLastYear, 12, 31);
    return days >= first && days <= last;
}

std::string date_text(std::int32_t days) {
    int y;
    unsigned m, d;
    civil_from_days(days, y, m, d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", y, m, d);
    return buf;
}

std::string right_aligned(const Value& v, std::size_t width) {
    std::string s = v.is_text() ? std::string(v.as_text()) : show_value(v);
    // Pads only: a form longer than width is returned whole. The width counts bytes, so a
    // multi-byte character takes more than one place.
    if (s.size() < width) s.insert(0, width - s.size(), ' ');
    return s;
}

}  // namespace kv::core
