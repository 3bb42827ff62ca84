// The reference docs/kvrun.md as kvrun and its tests read it. A routine has
// one line, a table row that begins with its signature in backquotes:
//
//   | `SUBSTR(text, start, count)` | text | the part of text from start ... |
//
// A worked example is a ```kv block, followed (blank lines apart) by the
// ```output block of what it prints; a ```kv block without one prints
// nothing. Both forms are checked by the reference test, so what the
// reference says of the routines and the examples stays true.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv::kvrun {

struct RoutineEntry {
    std::string name;       // upper-case
    std::string signature;  // as written: "SUBSTR(text, start, count)"
    std::string result;     // the row's second column: "text"
    std::string does;       // its third: "count characters from start ..."
    int line = 0;
};
std::vector<RoutineEntry> reference_routines(std::string_view doc);

struct Example {
    std::string title;  // the heading above it
    std::string script;
    std::string output;
    int line = 0;  // of the ```kv line
};
std::vector<Example> reference_examples(std::string_view doc);

// docs/state.md: a table variable is a heading "## `KV_NAME`" followed by a
// table whose rows begin with a position and a name in backquotes:
//
//   | 28 | `sharing_level` | the sharing level, 1 to 4 |
//
// names[i] is the name of position i + 1; meanings[i] its line of meaning.
struct StateTable {
    std::string variable;  // upper-case: "KV_SYSMEM"
    std::vector<std::string> names, meanings;
    int line = 0;  // of the heading
};
std::vector<StateTable> state_tables(std::string_view doc);

}  // namespace kv::kvrun
