// The limit cases and the ratio table (see limits.hpp).
#include "bench/limits.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <span>
#include <string_view>

#include "kvlib/core/ascii_words.hpp"
#include "kvlib/core/value.hpp"

namespace kv_bench {

using kv::Value;
using kv::core::upper8;
using kv::core::word_at;
using Call = std::function<Value(std::span<const Value>)>;

namespace {

// Names are folded, hashed and compared eight letters at a time, as the
// runtime's call index does (kvlib/core/ascii_words.hpp).
std::size_t hash_words(std::string_view s) {
    // The length is part of the seed, so names of different lengths start from different values
    // before any word is mixed in.
    std::uint64_t h = 0x9e3779b97f4a7c15ull ^ s.size();
    for (std::size_t i = 0; i < s.size(); i += 8) {
        h = (h ^ upper8(word_at(s, i))) * 0xff51afd7ed558ccdull;
        // Multiplying carries bits only upwards; this shift brings the high half back down, so the
        // next word meets a value that depends on all of the earlier ones.
        h ^= h >> 32;
    }
    return static_cast<std::size_t>(h);
}

// Open addressing over upper-cased names kept as words in one array; the
// wanted name is folded, hashed and compared a word at a time as it is read.
// A slot holds the hash, so a probe touches a name only when it is likely
// the one.
class FoldedNames {
  public:
    // The slot count is a power of two, at least twice the names: 1,000 names give 2,048 slots, 11
    // bits and a shift of 53. At least half the slots therefore stay empty, which is what ends the
    // probe loops here and in find().
    explicit FoldedNames(const std::vector<std::string>& names) {
        std::size_t size = 16;
        int bits = 4;
        while (size < names.size() * 2) size *= 2, ++bits;
        shift_ = 64 - bits;
        slots_.resize(size);
        calls_.reserve(names.size());
        for (const std::string& n : names) {
            // The slot must be filled before the pushes below: it records where this name's words
            // will begin and, one-based, where its call will go.
            Slot s{hash_words(n), static_cast<std::uint32_t>(n.size()),
                   static_cast<std::uint32_t>(words_.size()),
                   static_cast<std::uint32_t>(calls_.size() + 1)};
            for (std::size_t i = 0; i < n.size(); i += 8) words_.push_back(upper8(word_at(n, i)));
            calls_.push_back([](std::span<const Value>) { return Value(); });
            const std::size_t mask = size - 1;
            // The top bits of the hash choose the slot. The shift leaves exactly as many bits as
            // the table has, so the index needs no mask until it steps on.
            std::size_t i = s.hash >> shift_;
            while (slots_[i].call) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    // Returns null on reaching an empty slot. The pointer leads into calls_, so it is good only
    // while the table lives.
    const Call* find(std::string_view name) const {
        const std::size_t mask = slots_.size() - 1;
        const std::size_t h = hash_words(name);
        for (std::size_t i = h >> shift_; slots_[i].call; i = (i + 1) & mask)
            if (slots_[i].hash == h && same(slots_[i], name)) return &calls_[slots_[i].call - 1];
        return nullptr;
    }

  private:
    struct Slot {
        std::size_t hash = 0;
        std::uint32_t length = 0;
        std::uint32_t first_word = 0;
        std::uint32_t call = 0;  // 1 + its index in calls_; 0 for an empty slot
    };

    bool same(const Slot& slot, std::string_view name) const {
        // Equal lengths mean equal word counts, so the loop below cannot run past this name's
        // words into the next one's.
        if (slot.length != name.size()) return false;
        const std::uint64_t* w = words_.data() + slot.first_word;
        for (std::size_t i = 0; i < name.size(); i += 8, ++w)
            if (*w != upper8(word_at(name, i))) return false;
        return true;
    }

    std::vector<Slot> slots_;
    std::vector<std::uint64_t> words_;
    std::vector<Call> calls_;
    int shift_ = 60;
};

// Names of 20 to 26 characters, as resistance addresses are.
std::vector<std::string> names(std::size_t n) {
    std::vector<std::string> out;
    // Counting from 1 leaves room for the target, so n names come out for n of at least 1. The
    // target is last, where BM_LimitLookupCall takes it with back().
    for (std::size_t i = 1; i < n; ++i)
        out.push_back("Circuits\\Main\\Main\\R" + std::to_string(i));
    out.push_back("Circuits\\Main\\Main\\Target");
    return out;
}

// The records of a virtual data file as the runtime holds them: electron
// records whose value is the list of a name and an age, the last one's age
// 31. The name is field 1 of the value, the age field 2.
constexpr std::size_t kValueField = 8;
std::vector<Value> records() {
    std::vector<Value> out;
    constexpr int kRecords = 100'000;
    for (int k = 1; k <= kRecords; ++k) {
        // Only the last record has an age above 30, so the scan for it in BM_LimitScanField has a
        // single match, at the very end.
        Value values = Value::list(
            {Value::text("PERSON " + std::to_string(k)), Value::integer(k == kRecords ? 31 : 30)});
        out.push_back(Value::list({Value::integer(1), Value::integer(2), Value::integer(1),
                                   Value::integer(2), Value::integer(k), Value::integer(2),
                                   Value::text("DATA_BLOCK"), std::move(values)}));
    }
    return out;
}

// The figure and the limits are full benchmark names, arguments included, as the reporter stores
// them. The limits are added up, so a name given twice counts twice.
struct Comparison {
    std::string label, figure;
    std::vector<std::string> limits;
};

std::vector<Comparison>& comparisons() {
    // Built on first use, so compare() may be called from static initialisers in other files
    // whatever order they run in.
    static std::vector<Comparison> c;
    return c;
}

// Nanoseconds per item of a run (see limits.hpp).
double per_item_ns(const benchmark::BenchmarkReporter::Run& run) {
    // These counters are inverted rates, that is seconds per item, and they go before the other
    // measures: 1e-8 becomes 10 ns.
    for (const char* inverted : {"per_item", "per_slot"}) {
        auto it = run.counters.find(inverted);
        if (it != run.counters.end()) return it->second.value * 1e9;
    }
    auto it = run.counters.find("items_per_second");
    if (it != run.counters.end() && it->second.value > 0) return 1e9 / it->second.value;
    double unit = 1;
    switch (run.time_unit) {
        case benchmark::kNanosecond: unit = 1; break;
        case benchmark::kMicrosecond: unit = 1e3; break;
        case benchmark::kMillisecond: unit = 1e6; break;
        case benchmark::kSecond: unit = 1e9; break;
    }
    // Without an item counter, one iteration counts as one item. The adjusted time is in the run's
    // own unit, so 2.5 microseconds become 2,500 ns.
    return run.GetAdjustedCPUTime() * unit;
}

// Prints the usual console output while keeping one figure per benchmark name, then sets the
// figures against their limits at the end, when every run has reported.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Aggregates such as means and failed runs are left out. Repetitions share a name, so the
        // last one's figure stands.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                figures_[r.benchmark_name()] = per_item_ns(r);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        bool header = false;
        for (const Comparison& c : comparisons()) {
            auto figure = figures_.find(c.figure);
            // A benchmark left out by a filter has no figure, and its row is skipped without a
            // message; so is a row lacking any of its limits.
            if (figure == figures_.end()) continue;
            double limit = 0;
            bool all = true;
            for (const std::string& l : c.limits) {
                auto it = figures_.find(l);
                if (it == figures_.end())
                    all = false;
                else
                    limit += it->second;
            }
            // A partial sum would make the ratio too high, and a zero limit cannot be divided by.
            if (!all || limit <= 0) continue;
            if (!header) {
                std::printf("\n%-58s %12s %12s %7s\n", "figure against its limit, per item",
                            "figure ns", "limit ns", "ratio");
                header = true;
            }
            std::printf("%-58s %12.1f %12.1f %7.2f\n", c.label.c_str(), figure->second, limit,
                        figure->second / limit);
        }
        std::fflush(stdout);
    }

  private:
    std::map<std::string, double> figures_;
};

}  // namespace

void per_item(benchmark::State& state, double items) {
    // The library multiplies the items by the iterations, divides by the time and inverts: 100
    // items over 1,000 iterations in 1 ms give 1e-8 seconds per item.
    state.counters["per_item"] = benchmark::Counter(
        items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_LimitDirectCall(benchmark::State& state) {
    Call fn = [](std::span<const Value>) { return Value(); };
    // Hides the target from the optimiser, so the call through the std::function is really made.
    benchmark::DoNotOptimize(fn);
    for (auto _ : state) benchmark::DoNotOptimize(fn({}));
}

void BM_LimitLookupCall(benchmark::State& state) {
    const std::vector<std::string> all = names(static_cast<std::size_t>(state.range(0)));
    const FoldedNames table(all);
    // A second argument of 0 looks up the last name alone, timed per iteration; any other value
    // looks up every name in turn, timed per name.
    if (state.range(1) == 0) {
        const std::string& target = all.back();
        for (auto _ : state) benchmark::DoNotOptimize((*table.find(target))({}));
        return;
    }
    for (auto _ : state)
        for (const std::string& n : all) benchmark::DoNotOptimize((*table.find(n))({}));
    per_item(state, static_cast<double>(all.size()));
}

void BM_LimitWalkCall(benchmark::State& state) {
    struct Small {
        std::int64_t server, circuit, branch;
        const Call* call;
    };
    const Call noop = [](std::span<const Value>) { return Value(); };
    std::vector<Small> walk;
    // Branches alternate between 1 and 2, and the test below accepts either, so every entry is
    // called.
    for (std::int64_t i = 0; i < state.range(0); ++i) walk.push_back({1, 1, 1 + i % 2, &noop});
    std::int64_t branch = 1;
    benchmark::DoNotOptimize(branch);
    for (auto _ : state)
        for (const Small& s : walk)
            if (s.server == 1 && s.circuit == 1 && (s.branch == branch || s.branch != branch))
                benchmark::DoNotOptimize((*s.call)({}));
    per_item(state, static_cast<double>(walk.size()));
}

void BM_LimitScanField(benchmark::State& state) {
    const std::vector<Value> all = records();
    for (auto _ : state) {
        std::size_t found = 0;
        for (const Value& r : all) {
            const Value& age = r.as_list().at(kValueField).as_list().at(2);
            // The position is one-based, worked out from the element's address; 0 would mean that
            // none was found.
            if (age.is_integer() && age.as_integer() > 30) found = &r - all.data() + 1;
        }
        benchmark::DoNotOptimize(found);
    }
    per_item(state, static_cast<double>(all.size()));
}

void BM_LimitCopyFields(benchmark::State& state) {
    const std::vector<Value> all = records();
    // Declared outside the loops, so each copy also replaces the value held from the record
    // before.
    Value name, age;
    for (auto _ : state)
        for (const Value& r : all) {
            const kv::core::ListObj& values = r.as_list().at(kValueField).as_list();
            name = values.at(1);
            age = values.at(2);
            benchmark::DoNotOptimize(name);
            benchmark::DoNotOptimize(age);
        }
    per_item(state, static_cast<double>(all.size()));
}

void BM_LimitRemoveHandle(benchmark::State& state) {
    struct Handle {
        std::uint64_t kind, payload;
    };
    std::vector<Handle> handles(100'000);
    for (std::size_t i = 0; i < handles.size(); ++i) handles[i] = {1, i};
    for (auto _ : state) {
        // Erasing entry 50,000 of 100,000 moves the 49,999 after it down by one, 16 bytes each.
        handles.erase(handles.begin() + static_cast<std::ptrdiff_t>(handles.size() / 2));
        benchmark::DoNotOptimize(handles.data());
        state.PauseTiming();
        // Puts the size back outside the timing, so each erase moves the same amount. The capacity
        // is still there, so nothing is reallocated.
        handles.push_back({1, 0});
        state.ResumeTiming();
    }
}

void compare(std::string label, std::string figure, std::vector<std::string> limits) {
    // The names are not checked here; one that matches no finished run just yields no row.
    comparisons().push_back({std::move(label), std::move(figure), std::move(limits)});
}

int run(int argc, char** argv) {
    // Another output format (json for scripts) goes without the table.
    bool console = true;
    // This has to come before Initialize, which takes the flags it knows out of argv. The prefix
    // is 19 characters long, and the last such flag decides.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0)
            console = std::strcmp(argv[i] + 19, "console") == 0;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    // A reporter passed in replaces the one the format flag would choose, so it is given only for
    // console output.
    if (console)
        benchmark::RunSpecifiedBenchmarks(&reporter);
    else
        benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kv_bench
