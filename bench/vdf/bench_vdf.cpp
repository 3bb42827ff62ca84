// Virtual data files on a large table: a file with fields NAME C 20 and
// AGE N 3 whose records stand behind 100,000 other electrons of the same
// server in KV_VARS. Adding records, walking them with KV_GOTONR and KV_LR,
// reaching record k, and a search whose only match is the last record, each
// through the electron index and again by the plain walk of KV_VARS in the
// same run. The walk costs the table's length for every record reached, so
// its runs use smaller files.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/limits.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/kvlib.hpp"
#include "kvlib/matter/layout.hpp"
#include "kvlib/matter/lookup.hpp"
#include "kvlib/matter/structure.hpp"
#include "kvlib/vdf/files.hpp"
#include "kvlib/vdf/records.hpp"
#include "kvlib/vdf/search.hpp"

namespace {

using kv::Value;
using kv::core::Table;
using kv::matter::LookupMode;
namespace ef = kv::core::electron_field;

constexpr int kOtherElectrons = 100'000;
constexpr std::int64_t kFullFile = 100'000;
constexpr std::int64_t kMatchingAge = 31;
constexpr std::int64_t kOtherAge = 30;
constexpr const char* kCondition = "AGE > 30";

std::int64_t g_built_records = -1;

void var(const char* name, Value value) {
    const Value args[] = {Value::text(name), Value::integer(1), std::move(value)};
    kv::matter::kv_newvar(args);
}

// A fresh runtime: the other electrons, then the file PERSONS with no
// records, open.
void build_empty_file() {
    kv::install_routines();
    kv::core::kv_on();
    kv::core::set_table_value(Table::Flag, Value::integer(1));
    kv::core::set_table_value(Table::Flag2, Value::integer(1));
    kv::core::kv_newserver(Value::text("BIG"), Value::text("Slave"), Value::text("000"));
    kv::matter::kv_newatom(Value::text("OTHER"));
    kv::matter::kv_newshell(Value::text("K"));
    kv::matter::kv_newsubshell(Value::text("S"));
    for (int i = 0; i < kOtherElectrons; ++i) var("V", Value::integer(i));
    kv::matter::kv_newatom(Value::text("PEOPLE"));
    kv::matter::kv_newshell(Value::text("FILE"));
    kv::matter::kv_newsubshell(Value::text("DETAILS"));
    var("NAME_C_20", Value());
    var("AGE_N_3", Value());
    kv::matter::kv_newsubshell(Value::text("DATA"));
    const Value def[] = {Value::text("PERSONS"), Value::text("PEOPLE"), Value::text("FILE"),
                         Value::text("DETAILS"), Value::text("PEOPLE"), Value::text("FILE"),
                         Value::text("DATA")};
    kv::vdf::kv_nvdf(def);
    kv::vdf::kv_ovdf(Value::text("PERSONS"));
    g_built_records = 0;
}

// The file with `records` records, every AGE 30 but the last one's 31.
void build_file(std::int64_t records) {
    if (g_built_records == records) return;
    kv::matter::set_lookup_mode(LookupMode::Indexed);
    build_empty_file();
    kv::core::ListObj& vars = kv::core::table(Table::Vars);
    for (std::int64_t k = 1; k <= records; ++k) {
        kv::vdf::kv_addnr();
        kv::core::ListObj& values = vars.items.back().as_list().at(ef::Value).as_list();
        values.at(1) = Value::text("PERSON " + std::to_string(k));
        values.at(2) = Value::integer(k == records ? kMatchingAge : kOtherAge);
    }
    g_built_records = records;
}

void BM_AddRecords(benchmark::State& state, LookupMode mode) {
    for (auto _ : state) {
        state.PauseTiming();
        build_empty_file();
        kv::matter::set_lookup_mode(mode);
        state.ResumeTiming();
        for (std::int64_t k = 0; k < kFullFile; ++k) kv::vdf::kv_addnr();
    }
    kv::matter::set_lookup_mode(LookupMode::Indexed);
    g_built_records = -1;
    state.SetItemsProcessed(state.iterations() * kFullFile);
}
BENCHMARK_CAPTURE(BM_AddRecords, indexed, LookupMode::Indexed)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AddRecords, walk, LookupMode::Walk)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// KV_GOTOFR, then KV_LR and KV_GOTONR over every record.
void BM_LoadEveryRecord(benchmark::State& state, LookupMode mode) {
    const std::int64_t records = state.range(0);
    build_file(records);
    kv::matter::set_lookup_mode(mode);
    for (auto _ : state) {
        kv::vdf::kv_gotofr();
        for (std::int64_t k = 0; k < records; ++k) {
            kv::vdf::kv_lr();
            kv::vdf::kv_gotonr();
        }
    }
    kv::matter::set_lookup_mode(LookupMode::Indexed);
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK_CAPTURE(BM_LoadEveryRecord, indexed, LookupMode::Indexed)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(kFullFile)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LoadEveryRecord, walk, LookupMode::Walk)
    ->Arg(1'000)
    ->Arg(5'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Reaching and loading record k of the full file.
void BM_LoadRecordK(benchmark::State& state, LookupMode mode) {
    build_file(kFullFile);
    kv::matter::set_lookup_mode(mode);
    const std::int64_t k = state.range(0);
    for (auto _ : state) {
        kv::core::set_sysmem(kv::core::slot::VdfRecord, Value::integer(k));
        kv::vdf::kv_lr();
    }
    kv::matter::set_lookup_mode(LookupMode::Indexed);
}
BENCHMARK_CAPTURE(BM_LoadRecordK, indexed, LookupMode::Indexed)
    ->Arg(1)
    ->Arg(kFullFile / 2)
    ->Arg(kFullFile)
    ->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(BM_LoadRecordK, walk, LookupMode::Walk)
    ->Arg(1)
    ->Arg(kFullFile / 2)
    ->Arg(kFullFile)
    ->Unit(benchmark::kMicrosecond);

// KV_SEARABOUT("AGE > 30"): every record is loaded and tested, and the last
// one is found.
void BM_SearchToLast(benchmark::State& state, LookupMode mode) {
    const std::int64_t records = state.range(0);
    build_file(records);
    kv::matter::set_lookup_mode(mode);
    const Value condition = Value::text(kCondition);
    for (auto _ : state) kv::vdf::kv_searabout(condition);
    kv::matter::set_lookup_mode(LookupMode::Indexed);
    if (!kv::vdf::kv_tar().is_true() || kv::vdf::kv_grn().as_integer() != records)
        state.SkipWithError("the search did not find the last record");
    state.SetItemsProcessed(state.iterations() * records);
}
BENCHMARK_CAPTURE(BM_SearchToLast, indexed, LookupMode::Indexed)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(kFullFile)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchToLast, walk, LookupMode::Walk)
    ->Arg(1'000)
    ->Arg(5'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(kv_bench::BM_LimitScanField)->Name("BM_LimitScanField")->Unit(benchmark::kMillisecond);
BENCHMARK(kv_bench::BM_LimitCopyFields)->Name("BM_LimitCopyFields")->Unit(benchmark::kMillisecond);

const kv_bench::Ratio kRatios[] = {
    {"virtual-data-file search, per record, 100,000 records",
     "BM_SearchToLast/indexed/100000",
     {"BM_LimitScanField"}},
    {"load every record, per record, 100,000 records",
     "BM_LoadEveryRecord/indexed/100000",
     {"BM_LimitCopyFields"}},
};

}  // namespace

KV_BENCHMARK_MAIN();
