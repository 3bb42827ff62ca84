// kvrun's help from its reference (see help.hpp).
#include "tools/kvrun/help.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "kvlib/core/console.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/text.hpp"
#include "tools/kvrun/reference.hpp"

namespace kv::kvrun {

namespace {

// Both lists come from one reference text and are replaced together, so a routine's row and its
// example match.
struct Reference {
    std::vector<RoutineEntry> routines;
    std::vector<Example> examples;
};

// Built on the first call and empty until set_help_reference runs; until then each registered
// routine gets the bare "NAME(...)" line and no example.
Reference& reference() {
    static Reference r;
    return r;
}

// Puts what the user typed into the form the lookups compare exactly: " kv_newr " becomes
// "KV_NEWR".
std::string upper(std::string_view s) {
    return core::upper_ascii(core::trim_blanks(s));
}

// A cell of the reference as a terminal shows it: "\|" is a bar.
std::string plain(std::string_view cell) {
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        // Only the backslash is skipped; the next turn appends the bar, so "a\|b" gives "a|b". A
        // backslash before another character, or at the end, stays.
        if (cell[i] == '\\' && i + 1 < cell.size() && cell[i + 1] == '|') continue;
        out += cell[i];
    }
    return out;
}

// The pointer leads into the shared reference and dangles once set_help_reference replaces it, so
// use it at once and don't keep it.
const RoutineEntry* entry_of(const std::string& name) {
    for (const RoutineEntry& e : reference().routines)
        if (e.name == name) return &e;
    return nullptr;
}

std::string line_of(const std::string& name) {
    const RoutineEntry* e = entry_of(name);
    // A routine can be registered without having a row in the reference; it still gets a line.
    if (!e) return name + "(...)";
    return plain(e->signature) + " -> " + plain(e->result) + ": " + plain(e->does);
}

// Whether a word of the text is the name (letter case ignored).
bool uses(const std::string& text, const std::string& name) {
    const std::string up = upper(text);
    // A hit inside a longer word doesn't end the search: for KV_NEW in "KV_NEWR() KV_NEW()" the
    // first hit fails because R follows, and the second succeeds.
    for (std::size_t at = up.find(name); at != std::string::npos; at = up.find(name, at + 1)) {
        const auto word = [&](std::size_t i) {
            // The cast matters because isalnum is undefined for negative char values. Counting the
            // underscore keeps NEW from matching within KV_NEW.
            return std::isalnum(static_cast<unsigned char>(up[i])) || up[i] == '_';
        };
        // Testing for position 0 first keeps at - 1 from wrapping around; the next line guards the
        // end of the text the same way.
        const bool starts = at == 0 || !word(at - 1);
        const bool ends = at + name.size() >= up.size() || !word(at + name.size());
        if (starts && ends) return true;
    }
    return false;
}

void print(const std::string& text) {
    std::FILE* out = core::print_output();
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}

}  // namespace

void set_help_reference(std::string_view doc) {
    reference() = Reference{reference_routines(doc), reference_examples(doc)};
}

std::vector<std::string> describe_routines(std::string_view wanted) {
    std::string w = upper(wanted);
    const bool prefix = !w.empty() && w.back() == '*';
    // The star is dropped so that the rest can be compared as a prefix. "*" alone leaves an empty
    // prefix, which every registered name begins with.
    if (prefix) w.pop_back();
    std::vector<std::string> lines;
    for (const std::string& name : core::routine_names())
        if (prefix ? name.rfind(w, 0) == 0 : name == w) lines.push_back(line_of(name));
    return lines;
}

std::vector<std::string> nearest_names(std::string_view wanted) {
    return core::nearest_routine_names(upper(wanted));
}

std::string session_help() {
    return R"(A KVLIB session: type a statement and Enter; its value is shown.
  x := 40 + 2                 a variable (:= assigns, = compares)
  PRINT("x is", x)            a routine called: NAME(arguments)
  ROUTINE("TWICE", {|n| n * 2})   a routine of your own: TWICE(21) gives 42
  KV_ON()                     the state tables, before any KVLIB operation
A statement continues on the next line after an open bracket, brace or
parenthesis, a trailing operator, or a line ending in ";".
Finding a routine:
  HELP("KV_NEWR")             its arguments, result and a worked example
  HELP("KV_NEW*")             every routine whose name begins KV_NEW
  Tab                         completes the name of a routine or variable
  SHOWSTATE("KV_SERVERS", 1)  a state table's record, its fields by name
The guide docs/guide.md ("Servers that talk") goes step by step; the
reference docs/kvrun.md describes every routine (kvrun --list NAME prints
its line). Ctrl-C stops a running statement; QUIT() or Ctrl-D ends.
)";
}

void register_help() {
    // The handler captures nothing and looks the reference up at each call, so HELP may be
    // registered before or after the reference is set.
    core::register_routine("HELP", [](core::Args args) {
        const core::Value& what = core::arg(args, 0);
        if (what.is_nil()) {
            print(session_help());
            return core::Value();
        }
        const std::string wanted =
            what.is_text() ? std::string(what.as_text()) : core::show_value(what);
        const std::vector<std::string> lines = describe_routines(wanted);
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        // The number of matches picks the answer: none gives the nearest names, one adds a worked
        // example, several give just their lines.
        if (lines.empty()) {
            text = "No routine " + upper(wanted) + ".";
            const auto near = nearest_names(wanted);
            // The first name brings the heading and later ones a comma, as in " Nearest: A, B";
            // with no near names nothing is added.
            for (std::size_t i = 0; i < near.size(); ++i)
                text += (i ? ", " : " Nearest: ") + near[i];
            text += "\nHELP(\"PREFIX*\") lists the routines whose names begin with PREFIX.\n";
        } else if (lines.size() == 1) {
            const std::string name = upper(wanted);
            // Stops at the first example whose script uses the name as a whole word, so the order
            // of the examples in the reference decides which is shown.
            for (const Example& e : reference().examples)
                if (uses(e.script, name)) {
                    text += "\nExample (docs/kvrun.md, \"" + e.title + "\"):\n";
                    std::string script = e.script;
                    // Indents line by line. For "a\nb" the first turn takes "a" and moves to 2;
                    // the second finds no newline, and substr cuts the oversized count to what is
                    // left. A final newline adds no blank line, since the position then equals the
                    // size.
                    for (std::size_t at = 0; at < script.size();) {
                        const std::size_t end = script.find('\n', at);
                        text += "  " + script.substr(at, end - at) + "\n";
                        at = end == std::string::npos ? script.size() : end + 1;
                    }
                    // An example with no recorded output ends after its script, without a
                    // "prints:" heading.
                    if (!e.output.empty()) {
                        text += "prints:\n";
                        for (std::size_t at = 0; at < e.output.size();) {
                            const std::size_t end = e.output.find('\n', at);
                            text += "  " + e.output.substr(at, end - at) + "\n";
                            at = end == std::string::npos ? e.output.size() : end + 1;
                        }
                    }
                    break;
                }
        }
        print(text);
        return core::Value();
    });
}

}  // namespace kv::kvrun
