// The routine registry: one case-insensitive table of every routine that
// evaluated text can call: the KVLIB operations, the application's routines
// and the script builtins. Entries are never removed, so a Routine* stays
// valid; registering a name again replaces what the entry runs. A parsed call
// remembers the entry it found together with the registry's generation,
// which changes only when a new name is added.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/core/value.hpp"

namespace kv::core {

using Args = std::span<const Value>;
using NativeRoutine = std::function<Value(Args)>;

struct Routine {
    std::string name;      // upper-case; also the name of its frame
    NativeRoutine native;  // set for C++ routines
    Value callable;        // set for routines defined by a script callable
    bool defined() const { return native || callable.is_callable(); }
};

void register_routine(std::string_view name, NativeRoutine fn);
void register_routine(std::string_view name, Value callable);

Routine* find_routine(std::string_view name);
std::uint64_t routines_generation();

// Registers an operation whose routine only passes on its arguments: a
// command takes none or the first and answers nothing, a query takes none
// and answers its value.
void register_command(std::string_view name, void (*op)());
void register_command(std::string_view name, void (*op)(const Value&));
void register_query(std::string_view name, Value (*op)());

// The names of every defined routine, sorted.
std::vector<std::string> routine_names();
// The defined routines nearest to a name no routine has, for the message of
// a call that found none: those at the smallest edit distance (letter case
// ignored), at most `most` of them, and none when even the nearest differs
// in more than a third of the name's characters.
std::vector<std::string> nearest_routine_names(std::string_view name, std::size_t most = 3);

// The argument at position i (0-based), or nothing when fewer were passed.
inline const Value& arg(Args args, std::size_t i) {
    static const Value kNil;
    return i < args.size() ? args[i] : kNil;
}

}  // namespace kv::core
