// The routine registry (see routines.hpp).
#include "kvlib/core/routines.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "kvlib/core/text.hpp"

namespace kv::core {

namespace {

struct Registry {
    std::unordered_map<std::string, std::unique_ptr<Routine>> by_name;  // upper-case keys
    std::uint64_t generation = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

Routine& entry(std::string_view name) {
    Registry& r = registry();
    std::string key = upper_ascii(trim_blanks(name));
    auto it = r.by_name.find(key);
    if (it != r.by_name.end()) return *it->second;
    auto routine = std::make_unique<Routine>();
    routine->name = key;
    Routine& ref = *routine;
    r.by_name.emplace(std::move(key), std::move(routine));
    ++r.generation;
    return ref;
}

}  // namespace

void register_routine(std::string_view name, NativeRoutine fn) {
    Routine& r = entry(name);
    r.native = std::move(fn);
    r.callable = Value();
}

void register_routine(std::string_view name, Value callable) {
    Routine& r = entry(name);
    r.native = nullptr;
    r.callable = std::move(callable);
}

Routine* find_routine(std::string_view name) {
    Registry& r = registry();
    // Names arrive upper-case from the parser in the common case; fold only
    // when needed.
    bool upper = true;
    for (char c : name)
        if (c >= 'a' && c <= 'z') {
            upper = false;
            break;
        }
    auto it = upper ? r.by_name.find(std::string(name)) : r.by_name.find(upper_ascii(name));
    return it == r.by_name.end() ? nullptr : it->second.get();
}

std::uint64_t routines_generation() {
    return registry().generation;
}

std::vector<std::string> routine_names() {
    std::vector<std::string> names;
    for (const auto& [name, routine] : registry().by_name)
        if (routine->defined()) names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> nearest_routine_names(std::string_view name, std::size_t most) {
    // A call that fails again and again (a loop, a hook that returns) asks
    // again and again: the answers are kept until the registry changes, and
    // a name far longer than any routine's is no slip of a routine's name.
    constexpr std::size_t kLongestLooked = 64;
    constexpr std::size_t kAnswersKept = 256;
    struct Answers {
        std::uint64_t generation = 0;
        std::unordered_map<std::string, std::vector<std::string>> by_name;
    };
    static Answers answers;
    const std::string wanted = upper_ascii(trim_blanks(name));
    if (wanted.size() > kLongestLooked) return {};
    if (answers.generation != routines_generation() || answers.by_name.size() >= kAnswersKept) {
        answers.by_name.clear();
        answers.generation = routines_generation();
    }
    const std::string key = wanted + '\n' + std::to_string(most);
    if (auto it = answers.by_name.find(key); it != answers.by_name.end()) return it->second;
    std::size_t best = std::max<std::size_t>(1, wanted.size() / 3);
    std::vector<std::string> nearest;
    for (const std::string& candidate : routine_names()) {
        // Lengths that differ by more than the best distance cannot beat it.
        const std::size_t apart = candidate.size() > wanted.size()
                                      ? candidate.size() - wanted.size()
                                      : wanted.size() - candidate.size();
        if (apart > best) continue;
        const std::size_t d = edit_distance(wanted, candidate);
        if (d > best) continue;
        if (d < best) {
            best = d;
            nearest.clear();
        }
        nearest.push_back(candidate);
    }
    if (nearest.size() > most) nearest.resize(most);
    answers.by_name.emplace(key, nearest);
    return nearest;
}

}  // namespace kv::core
