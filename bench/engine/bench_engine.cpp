// The firing loop's cost per fired slot: one pass of a server with one
// switched-on circuit whose switched-on branches hold native no-op
// resistances, no idle list. Measured through the index over KV_RES and
// through the plain walk of the whole table, against the bare KV_CALLR of
// the same addresses in a loop. A second pair of cases has every slot's call
// text write a table element as a script does (`KV_VARS[1][8] := 1`, an
// electron's value): the write moves the stamp of KV_VARS only, and the
// indexes the loop uses stay as they are.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/limits.hpp"
#include "kvlib/core/circuits.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/engine/firing_loop.hpp"
#include "kvlib/kvlib.hpp"

namespace {

using kv::core::Value;

int g_requests = 0;
// The call text every slot is registered with.
const char* g_call = "NOOP()";

// Defines `branches` branches of `slots` slots and returns their addresses.
std::vector<std::string> define(int branches, int slots) {
    using namespace kv::core;
    kv::install_routines();
    register_routine("NOOP", [](Args) { return Value(); });
    // Request processing is called once a pass: the second call ends the run,
    // which then stops after the first circuit's (empty) main resistance.
    register_routine("KV_CVSER", [](Args) {
        if (++g_requests == 2) set_server(server_field::Shutdown, Value::logical(true));
        return Value();
    });
    kv_on();
    kv_newserver(Value::text("Server1"), Value::text("Slave"), Value::text("000"));
    // The electron the writing slots write into.
    table(Table::Vars)
        .append(Value::list({Value::integer(1), Value::integer(1), Value::integer(1),
                             Value::integer(1), Value::integer(1), Value::integer(1),
                             Value::text("E"), Value::integer(0)}));
    set_table_value(Table::Flag3, Value::integer(2));
    kv_newcircuit(Value::text("Main"));
    kv_mswitch(Value::text("ON"));
    std::vector<std::string> addresses;
    for (int b = 1; b <= branches; ++b) {
        const std::string branch = "B" + std::to_string(b);
        kv_newbranch(Value::text(branch));
        kv_bswitch(Value::text("ON"));
        for (int s = 1; s <= slots; ++s) {
            const std::string name = "S" + std::to_string(s);
            kv_nresis(Value::text(name));
            addresses.push_back("Circuits\\Main\\" + branch + "\\" + name);
            kv_newr(Value::text(g_call), Value::text(addresses.back()));
        }
    }
    return addresses;
}

void per_slot(benchmark::State& state, std::size_t slots) {
    state.counters["per_slot"] = benchmark::Counter(
        static_cast<double>(slots),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void fire_one_pass(benchmark::State& state, kv::engine::SlotWalk walk) {
    using namespace kv::core;
    const int branches = static_cast<int>(state.range(0));
    const int slots = static_cast<int>(state.range(1));
    define(branches, slots);
    kv::engine::set_slot_walk(walk);
    for (auto _ : state) {
        set_server(server_field::Shutdown, Value::logical(false));
        g_requests = 0;
        kv::engine::kv_fireon();
    }
    kv::engine::set_slot_walk(kv::engine::SlotWalk::Indexed);
    per_slot(state, static_cast<std::size_t>(branches) * static_cast<std::size_t>(slots));
}

void BM_FireIndexed(benchmark::State& state) {
    fire_one_pass(state, kv::engine::SlotWalk::Indexed);
}
void BM_FirePlainWalk(benchmark::State& state) {
    fire_one_pass(state, kv::engine::SlotWalk::Plain);
}

const char* const kWrite = "KV_VARS[1][8] := 1";

void BM_FireWritingIndexed(benchmark::State& state) {
    g_call = kWrite;
    fire_one_pass(state, kv::engine::SlotWalk::Indexed);
    g_call = "NOOP()";
}
void BM_FireWritingPlainWalk(benchmark::State& state) {
    g_call = kWrite;
    fire_one_pass(state, kv::engine::SlotWalk::Plain);
    g_call = "NOOP()";
}

// The baseline: the same resistances called by address in a loop.
void BM_CallrLoop(benchmark::State& state) {
    const std::vector<std::string> addresses =
        define(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state)
        for (const std::string& a : addresses) benchmark::DoNotOptimize(kv::core::kv_callr(a));
    per_slot(state, addresses.size());
}

void shapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"branches", "slots"});
    for (int n : {10, 100, 1000, 10000}) b->Args({1, n});
    b->Args({100, 100});
}

BENCHMARK(BM_FireIndexed)->Apply(shapes);
BENCHMARK(BM_FirePlainWalk)->Apply(shapes);
BENCHMARK(BM_CallrLoop)->Apply(shapes);
BENCHMARK(BM_FireWritingIndexed)
    ->ArgNames({"branches", "slots"})
    ->Args({1, 10})
    ->Args({1, 100})
    ->Args({1, 1000});
BENCHMARK(BM_FireWritingPlainWalk)
    ->ArgNames({"branches", "slots"})
    ->Args({1, 10})
    ->Args({1, 100})
    ->Args({1, 1000});

// The limits: a fired slot is a step of a walk over small records and the
// lookup and call of its address, among as many as there are slots.
BENCHMARK(kv_bench::BM_LimitWalkCall)
    ->Name("BM_LimitWalkCall")
    ->ArgNames({"structs"})
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000);
BENCHMARK(kv_bench::BM_LimitLookupCall)
    ->Name("BM_LimitLookupCall")
    ->ArgNames({"names", "in_turn"})
    ->Args({10, 1})
    ->Args({1000, 1})
    ->Args({10000, 1});

std::string fired(const char* shape) {
    return std::string("BM_FireIndexed/") + shape;
}
const kv_bench::Ratio kRatios[] = {
    {"KV_CALLR of each slot's address in turn, 1 x 10,000",
     "BM_CallrLoop/branches:1/slots:10000",
     {"BM_LimitLookupCall/names:10000/in_turn:1"}},
    {"KV_CALLR of each slot's address in turn, 100 x 100",
     "BM_CallrLoop/branches:100/slots:100",
     {"BM_LimitLookupCall/names:10000/in_turn:1"}},
    {"fired slot, 1 x 10",
     fired("branches:1/slots:10"),
     {"BM_LimitWalkCall/structs:10", "BM_LimitLookupCall/names:10/in_turn:1"}},
    {"fired slot, 1 x 1,000",
     fired("branches:1/slots:1000"),
     {"BM_LimitWalkCall/structs:1000", "BM_LimitLookupCall/names:1000/in_turn:1"}},
    {"fired slot, 1 x 10,000",
     fired("branches:1/slots:10000"),
     {"BM_LimitWalkCall/structs:10000", "BM_LimitLookupCall/names:10000/in_turn:1"}},
    {"fired slot, 100 x 100",
     fired("branches:100/slots:100"),
     {"BM_LimitWalkCall/structs:10000", "BM_LimitLookupCall/names:10000/in_turn:1"}},
    {"fired slot writing an electron, 1 x 1,000",
     "BM_FireWritingIndexed/branches:1/slots:1000",
     {"BM_FireWritingPlainWalk/branches:1/slots:1000"}},
};

}  // namespace

KV_BENCHMARK_MAIN();
