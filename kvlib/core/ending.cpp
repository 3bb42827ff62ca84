// The one ending of the program (see ending.hpp).
#include "kvlib/core/ending.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace kv::core {

namespace {

struct Step {
    CleanupId id;
    std::string name;
    CleanupStep run;
};

// Never destroyed: steps may still be registered or run while static
// objects are torn down after std::exit.
struct Registry {
    std::vector<Step> steps;  // oldest first
    CleanupId next_id = 1;
    ProgramExit exit;
    int error_status = 0;
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

}  // namespace

CleanupId add_cleanup(std::string name, CleanupStep step) {
    Registry& r = registry();
    const CleanupId id = r.next_id++;
    r.steps.push_back(Step{id, std::move(name), std::move(step)});
    return id;
}

void remove_cleanup(CleanupId id) {
    auto& steps = registry().steps;
    for (auto it = steps.begin(); it != steps.end(); ++it)
        if (it->id == id) {
            steps.erase(it);
            return;
        }
}

std::vector<std::string> pending_cleanups() {
    std::vector<std::string> names;
    for (const auto& s : registry().steps) names.push_back(s.name);
    return names;
}

void run_cleanup_steps() {
    Registry& r = registry();
    // Taken off before it runs: a step that ends the program again (an error
    // in it) leaves the rest to that inner ending and is never run twice.
    while (!r.steps.empty()) {
        Step step = std::move(r.steps.back());
        r.steps.pop_back();
        if (step.run) step.run();
    }
}

void end_program(int status) {
    Registry& r = registry();
    run_cleanup_steps();
    std::fflush(stdout);
    std::fflush(stderr);
    if (r.exit) {
        ProgramExit exit = r.exit;  // the replacement may replace itself
        exit(status);
        return;
    }
    std::exit(status);
}

void set_error_status(int status) {
    registry().error_status = status;
}

int error_status() {
    return registry().error_status;
}

void set_program_exit(ProgramExit exit) {
    registry().exit = std::move(exit);
}

}  // namespace kv::core
