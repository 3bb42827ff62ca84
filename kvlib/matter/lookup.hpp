// Lookups by name over the matter tables: the name rules each operation
// uses, the search for a named record of a table, and the search for a
// location (an atom, a shell of it and a subshell of that) by its three
// names. The virtual data files find their definitions and subshells through
// the same functions. The name comparison itself is core::names_match.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/core/value.hpp"

namespace kv::matter {

using core::ListObj;
using core::Match;
using core::NameRule;
using core::Value;

// The rules the operations use, named for what they compare.
inline constexpr NameRule kExactNoCaseTrimmed{Match::Exact, true, true};
inline constexpr NameRule kPrefixNoCaseTrimmed{Match::Prefix, true, true};
inline constexpr NameRule kPrefixNoCase{Match::Prefix, true, false};
inline constexpr NameRule kPrefixCaseSensitive{Match::Prefix, false, false};

// Whether a stored name matches a wanted one. Only texts have names: a
// field that is missing or holds anything else, or a wanted value that is
// not a text (the number 0 of a location never selected), matches nothing.
bool name_matches(const Value* stored, const Value& wanted, NameRule rule);

// Whether a record's id field holds the same whole number as `id`. Ids are
// compared as whole numbers (1 and 1.0 are the same id); anything else,
// such as the empty id of a location that was not found, matches nothing.
bool same_id(const Value* field, const Value& id);

// How the matter operations find records: through the remembered lookups
// and the electron index (the normal way), or by walking the tables every
// time. The two give the same answers; the walk is there so that tests and
// benchmarks can compare them.
enum class LookupMode { Indexed, Walk };
void set_lookup_mode(LookupMode mode);
LookupMode lookup_mode();

enum class Take { First, Last };

// The position of the first or last record of `table` whose field
// `name_field` matches `wanted`, counting only the records of `server`
// when one is given (field 1); 0 when none matches.
std::size_t find_named(const ListObj& table, int name_field, const Value& wanted, NameRule rule,
                       Take take, std::optional<std::int64_t> server);

// How a location is looked up: a rule per level, and whether the records of
// every server count or only those of the active server.
struct LocationRule {
    NameRule atom;
    NameRule shell;
    NameRule subshell;
    bool all_servers;
};

// Loading: the active server's records, exact names, letter case and
// surrounding blanks ignored.
inline constexpr LocationRule kLoadLocation{kExactNoCaseTrimmed, kExactNoCaseTrimmed,
                                            kExactNoCaseTrimmed, false};
// Uploading and new electrons: the active server's records, prefixes.
inline constexpr LocationRule kSelectedPrefixLocation{kPrefixNoCase, kPrefixNoCase, kPrefixNoCase,
                                                      false};
// Marks: every server's records; the shell by prefix, the rest exact.
inline constexpr LocationRule kMarkLocation{kExactNoCaseTrimmed, kPrefixNoCaseTrimmed,
                                            kExactNoCaseTrimmed, true};
// Copy, move and the virtual data files: every server's records, prefixes.
inline constexpr LocationRule kAnyServerPrefixLocation{kPrefixNoCase, kPrefixNoCase, kPrefixNoCase,
                                                       true};

// The ids found for a location: each nil when its step found nothing (and
// then every later step finds nothing either).
struct Location {
    Value atom;
    Value shell;
    Value subshell;
    bool found() const { return !subshell.is_nil(); }
};

// Finds a location in three steps, each taking the first match: the atom by
// name, the shell by the found atom id and name, the subshell by the found
// atom and shell ids and name. The answer is remembered per rule, server and
// names until one of the three tables changes (an append, an outside write).
// In the walk mode it is find_location_by_walk.
Location find_location(const Value& atom, const Value& shell, const Value& subshell,
                       const LocationRule& rule);
// The same by walking the tables every time (the reference for the above).
Location find_location_by_walk(const Value& atom, const Value& shell, const Value& subshell,
                               const LocationRule& rule);

}  // namespace kv::matter
