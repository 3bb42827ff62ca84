// What the machine needs for the work a benchmark measures, measured in the
// same run: the limit cases every benchmark program carries, and the table
// of ratios (figure / limit, per item) each program prints at its end.
//
// The limits are plain C++ doing the same work as the runtime with nothing
// else around it: a direct std::function call; a case-folded lookup of a
// 20-26 character name in an open-addressing table (folded, hashed and
// compared eight bytes at a time), then the call, for one
// name over and over or for every name in turn; a walk of small structs with
// a compare and a call per element; a scan of 100,000 records comparing one
// dynamic-value field; copying two fields of each of 100,000 records; and
// removing one 16-byte handle from the middle of 100,000.
//
// A figure and a limit are compared per item: a benchmark's "per_item" or
// "per_slot" counter (an inverted rate), else its items per second, else its
// CPU time per iteration.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace kv_bench {

// Limit cases, registered by the programs that compare with them.
void BM_LimitDirectCall(benchmark::State& state);
// range(0): how many names; range(1): 0 looks the last one up over and
// over, 1 looks every name up in turn.
void BM_LimitLookupCall(benchmark::State& state);
// range(0): how many structs.
void BM_LimitWalkCall(benchmark::State& state);
void BM_LimitScanField(benchmark::State& state);
void BM_LimitCopyFields(benchmark::State& state);
void BM_LimitRemoveHandle(benchmark::State& state);

// Counts a benchmark's figure per item over `items` items an iteration.
void per_item(benchmark::State& state, double items);

// A row of the ratio table: the figure of benchmark `figure` against the sum
// of the figures of the `limits` (full benchmark names as printed).
void compare(std::string label, std::string figure, std::vector<std::string> limits);
// The same, made where it is declared at namespace scope.
struct Ratio {
    Ratio(std::string label, std::string figure, std::vector<std::string> limits) {
        compare(std::move(label), std::move(figure), std::move(limits));
    }
};

// Runs the benchmarks given on the command line, then prints the ratios.
int run(int argc, char** argv);

}  // namespace kv_bench

#define KV_BENCHMARK_MAIN()               \
    int main(int argc, char** argv) {     \
        return kv_bench::run(argc, argv); \
    }
