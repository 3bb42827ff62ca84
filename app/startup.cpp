// The program's start: the initialisation procedure INIT_VELMORA$ (runtime
// state and step map), MAIN (the server "Server1", its code structure, the
// two resistances and the call of the window resistance), STARTSERVER and
// WIN32EVENTS, and run_velmora, which runs them in the fixed order after the
// error system. The error system and the step map's operations are called
// by name, as the generated program calls every runtime operation.
#include <string>

#include "app/statements.hpp"
#include "app/velmora.hpp"
#include "errors/errorsys.hpp"
#include "kvlib/core/circuits.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/kvlib.hpp"
#include "toolkit/routines.hpp"
#include "toolkit/toolkit.hpp"

namespace kv::app {

namespace {

using kv::core::Args;
using kv::core::call_named;
using kv::core::Table;

constexpr int kArguments = 8;  // SP1 ... SP8

void set_flag(Table flag, std::int64_t mode) {
    kv::core::set_table_value(flag, Value::integer(mode));
}

Value init_velmora(Args) {
    RoutineFrame f("INIT_VELMORA$");
    f.line(205);
    kv::core::kv_on();
    const Value address = Value::text(kWindowAddress);
    f.line(206);
    {
        Value args[] = {address, Value::integer(kLineBase)};
        call_named("KV_ESARES", args);
    }
    f.line(207);
    {
        Value args[] = {address, Value::text(kGoal)};
        call_named("KV_ESAGOAL", args);
    }
    int line = 208;  // one registration a line, to 300
    for (const Step& s : step_map()) {
        f.line(line++);
        Value args[] = {address, Value::text(s.text), Value::integer(s.first),
                        Value::integer(s.last)};
        call_named("KV_ESASTEP", args);
    }
    f.line(301);
    return Value();
}

Value main_routine(Args a) {
    RoutineFrame f("MAIN");
    f.line(17);
    kv::core::declare_global("TRUE");
    kv::core::declare_global("FALSE");
    f.line(18);
    kv::core::set_global("TRUE", Value::logical(true));
    f.line(19);
    kv::core::set_global("FALSE", Value::logical(false));
    f.line(20);
    kv::core::kv_newserver(Value::text(kServerName), Value::text("Slave"), Value::text("000"));

    // The arguments are kept for the length of MAIN, which is the whole run.
    f.line(21);
    kv::core::PrivateScope arguments;
    for (int i = 0; i < kArguments; ++i)
        arguments.declare("SP" + std::to_string(i + 1), kv::core::arg(a, i));

    // Structure section (no atoms), then the code section.
    f.line(24);
    set_flag(Table::Flag3, 1);
    set_flag(Table::Flag, 1);
    set_flag(Table::Flag2, 1);
    f.line(25);
    set_flag(Table::Flag, 4);
    set_flag(Table::Flag2, 3);
    set_flag(Table::Flag3, 2);
    f.line(26);
    kv::core::kv_newcircuit(Value::text("Main"));
    f.line(27);
    kv::core::kv_newbranch(Value::text("Main"));
    f.line(28);
    kv::core::kv_nresis(Value::text("Main"));
    // Veto and channel section (none).
    f.line(29);
    set_flag(Table::Flag3, 3);

    f.line(32);
    kv::core::kv_newr(Value::text(kIdleCallText), Value::text(kIdleAddress));
    f.line(34);
    kv::core::kv_addres(Value::text(kIdleAddress));
    f.line(37);
    kv::core::kv_newr(Value::text(kWindowCallText), Value::text(kWindowAddress));
    f.line(40);
    kv::core::kv_callr(Value::text(kWindowAddress));
    f.line(41);
    return Value();
}

Value start_server(Args) {
    RoutineFrame f("STARTSERVER");
    f.line(44);
    call_named("KV_FIREON", {});
    f.line(45);
    return Value();
}

Value win32_events(Args) {
    RoutineFrame f("WIN32EVENTS");
    f.line(48);
    kv::toolkit::toolkit().process_messages();
    f.line(49);
    return Value();
}

}  // namespace

void register_velmora_routines() {
    using kv::core::register_routine;
    register_routine("INIT_VELMORA$", init_velmora);
    register_routine("MAIN", main_routine);
    register_routine("STARTSERVER", start_server);
    register_routine("WIN32EVENTS", win32_events);
    detail::register_window_routines();
}

int run_velmora(const std::vector<std::string>& args) {
    kv::install_routines();
    kv::errors::install();
    kv::toolkit::register_toolkit_routines();
    register_velmora_routines();
    kv::toolkit::toolkit().add_icon(kIconResource, velmora_icon());

    call_named("ERRORSYS", {});
    call_named("INIT_VELMORA$", {});
    std::vector<Value> argv;
    for (const auto& s : args) argv.push_back(Value::text(s));
    call_named("MAIN", argv);
    return 0;
}

}  // namespace kv::app
