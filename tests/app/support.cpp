// What the counter's tests share (see support.hpp).
#include "tests/app/support.hpp"

#include <memory>

#include "app/velmora.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"

namespace kv::apptest {

kv::toolkit::HeadlessToolkit& install_headless() {
    auto t = std::make_unique<kv::toolkit::HeadlessToolkit>();
    kv::toolkit::HeadlessToolkit& tk = *t;
    kv::toolkit::set_toolkit(std::move(t));
    return tk;
}

namespace {
// Stand-ins for the error system's start-up and step-map registrations while
// it is not part of the build: the registrations append their arguments to
// the step-map tables, and ERRORSYS starts the toolkit.
void error_system_stand_ins() {
    using kv::core::Args;
    using kv::core::Table;
    auto appender = [](Table t) {
        return [t](Args a) {
            kv::core::table(t).append(Value::list(std::vector<Value>(a.begin(), a.end())));
            return Value();
        };
    };
    kv::core::register_routine("KV_ESARES", appender(Table::EsRes));
    kv::core::register_routine("KV_ESAGOAL", appender(Table::EsGoal));
    kv::core::register_routine("KV_ESASTEP", appender(Table::EsStep));
    kv::core::register_routine("ERRORSYS", [](Args) {
        kv::toolkit::toolkit().init();
        return Value();
    });
}
}  // namespace

void run_program(std::vector<std::string> args) {
    error_system_stand_ins();
    kv::app::run_velmora(args);
}

void run_program(kv::toolkit::HeadlessToolkit& tk, std::function<void()> user,
                 std::vector<std::string> args) {
    tk.on_loop(std::move(user));
    run_program(std::move(args));
}

}  // namespace kv::apptest
