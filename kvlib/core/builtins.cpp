// The builtins of evaluated text and scripts (see builtins.hpp).
#include "kvlib/core/builtins.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "kvlib/core/console.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/subcodes.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {

namespace {

// Reports a wrong argument and gives the hook's value.
Value wrong(std::string_view routine, std::size_t position, std::string_view wanted,
            const Value& got) {
    // The position counts from 0, like the argument list; the message counts from 1, so a failed
    // check of index 1 reads "as argument 2".
    return raise_error(gencode::Argument, subcode::BuiltinArgument, "Argument error",
                       std::string(routine) + " expects " + std::string(wanted) + " as argument " +
                           std::to_string(position + 1) + ", not a " +
                           std::string(kind_name(got.kind())));
}

// Checks argument kinds; on a mismatch `result` holds the hook's value.
struct Check {
    // Each builtin makes one of these, chains its checks and returns result as soon as one fails.
    // The builtins index an argument directly only once a check has passed; an optional argument
    // goes through arg() instead.
    Check(std::string_view r, Args a) : routine(r), args(a) {}
    std::string_view routine;
    Args args;
    Value result;
    bool ok = true;

    bool text(std::size_t i) { return want(i, arg(args, i).is_text(), "a text"); }
    bool number(std::size_t i) { return want(i, arg(args, i).is_number(), "a number"); }
    bool list(std::size_t i) { return want(i, arg(args, i).is_list(), "a list"); }
    // Only the first failure is reported: once ok is false, later checks answer false without
    // raising another error, so result keeps the hook's value for the argument that failed first.
    bool want(std::size_t i, bool good, std::string_view what) {
        if (ok && !good) {
            result = wrong(routine, i, what, arg(args, i));
            ok = false;
        }
        return ok;
    }
};

// A count or a position: the number without its fraction, a number beyond
// the whole numbers taken as the largest (or smallest) one.
std::int64_t whole(const Value& v, std::int64_t fallback) {
    // Rounds toward zero: 2.7 gives 2 and -2.7 gives -2. What is no number, and NaN, gives the
    // fallback, so each caller picks a fallback that suits its own argument.
    std::int64_t n;
    if (v.whole_number(n)) return n;
    if (!v.is_number()) return fallback;
    const double d = std::trunc(v.as_number());
    if (std::isnan(d)) return fallback;
    // The bounds lie just inside the 64-bit range (about 9.223e18), because casting a double
    // outside that range is undefined. 1e300 becomes INT64_MAX here and never reaches the cast.
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return static_cast<std::int64_t>(d);
}

// A text goes out as its own characters; every other kind takes the form show_value gives it.
std::string print_text(const Value& v) {
    return v.is_text() ? std::string(v.as_text()) : show_value(v);
}

// A text builtin of one text argument.
void text_builtin(const char* name, std::string (*fn)(std::string_view)) {
    // The closure keeps the name pointer, not a copy, so the name must outlive the registration;
    // string literals do. fn is a plain function pointer, so a lambda passed for it can capture
    // nothing.
    register_routine(name, [name, fn](Args a) {
        Check c{name, a};
        if (!c.text(0)) return c.result;
        return Value::text(fn(a[0].as_text()));
    });
}

Value substring(std::string_view s, std::int64_t start, std::int64_t count) {
    // 1-based start; a start before the text begins at its first character,
    // and nothing is read past its end.
    if (start < 1) start = 1;
    // Start is at least 1 here, so the unsigned comparison holds, and substr, which throws on an
    // offset past the end, gets a valid one. A count that is too large is cut at the end: "hello"
    // from 4 for 10 gives offset 3 and "lo". A start raised to 1 does not shorten the count: from
    // -1 for 2 gives "he".
    if (count < 0 || static_cast<std::uint64_t>(start) > s.size()) return Value::text("");
    return Value::text(
        s.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)));
}

void register_output() {
    register_routine("PRINT", [](Args a) {
        std::string line;
        // One blank goes between arguments, none before the first; without arguments the line is a
        // bare newline.
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i) line += ' ';
            line += print_text(a[i]);
        }
        line += '\n';
        // Output that goes nowhere (a full disk, a closed descriptor) is an
        // error: the script's work would be lost unseen.
        std::FILE* out = print_output();
        // The flush is part of the check: fwrite may only fill the stream's buffer, and a full
        // disk then shows only when the buffer is written out.
        if (std::fwrite(line.data(), 1, line.size(), out) != line.size() || std::fflush(out) != 0)
            return raise_error(gencode::Write, subcode::WriteFailed, "Write error",
                               std::string("PRINT: standard output: ") + std::strerror(errno));
        return Value();
    });
    register_routine("SHOW", [](Args a) { return Value::text(show_value(arg(a, 0))); });
}

void register_lists() {
    register_routine("LEN", [](Args a) {
        const Value& v = arg(a, 0);
        // The length of a text is in bytes, so a character encoded in several bytes counts as
        // several. SUBSTR, LEFT, RIGHT, AT and the pads count the same way.
        if (v.is_text()) return Value::integer(static_cast<std::int64_t>(v.as_text().size()));
        if (v.is_list()) return Value::integer(static_cast<std::int64_t>(v.as_list().size()));
        return wrong("LEN", 0, "a text or a list", v);
    });
    register_routine("APPEND", [](Args a) {
        Check c{"APPEND", a};
        if (!c.list(0)) return c.result;
        // Tested before the list is touched, so a refused APPEND leaves it as it was.
        if (a[0].as_list().size() >= max_built_size()) return too_large_error("APPEND");
        a[0].as_list().append(arg(a, 1));
        // The list may be a record a cache keys on, not only a table.
        note_write(a[0].as_list());
        return a[0];
    });
    register_routine("REMOVE", [](Args a) {
        Check c{"REMOVE", a};
        if (!c.list(0) || !c.number(1)) return c.result;
        ListObj& l = a[0].as_list();
        std::int64_t pos = whole(a[1], 0);
        // The test for pos < 1 comes first, so the cast to unsigned never sees a negative number.
        // Positions count from 1 and lose their fraction: 2.9 removes element 2, while 0.5 becomes
        // 0 and is a bound error.
        if (pos < 1 || static_cast<std::uint64_t>(pos) > l.size())
            return raise_error(gencode::Bound, subcode::RemoveBound, "Bound error",
                               "REMOVE of list position " + std::to_string(pos) +
                                   " outside a list of " + std::to_string(l.size()));
        l.remove(static_cast<std::size_t>(pos));
        return a[0];
    });
}

void register_control() {
    // The first argument is what is called, the rest are its arguments. The size test guards
    // subspan(1), which is not defined on an empty list of arguments.
    register_routine(
        "EVAL", [](Args a) { return call_value(arg(a, 0), a.size() > 1 ? a.subspan(1) : Args()); });
    register_routine("EVALUATE", [](Args a) {
        Check c{"EVALUATE", a};
        if (!c.text(0)) return c.result;
        return eval_text(a[0].as_text());
    });
    register_routine("ROUTINE", [](Args a) {
        Check c{"ROUTINE", a};
        if (!c.text(0) || !c.want(1, arg(a, 1).is_callable(), "a callable")) return c.result;
        register_routine(a[0].as_text(), a[1]);
        return Value();
    });
    register_routine("PRIVATE", [](Args a) {
        Check c{"PRIVATE", a};
        if (!c.text(0)) return c.result;
        // Outside every routine there is no scope to hold it: the name then
        // lives as long as the program, as a global holding the value.
        if (PrivateScope* scope = PrivateScope::innermost())
            scope->declare(trim_blanks(a[0].as_text()), arg(a, 1));
        else
            set_global(trim_blanks(a[0].as_text()), arg(a, 1));
        // Gives the initial value back, so that a declaration can stand inside a larger
        // expression.
        return arg(a, 1);
    });
    register_routine("PUBLIC", [](Args a) {
        Check c{"PUBLIC", a};
        if (!c.text(0)) return c.result;
        return declare_global(trim_blanks(a[0].as_text())).global;
    });
    register_routine("ENV", [](Args a) {
        Check c{"ENV", a};
        if (!c.text(0)) return c.result;
        // getenv needs a terminated string, which a text view does not promise, hence the copy.
        // The copy dies at the end of this statement, but v points into the environment and not
        // into it.
        const char* v = std::getenv(std::string(a[0].as_text()).c_str());
        // A variable that is not set is no error.
        return Value::text(v ? v : "");
    });
    register_routine("SLEEPMS", [](Args a) {
        Check c{"SLEEPMS", a};
        if (!c.number(0)) return c.result;
        // In slices, so that a stop asked for (Ctrl-C in a session) ends the
        // wait at once.
        // (A wait beyond a century is a wait without end.)
        using Clock = std::chrono::steady_clock;
        // A negative wait becomes 0, and the loop below does not run. The upper limit, 3.2e12 ms,
        // is about 101 years or 3.2e18 ns, so the conversion still fits a clock that counts
        // nanoseconds in 64 bits.
        const double ms = std::clamp(a[0].as_number(), 0.0, 3.2e12);
        const Clock::time_point end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double, std::milli>(ms));
        for (Clock::time_point now = Clock::now(); now < end; now = Clock::now()) {
            // Asked before each slice, so a stop is noticed within about 20 ms, however long the
            // wait.
            if (interrupt_requested()) return take_interrupt("SLEEPMS");
            // Declared as the clock's own duration because std::min needs both operands of one
            // type. The smaller of the two makes the last slice end at the deadline, not up to 20
            // ms after it.
            const Clock::duration slice = std::chrono::milliseconds(20);
            std::this_thread::sleep_for(std::min(end - now, slice));
        }
        return Value();
    });
    register_routine("VALTYPE", [](Args a) { return Value::text(type_letter(arg(a, 0))); });
    // Empty means nil, false, a zero number, a text of nothing but blanks or a list without
    // elements. Any other kind, such as a callable, counts as not empty.
    register_routine("EMPTY", [](Args a) {
        const Value& v = arg(a, 0);
        switch (v.kind()) {
            case Value::Kind::Nil: return Value::logical(true);
            case Value::Kind::Logical: return Value::logical(!v.as_logical());
            case Value::Kind::Integer:
            case Value::Kind::Decimal: return Value::logical(v.as_number() == 0);
            case Value::Kind::Text: return Value::logical(trim_blanks(v.as_text()).empty());
            case Value::Kind::List: return Value::logical(v.as_list().empty());
            default: return Value::logical(false);
        }
    });
}

// WHILE(condition, body) and FOR(name, from, to, body): repetition without
// recursion. Each pass calls the body once and returns from it before the
// next, so a loop nests one call deeper than where it stands however many
// passes it makes.
void register_loops() {
    register_routine("WHILE", [](Args a) {
        Check c{"WHILE", a};
        if (!c.want(0, arg(a, 0).is_callable(), "a callable (the condition)") ||
            !c.want(1, arg(a, 1).is_callable(), "a callable (the body)"))
            return c.result;
        // Held as the loop's own values, so that it does not lean on the argument list while
        // script code runs.
        const Value condition = a[0], body = a[1];
        for (;;) {
            const Value go = call_value(condition, {});
            // Only a logical decides. A condition that gives 0 or nil is an error, not the end of
            // the loop.
            if (!go.is_logical())
                return raise_error(gencode::Argument, subcode::BuiltinArgument, "Argument error",
                                   "WHILE expects its condition to give a logical, not a " +
                                       std::string(kind_name(go.kind())));
            if (!go.as_logical()) return Value();
            call_value(body, {});
            // Without this test a loop whose condition stays true would go on after the evaluation
            // budget is spent.
            if (evaluation_budget_spent()) return Value();
        }
    });
    register_routine("FOR", [](Args a) {
        Check c{"FOR", a};
        if (!c.text(0) || !c.number(1) || !c.number(2) ||
            !c.want(3, arg(a, 3).is_callable(), "a callable (the body)"))
            return c.result;
        const std::string_view name = trim_blanks(a[0].as_text());
        if (name.empty())
            return raise_error(gencode::Argument, subcode::BuiltinArgument, "Argument error",
                               "FOR expects the name of its variable, not an empty text");
        // Looked up once and kept for all passes. Cells are never removed, so the reference stays
        // good even when the body declares other variables.
        Cell& variable = cell(name);
        const Value body = a[3];
        std::int64_t from, to;
        if (a[1].whole_number(from) && a[2].whole_number(to)) {
            // The counter is separate from the script's variable: a body that assigns the variable
            // changes neither the number of passes nor the next value. From 1 to 3 runs three
            // passes and leaves 3, unless the body changed it; from 3 to 1 runs none and leaves
            // the variable untouched.
            for (std::int64_t i = from; i <= to; ++i) {
                assign(variable, Value::integer(i));
                call_value(body, {});
                // Leaving at i == to keeps ++i from overflowing when the upper bound is INT64_MAX;
                // the loop's own condition would be true for every i then.
                if (i == to || evaluation_budget_spent())
                    break;  // no step past the largest integer
            }
            return Value();
        }
        // Reached when either bound is not a whole number. The variable then gets decimals in
        // every pass: from 1 to 2.5 gives 1 and 2, both as decimals. A NaN bound fails the
        // comparison, so the body never runs.
        const double last = a[2].as_number();
        for (double x = a[1].as_number(); x <= last; x += 1) {
            assign(variable, Value::decimal(x));
            call_value(body, {});
            // Beyond the whole numbers a decimal can step, x + 1 is x.
            if (x + 1 == x || evaluation_budget_spent()) break;
        }
        return Value();
    });
}

void register_texts() {
    text_builtin("UPPER", [](std::string_view s) { return upper_ascii(s); });
    text_builtin("LOWER", [](std::string_view s) { return lower_ascii(s); });
    // TRIM takes blanks from the end only, exactly as RTRIM does; ALLTRIM is the one for both
    // ends. The trimming functions give views, and the copy makes each the owned string
    // text_builtin expects.
    text_builtin("TRIM", [](std::string_view s) { return std::string(trim_trailing(s)); });
    text_builtin("RTRIM", [](std::string_view s) { return std::string(trim_trailing(s)); });
    text_builtin("LTRIM", [](std::string_view s) { return std::string(trim_leading(s)); });
    text_builtin("ALLTRIM", [](std::string_view s) { return std::string(trim_blanks(s)); });
    register_routine("VAL", [](Args a) {
        Check c{"VAL", a};
        if (!c.text(0)) return c.result;
        return text_to_number(a[0].as_text());
    });
    register_routine("STR", [](Args a) {
        Check c{"STR", a};
        if (!c.number(0)) return c.result;
        return Value::text(number_text(a[0]));
    });
    register_routine("SUBSTR", [](Args a) {
        Check c{"SUBSTR", a};
        if (!c.text(0) || !c.number(1)) return c.result;
        // The count is checked only when it is given, so leaving it out is no error.
        if (a.size() > 2 && !c.number(2)) return c.result;
        // Without a count the whole length is taken, which is always enough since substring stops
        // at the end: "hello" from 3 asks for 5 bytes and gets "llo".
        std::int64_t count =
            a.size() > 2 ? whole(a[2], 0) : static_cast<std::int64_t>(a[0].as_text().size());
        return substring(a[0].as_text(), whole(a[1], 1), count);
    });
    register_routine("LEFT", [](Args a) {
        Check c{"LEFT", a};
        if (!c.text(0) || !c.number(1)) return c.result;
        // The limits come from substring: a count past the end gives the whole text, a negative
        // one gives nothing.
        return substring(a[0].as_text(), 1, whole(a[1], 0));
    });
    register_routine("RIGHT", [](Args a) {
        Check c{"RIGHT", a};
        if (!c.text(0) || !c.number(1)) return c.result;
        std::string_view s = a[0].as_text();
        std::int64_t n = whole(a[1], 0);
        if (n <= 0) return Value::text("");
        // Besides saving a copy, this keeps the subtraction below from wrapping round. For "hello"
        // and 2 the offset is 5 - 2 = 3, which gives "lo".
        if (static_cast<std::uint64_t>(n) >= s.size()) return a[0];
        return Value::text(s.substr(s.size() - static_cast<std::size_t>(n)));
    });
    register_routine("AT", [](Args a) {
        Check c{"AT", a};
        if (!c.text(0) || !c.text(1)) return c.result;
        // find would report an empty text at the very start, that is as position 1; here it counts
        // as not found.
        if (a[0].as_text().empty()) return Value::integer(0);
        // The text sought comes first, the text searched second. The answer counts from 1, with 0
        // for no match: "lo" in "hello" is found at offset 3 and gives 4.
        std::size_t p = a[1].as_text().find(a[0].as_text());
        return Value::integer(p == std::string_view::npos ? 0 : static_cast<std::int64_t>(p) + 1);
    });
    register_routine("REPLICATE", [](Args a) {
        Check c{"REPLICATE", a};
        if (!c.text(0) || !c.number(1)) return c.result;
        std::int64_t n = whole(a[1], 0);
        const auto size = static_cast<std::int64_t>(a[0].as_text().size());
        if (n <= 0 || size == 0) return Value::text("");
        // Divides instead of multiplying, since n * size could overflow before it was compared.
        // The line above has ruled out a size of 0. With a limit of 1000 and a text of 3 bytes, n
        // may be at most 333, for 999 bytes.
        if (n > static_cast<std::int64_t>(max_built_size()) / size)
            return too_large_error("REPLICATE");
        std::string out;
        out.reserve(static_cast<std::size_t>(n * size));
        for (std::int64_t i = 0; i < n; ++i) out += a[0].as_text();
        return Value::text(std::move(out));
    });
    register_routine("SPACE", [](Args a) {
        Check c{"SPACE", a};
        if (!c.number(0)) return c.result;
        std::int64_t n = whole(a[0], 0);
        // Checked before the string is built; a negative count passes and gives no blanks.
        if (n > static_cast<std::int64_t>(max_built_size())) return too_large_error("SPACE");
        return Value::text(std::string(static_cast<std::size_t>(n > 0 ? n : 0), ' '));
    });
    register_routine("CHR", [](Args a) {
        Check c{"CHR", a};
        if (!c.number(0)) return c.result;
        std::int64_t code = -1;
        // Unlike the counts elsewhere, a code with a fraction is refused and not cut: 65.5 is an
        // error. The result is always a single byte, also for codes above 127.
        if (!a[0].whole_number(code) || code < 0 || code > 255)
            return raise_error(
                gencode::Argument, subcode::BuiltinArgument, "Argument error",
                "CHR expects a character code from 0 to 255, not " + number_text(a[0]));
        return Value::text(std::string(1, static_cast<char>(code)));
    });
    auto pad = [](const char* name, bool left) {
        register_routine(name, [name, left](Args a) {
            Check c{name, a};
            // Only the width is checked, because a value of any kind can be padded. A number is
            // written as STR writes it.
            if (!c.number(1)) return c.result;
            std::string s = print_text(arg(a, 0));
            if (a[0].is_number()) s = number_text(a[0]);
            std::int64_t n = whole(a[1], 0);
            if (n < 0) n = 0;
            if (n > static_cast<std::int64_t>(max_built_size())) return too_large_error(name);
            const std::size_t width = static_cast<std::size_t>(n);
            // Both pads cut a text that is too long at its end, so PADL too keeps the beginning:
            // "12345" to width 3 gives "123". This also keeps the subtraction below from going
            // under zero.
            if (s.size() > width) return Value::text(s.substr(0, width));
            std::string fill(width - s.size(), ' ');
            return Value::text(left ? fill + s : s + fill);
        });
    };
    pad("PADL", true);
    pad("PADR", false);
}

void register_numbers() {
    register_routine("INT", [](Args a) {
        Check c{"INT", a};
        if (!c.number(0)) return c.result;
        // Returned as it is, because going through a double would lose digits of integers beyond 2
        // to the 53rd.
        if (a[0].is_integer()) return a[0];
        double t = std::trunc(a[0].as_number());
        // Beyond this bound the cast would be undefined, so the number stays a decimal with its
        // fraction cut. NaN fails the comparison and stays a decimal too.
        if (std::fabs(t) < 9.2e18) return Value::integer(static_cast<std::int64_t>(t));
        return Value::decimal(t);
    });
    register_routine("ROUND", [](Args a) {
        Check c{"ROUND", a};
        if (!c.number(0)) return c.result;
        // Places left out, or given as something that is no number, count as 0.
        std::int64_t places = whole(arg(a, 1), 0);
        if (places > 15) places = 15;
        if (places < -15) places = -15;
        double scale = std::pow(10.0, static_cast<double>(places));
        // Shifts the wanted digits before the point, rounds, and shifts back: 2.71828 to 2 places
        // is 271.828, then 272, then 2.72. Halves go away from zero, so -2.5 to 0 places gives -3.
        double r = std::round(a[0].as_number() * scale) / scale;
        // The kind of the result follows the places asked for, not the value: with 0 or fewer it
        // is an integer if it fits, with 1 or more a decimal even when nothing stands after the
        // point.
        if (places <= 0 && std::fabs(r) < 9.2e18)
            return Value::integer(static_cast<std::int64_t>(r));
        return Value::decimal(r);
    });
    register_routine("ABS", [](Args a) {
        Check c{"ABS", a};
        if (!c.number(0)) return c.result;
        // The smallest integer has no positive counterpart in 64 bits, and llabs would overflow on
        // it; it falls through and gives a decimal, 2 to the 63rd.
        if (a[0].is_integer() && a[0].as_integer() != INT64_MIN)
            return Value::integer(std::llabs(a[0].as_integer()));
        return Value::decimal(std::fabs(a[0].as_number()));
    });
    auto extreme = [](const char* name, bool want_max) {
        register_routine(name, [name, want_max](Args a) {
            Check c{name, a};
            if (!c.number(0) || !c.number(1)) return c.result;
            bool first = want_max ? a[0].as_number() >= a[1].as_number()
                                  : a[0].as_number() <= a[1].as_number();
            // Gives back the argument itself, so an integer stays an integer when compared with a
            // decimal. On a tie the first argument wins, for MAX and MIN alike.
            return first ? a[0] : a[1];
        });
    };
    extreme("MAX", true);
    extreme("MIN", false);
}

// YYYY-MM-DD: one to four digits, then one or two and one or two, nothing
// else (no sign, no blank, no digits enough to overflow).
bool read_ymd(std::string_view s, int& y, int& m, int& d) {
    // Digits are added onto what the three variables hold, so the caller must set them to 0 first.
    // After a failure they may be partly filled and mean nothing.
    int* parts[] = {&y, &m, &d};
    const std::size_t widest[] = {4, 2, 2};
    std::size_t i = 0;
    for (int p = 0; p < 3; ++p) {
        if (p > 0 && (i >= s.size() || s[i++] != '-')) return false;
        const std::size_t begin = i;
        // Stops at the widest allowed part without failing there; the surplus digit then fails as
        // a missing dash or as a rest at the end. "12024-01-01" reads 1202 and finds 4 where the
        // dash should be, while "2024-3-7" is accepted.
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - begin < widest[p])
            *parts[p] = *parts[p] * 10 + (s[i++] - '0');
        if (i == begin) return false;
    }
    return i == s.size();
}

void register_dates() {
    // DATE() today; DATE("YYYY-MM-DD") that day.
    register_routine("DATE", [](Args a) {
        if (a.empty()) {
            std::time_t now = std::time(nullptr);
            std::tm local{};
            // The day is that of the local time zone. localtime_r fills the caller's own struct
            // rather than one shared by the process; it counts years from 1900 and months from 0,
            // which the call below corrects.
            localtime_r(&now, &local);
            return Value::date(days_from_civil(local.tm_year + 1900,
                                               static_cast<unsigned>(local.tm_mon + 1),
                                               static_cast<unsigned>(local.tm_mday)));
        }
        Check c{"DATE", a};
        if (!c.text(0)) return c.result;
        const std::string_view s = trim_blanks(a[0].as_text());
        int y = 0, m = 0, d = 0;
        // A day that exists: the calendar gives the same year, month and day back.
        bool exists = read_ymd(s, y, m, d) && y >= kFirstYear && y <= kLastYear && m >= 1 &&
                      m <= 12 && d >= 1 && d <= 31;
        std::int32_t days = 0;
        if (exists) {
            const auto month = static_cast<unsigned>(m), day = static_cast<unsigned>(d);
            days = days_from_civil(y, month, day);
            int y2;
            unsigned m2, d2;
            civil_from_days(days, y2, m2, d2);
            // The ranges alone let 2023-02-30 through. Turned into a day number and back it comes
            // out as a different date and is refused, while 2024-02-29 comes back unchanged.
            exists = y2 == y && m2 == month && d2 == day;
        }
        if (!exists)
            return raise_error(
                gencode::Argument, subcode::BuiltinArgument, "Argument error",
                "DATE expects a day of the calendar as YYYY-MM-DD, not \"" + std::string(s) + "\"");
        return Value::date(days);
    });
}

}  // namespace

// The groups share no name and do not build on one another, so their order here is free. A new
// builtin belongs in one of them, or in a new group called from here.
void register_builtins() {
    register_output();
    register_lists();
    register_control();
    register_loops();
    register_texts();
    register_numbers();
    register_dates();
}

}  // namespace kv::core
