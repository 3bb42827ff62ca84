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
#include <type_traits>
#include <utility>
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

// The names of every defined routine, sorted.
std::vector<std::string> routine_names();
// The defined routines nearest to a name no routine has, for the message of
// a call that found none: those at the smallest edit distance (letter case
// ignored), at most `most` of them, and none when even the nearest differs
// in more than a third of the name's characters (or the name is longer
// than 64 characters).
std::vector<std::string> nearest_routine_names(std::string_view name, std::size_t most = 3);

// A routine the code calls by a fixed name over and over (the firing loop's
// request processing and systems step): looked up again only when the
// registry gained a name, since entries are never removed.
class KnownRoutine {
  public:
    explicit KnownRoutine(std::string_view name) : name_(name) {}
    // The entry, or nullptr while no routine has the name.
    Routine* get() {
        if (generation_ != routines_generation()) {
            routine_ = find_routine(name_);
            generation_ = routines_generation();
        }
        return routine_;
    }

  private:
    std::string_view name_;
    Routine* routine_ = nullptr;
    std::uint64_t generation_ = ~std::uint64_t{0};
};

// The argument at position i (0-based), or nothing when fewer were passed.
inline const Value& arg(Args args, std::size_t i) {
    static const Value kNil;
    return i < args.size() ? args[i] : kNil;
}

namespace detail {
template <class R, class... P, std::size_t... I>
Value forward_arguments(R (*op)(P...), Args a, std::index_sequence<I...>) {
    static_assert((std::is_same_v<P, const Value&> && ...),
                  "an operation takes its arguments as const Value&");
    if constexpr (std::is_void_v<R>) {
        op(arg(a, I)...);
        return Value();
    } else {
        return op(arg(a, I)...);
    }
}
}  // namespace detail

// Registers an operation whose routine only passes on its arguments: the
// routine hands its first arguments to `op` in order (nothing for one not
// passed; extra ones are dropped). A command answers nothing, a query
// answers op's value. An op that takes the argument list itself (Args) gets
// it whole. Write a routine by hand only where it does more than that.
template <class... P>
void register_command(std::string_view name, void (*op)(P...)) {
    register_routine(name, [op](Args a) {
        return detail::forward_arguments(op, a, std::index_sequence_for<P...>{});
    });
}
template <class... P>
void register_query(std::string_view name, Value (*op)(P...)) {
    register_routine(name, [op](Args a) {
        return detail::forward_arguments(op, a, std::index_sequence_for<P...>{});
    });
}
// The same for a captureless lambda of none or one argument.
inline void register_command(std::string_view name, void (*op)()) {
    register_command<>(name, op);
}
inline void register_command(std::string_view name, void (*op)(const Value&)) {
    register_command<const Value&>(name, op);
}
inline void register_query(std::string_view name, Value (*op)()) {
    register_query<>(name, op);
}
inline void register_query(std::string_view name, Value (*op)(const Value&)) {
    register_query<const Value&>(name, op);
}
inline void register_command(std::string_view name, void (*op)(Args)) {
    register_routine(name, [op](Args a) {
        op(a);
        return Value();
    });
}
inline void register_query(std::string_view name, Value (*op)(Args)) {
    register_routine(name, [op](Args a) { return op(a); });
}

}  // namespace kv::core
