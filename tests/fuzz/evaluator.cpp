// Fuzz target of the script reader and the evaluator: the bytes are a
// script, read as kvrun reads a file and run with the builtins and the
// in-memory operations of the runtime (servers, resistances, circuits, the
// matter model, virtual data files). What could wait or reach outside is
// left out or replaced: no firing loop, no sleep, no files, sockets or
// toolkit; PRINT shows its arguments into nothing and the console only
// records. A budget of evaluation steps ends loops, a lowered bound on
// every text and list keeps memory small, and the hook returns, so that
// every input is evaluated to its end or stopped by runtime errors.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "kvlib/core/builtins.hpp"
#include "kvlib/core/circuits.hpp"
#include "kvlib/core/console.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/matter.hpp"
#include "kvlib/vdf/vdf.hpp"

namespace {

using namespace kv::core;

constexpr std::uint64_t kStepsPerInput = 20000;
constexpr std::size_t kLargestBuilt = std::size_t{1} << 14;  // 16 KiB a text or a list

void install() {
    set_console(std::make_unique<CapturingConsole>());
    set_error_hook([](const ErrorRecord& e) {
        Value quiet;
        return quiet_error_result(e, quiet) ? quiet : Value();
    });
    register_builtins();
    register_server_routines();
    register_resistance_routines();
    register_circuit_routines();
    kv::matter::register_matter_routines();
    kv::vdf::register_vdf_routines();
    register_routine("SLEEPMS", [](Args) { return Value(); });
    register_routine("PRINT", [](Args a) {
        std::size_t shown = 0;
        for (const Value& v : a) shown += show_value(v).size();
        return Value::integer(static_cast<std::int64_t>(shown));
    });
    set_max_built_size(kLargestBuilt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool installed = (install(), true);
    (void)installed;
    kv_on();
    set_evaluation_budget(kStepsPerInput);
    const ProgramRef script =
        parse_script(std::string_view(reinterpret_cast<const char*>(data), size));
    if (script) run_script(*script, "FUZZ");
    set_evaluation_budget(0);
    static_cast<CapturingConsole&>(console()).reset();
    free_list_cycles();
    return 0;
}
