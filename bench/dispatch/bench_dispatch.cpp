// KV_CALLR of a registered resistance whose call text calls a native no-op,
// against a direct std::function call, the plain walk of the table with a
// cached parse, and evaluation of the same call text without the cache; the
// same address over and over, and every address in turn, against the
// case-folded lookup and call of limits.hpp.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>

#include "bench/limits.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/kvlib.hpp"

namespace {

using namespace kv::core;

// N resistances; the one called is registered last, the worst case for a walk.
std::string setup(int n) {
    kv::install_routines();
    register_routine("NOOP", [](Args) { return Value(); });
    kv_on();
    kv_newserver(Value::text("S1"), Value::text("Slave"), Value::text("000"));
    for (int i = 1; i < n; ++i)
        kv_newr(Value::text("NOOP()"), Value::text("Circuits\\Main\\Main\\R" + std::to_string(i)));
    std::string target = "Circuits\\Main\\Main\\Target";
    kv_newr(Value::text("NOOP()"), Value::text(target));
    return target;
}

void BM_Callr(benchmark::State& state) {
    const std::string target = setup(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(kv_callr(target));
}
BENCHMARK(BM_Callr)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// Every registered address in turn, in the order of registration.
void BM_CallrInTurn(benchmark::State& state) {
    setup(static_cast<int>(state.range(0)));
    std::vector<std::string> all;
    for (const Value& rec : table(Table::Resistances).items)
        all.emplace_back(rec.as_list().at(resistance_field::Address).as_text());
    for (auto _ : state)
        for (const std::string& a : all) benchmark::DoNotOptimize(kv_callr(a));
    kv_bench::per_item(state, static_cast<double>(all.size()));
}
BENCHMARK(BM_CallrInTurn)->Arg(1000)->Arg(10000);

BENCHMARK(kv_bench::BM_LimitLookupCall)
    ->Name("BM_LimitLookupCall")
    ->ArgNames({"names", "in_turn"})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1});

const kv_bench::Ratio kRatios[] = {
    {"KV_CALLR, 1,000 resistances, 25-character address",
     "BM_Callr/1000",
     {"BM_LimitLookupCall/names:1000/in_turn:0"}},
    {"KV_CALLR, 10,000 resistances",
     "BM_Callr/10000",
     {"BM_LimitLookupCall/names:10000/in_turn:0"}},
    {"KV_CALLR of every address in turn, 1,000",
     "BM_CallrInTurn/1000",
     {"BM_LimitLookupCall/names:1000/in_turn:1"}},
    {"KV_CALLR of every address in turn, 10,000",
     "BM_CallrInTurn/10000",
     {"BM_LimitLookupCall/names:10000/in_turn:1"}},
};

void BM_WalkThenEvaluate(benchmark::State& state) {
    const std::string target = setup(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::size_t pos = find_resistance_by_walk(target, active_server());
        const Value& text = table(Table::Resistances).at(pos).as_list().at(2);
        benchmark::DoNotOptimize(eval_text(text.as_text()));
    }
}
BENCHMARK(BM_WalkThenEvaluate)->Arg(10)->Arg(100)->Arg(1000);

void BM_EvaluateUncached(benchmark::State& state) {
    setup(1);
    for (auto _ : state) benchmark::DoNotOptimize(eval_text_uncached("NOOP()"));
}
BENCHMARK(BM_EvaluateUncached);

void BM_DirectStdFunction(benchmark::State& state) {
    std::function<Value(Args)> fn = [](Args) { return Value(); };
    benchmark::DoNotOptimize(fn);
    for (auto _ : state) benchmark::DoNotOptimize(fn(Args()));
}
BENCHMARK(BM_DirectStdFunction);

}  // namespace

KV_BENCHMARK_MAIN();
