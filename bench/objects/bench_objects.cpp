// Member access through a path against its baseline: a method call
// KV_OOP2("OBJ.M()") against KV_CALLR of the method's address, and reads
// and writes of a data member, with the object made after N others of the
// same class (the object and class lookups walk the tables).
#include <benchmark/benchmark.h>

#include <string>

#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/kvlib.hpp"
#include "kvlib/objects/members.hpp"

namespace {

using namespace kv::core;

// A class shaped like the gateway's: five data members, eight methods, a
// mother class with two more.
void setup() {
    kv::install_routines();
    register_routine("NOOP", [](Args) { return Value(); });
    kv_on();
    ProgramRef p = parse_script(R"kv(
KV_NEWSERVER("S1", "Slave", "000")
KV_FLAG := 1
KV_FLAG2 := 1
KV_NEWATOM("DATA")
KV_NEWSHELL("L")
KV_NEWSUBSHELL("S")
KV_NEWVAR("Socket_Address", 1)
KV_NEWVAR("Socket_Port", 1)
KV_NEWVAR("DATASTR", 1)
KV_NEWVAR("Feedback", 1)
KV_NEWVAR("MultiSend", 1)
KV_NEWSUBSHELL("BASE")
KV_NEWVAR("BASEVAR", 1)
KV_FLAG := 4
KV_FLAG3 := 2
KV_NEWCIRCUIT("SYS_C1")
KV_NEWBRANCH("B1")
KV_NRESIS("CONNECT")
KV_NRESIS("SENDDATA")
KV_NRESIS("DATAARRIVAL")
KV_NRESIS("CLOSE")
KV_NRESIS("STARTUP")
KV_NRESIS("SENDVETO")
KV_NRESIS("NEW_CONNECTION")
KV_NRESIS("LISTEN")
KV_NEWBRANCH("B0")
KV_NRESIS("BASEM")
KV_NRESIS("OTHER")
KV_NEWR("NOOP()", "Circuits\SYS_C1\B1\LISTEN")
KV_NCLASS("BASE", NIL, "DATA:L:BASE", "SYS_C1\B0")
KV_NCLASS("VSL3", "BASE", "DATA:L:S", "SYS_C1\B1")
)kv");
    run_script(*p, "MAIN");
}

void make_objects(int others) {
    ProgramRef p = parse_script(R"kv(KV_NOBJECT(NIL, "VSL3")
)kv");
    for (int i = 0; i < others; ++i) run_script(*p, "MAIN");
    run_script(*parse_script("KV_NOBJECT(\"TARGET\", \"VSL3\")\n"), "MAIN");
    kv::objects::kv_oop1(Value::text("TARGET.DATASTR"), Value::text("hello"));
}

void prepare(benchmark::State& state) {
    setup();
    make_objects(static_cast<int>(state.range(0)));
}

void BM_MethodCallByPath(benchmark::State& state) {
    prepare(state);
    const Value path = Value::text("TARGET.LISTEN()");
    for (auto _ : state) benchmark::DoNotOptimize(kv::objects::kv_oop2(path));
}
BENCHMARK(BM_MethodCallByPath)->Arg(0)->Arg(100)->Arg(1000);

void BM_CallrOfTheMethodsAddress(benchmark::State& state) {
    prepare(state);
    const std::string address = "CIRCUITS\\SYS_C1\\B1\\LISTEN()";
    for (auto _ : state) benchmark::DoNotOptimize(kv_callr(address));
}
BENCHMARK(BM_CallrOfTheMethodsAddress)->Arg(0)->Arg(100)->Arg(1000);

void BM_MemberReadByPath(benchmark::State& state) {
    prepare(state);
    const Value path = Value::text("TARGET.DATASTR");
    for (auto _ : state) benchmark::DoNotOptimize(kv::objects::kv_oop2(path));
}
BENCHMARK(BM_MemberReadByPath)->Arg(0)->Arg(100)->Arg(1000);

void BM_MemberWriteByPath(benchmark::State& state) {
    prepare(state);
    const Value path = Value::text("TARGET.DATASTR");
    const Value v = Value::text("x");
    for (auto _ : state) kv::objects::kv_oop1(path, v);
}
BENCHMARK(BM_MemberWriteByPath)->Arg(0)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
