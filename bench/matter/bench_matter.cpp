// The matter model on a large tree: one server holding 100,000 electrons in
// 1,000 subshells of 100 (10 atoms of 10 shells of 10 subshells). Each
// operation runs through the electron index and remembered lookups, and
// again by the plain walk of the tables, in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/limits.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/kvlib.hpp"
#include "kvlib/matter/electron_index.hpp"
#include "kvlib/matter/events.hpp"
#include "kvlib/matter/lookup.hpp"
#include "kvlib/matter/structure.hpp"

namespace {

using kv::Value;
using kv::core::Table;
using kv::matter::LookupMode;

constexpr int kAtoms = 10, kShells = 10, kSubshells = 10, kElectrons = 100;
constexpr std::size_t kTotal = std::size_t{kAtoms} * kShells * kSubshells * kElectrons;

Value name(const char* prefix, int i) {
    return Value::text(prefix + std::to_string(i));
}

// Builds the tree afresh: the benchmarks below add and remove electrons.
void build_tree() {
    kv::install_routines();
    kv::core::kv_on();
    kv::core::set_table_value(Table::Flag, Value::integer(1));
    kv::core::set_table_value(Table::Flag2, Value::integer(1));
    kv::core::kv_newserver(Value::text("BIG"), Value::text("Slave"), Value::text("000"));
    for (int a = 0; a < kAtoms; ++a) {
        kv::matter::kv_newatom(name("A", a));
        for (int s = 0; s < kShells; ++s) {
            kv::matter::kv_newshell(name("K", s));
            for (int ss = 0; ss < kSubshells; ++ss) {
                kv::matter::kv_newsubshell(name("S", ss));
                for (int e = 0; e < kElectrons; ++e) {
                    const Value args[] = {name("V", e), Value::integer(1), Value::integer(e)};
                    kv::matter::kv_newvar(args);
                }
            }
        }
    }
}

// Selects the subshell in the middle of the table (A5/K5/S5).
void select_middle() {
    kv::matter::kv_select(Value::integer(1), Value::text("A5"));
    kv::matter::kv_select(Value::integer(2), Value::text("K5"));
    kv::matter::kv_select(Value::integer(3), Value::text("S5"));
}

void prepare(LookupMode mode) {
    kv::matter::set_lookup_mode(mode);
    if (kv::core::table_cell(Table::Vars) == nullptr ||
        kv::core::table(Table::Vars).size() != kTotal)
        build_tree();
    select_middle();
    kv::matter::kv_loadsubshell();  // the index and the lookups are built here
}

void BM_LoadSubshell(benchmark::State& state, LookupMode mode) {
    prepare(mode);
    for (auto _ : state) {
        kv::matter::kv_loadsubshell();
        benchmark::DoNotOptimize(kv::core::sysmem(kv::core::slot::Domain));
    }
    state.counters["events"] =
        static_cast<double>(kv::core::sysmem(kv::core::slot::Domain).as_list().size());
}
BENCHMARK_CAPTURE(BM_LoadSubshell, indexed, LookupMode::Indexed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadSubshell, walk, LookupMode::Walk)->Unit(benchmark::kMicrosecond);

// The first load after a script's `v[i] := e`. Written into an electron,
// the write moves KV_VARS's stamp and the index is built again over the
// whole table; written into a list no cache reads, the load costs what a
// load costs.
void BM_LoadAfterScriptWrite(benchmark::State& state, const char* write) {
    prepare(LookupMode::Indexed);
    kv::core::set_global("W", Value::list({Value::integer(0)}));
    for (auto _ : state) {
        kv::core::eval_text(write);
        kv::matter::kv_loadsubshell();
    }
}
BENCHMARK_CAPTURE(BM_LoadAfterScriptWrite, into_an_electron, "KV_VARS[1][8] := 1")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadAfterScriptWrite, elsewhere, "W[1] := 1")->Unit(benchmark::kMicrosecond);

// A fixed number of new electrons, then the tree is built again.
void BM_Cnele(benchmark::State& state, LookupMode mode) {
    prepare(mode);
    const Value n = Value::text("NEW"), kind = Value::integer(2);
    for (auto _ : state) kv::matter::kv_cnele(n, kind);
    build_tree();  // after the timed loop
}
BENCHMARK_CAPTURE(BM_Cnele, indexed, LookupMode::Indexed)
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Cnele, walk, LookupMode::Walk)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// Deletes the last event of the middle subshell, about 50,000 electrons
// before the end of KV_VARS. The tree is built again every 100 deletions.
void BM_DaeLastEvent(benchmark::State& state, LookupMode mode) {
    prepare(mode);
    kv::matter::kv_gtle();
    for (auto _ : state) {
        if (kv::core::sysmem(kv::core::slot::Domain).as_list().empty()) {
            state.PauseTiming();
            build_tree();
            select_middle();
            kv::matter::kv_loadsubshell();
            kv::matter::kv_gtle();
            state.ResumeTiming();
        }
        kv::matter::kv_dae();
        kv::matter::kv_gtle();
    }
    build_tree();  // after the timed loop
}
BENCHMARK_CAPTURE(BM_DaeLastEvent, indexed, LookupMode::Indexed)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DaeLastEvent, walk, LookupMode::Walk)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// A push and a pop onto the loaded middle subshell: the table is the same
// after every pair.
void BM_PushPop(benchmark::State& state, LookupMode mode) {
    prepare(mode);
    const Value v = Value::integer(7);
    for (auto _ : state) {
        kv::matter::kv_push(v);
        benchmark::DoNotOptimize(kv::matter::kv_pop());
    }
}
BENCHMARK_CAPTURE(BM_PushPop, indexed, LookupMode::Indexed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PushPop, walk, LookupMode::Walk)->Unit(benchmark::kMicrosecond);

BENCHMARK(kv_bench::BM_LimitRemoveHandle)
    ->Name("BM_LimitRemoveHandle")
    ->Unit(benchmark::kMicrosecond);

const kv_bench::Ratio kRatios[] = {
    {"KV_DAE of the last event, 100,000 electrons",
     "BM_DaeLastEvent/indexed/iterations:2000",
     {"BM_LimitRemoveHandle"}},
    {"a load after a script write elsewhere, against a load",
     "BM_LoadAfterScriptWrite/elsewhere",
     {"BM_LoadSubshell/indexed"}},
};

}  // namespace

KV_BENCHMARK_MAIN();
