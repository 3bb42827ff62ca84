// kvwatch on exchange tables of 1,000, 1,000,000 and 10,000,000 records,
// written by a fast writer (whole buffers of records, then the count) into
// a temporary folder that goes when the next size is made and at the end:
// start-up (the window from the end), a refresh with nothing new, a
// refresh after one new record, and reading every older record, with the
// read calls each makes (/proc/self/io) and the resident memory. The peer
// from the same run is a bare pread of a header's count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/limits.hpp"
#include "kvlib/comm/exchange_record.hpp"
#include "kvlib/dbf/format.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "tools/kvwatch/watcher.hpp"

namespace {

namespace fs = std::filesystem;
using kv::comm::exchange::Kind;
using kv::comm::exchange::Record;

// The read calls this process has made so far.
long read_calls() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long value = 0;
    while (io >> key >> value)
        if (key == "syscr:") return value;
    return -1;
}

// Resident memory in KiB, now (VmRSS) or at its highest so far (VmHWM):
// the sizes run in order, so a peak that stays from 1e6 to 1e7 records
// shows memory bounded by the limits, not by the table.
long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}
long resident_kib() {
    return status_kib("VmRSS:");
}
long peak_kib() {
    return status_kib("VmHWM:");
}

// A record's bytes in the table's layout.
class RecordWriter {
  public:
    explicit RecordWriter(const kv::dbf::Header& h) : h_(h) {}
    void put(std::vector<unsigned char>& out, const Record& r, bool deleted) const {
        const std::size_t at = out.size();
        out.resize(at + h_.record_length, ' ');
        out[at] = deleted ? kv::dbf::kDeletedFlag : kv::dbf::kLiveFlag;
        auto set = [&](std::string_view name, const std::string& text) {
            const kv::dbf::Field* f = kv::dbf::find_field(h_, name);
            std::memcpy(out.data() + at + f->offset, text.data(), std::min(text.size(), f->width));
        };
        namespace field = kv::comm::exchange::field;
        set(field::OpCode, kv::comm::exchange::op_code(r.kind));
        set(field::R1, r.r1);
        set(field::R2, r.r2);
        set(field::R3, r.r3);
        set(field::R4, r.r4);
        set(field::R5, r.r5);
    }

  private:
    const kv::dbf::Header& h_;
};

// A shared directory whose KV2.DBF holds `records` records: a request
// every thousand records between fifty servers, data and vetoes on it,
// one record in a hundred left waiting; KV1.DBF registers the fifty.
class System {
  public:
    explicit System(std::int64_t records) : size_(records), records_(records) {
        char tmpl[] = "/tmp/bench_kvwatch.XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        write_registry();
        write_exchange();
    }
    ~System() { fs::remove_all(dir_); }
    const std::string& dir() const { return dir_; }
    std::int64_t size() const { return size_; }  // as made
    std::int64_t records() const { return records_; }

    // One more record, as a writer appends it: the record, then the count.
    void append_one() {
        const std::string path = dir_ + "/KV2.DBF";
        const int fd = ::open(path.c_str(), O_RDWR);
        std::vector<unsigned char> bytes;
        RecordWriter(header_).put(
            bytes, Record::on_connection(Kind::Data, "S1", "S2", "one more", last_request_), false);
        bytes.push_back(kv::dbf::kFileEnd);
        const std::uint64_t at =
            header_.header_length + static_cast<std::uint64_t>(records_) * header_.record_length;
        benchmark::DoNotOptimize(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)));
        unsigned char count[4];
        kv::dbf::write_u32(count, static_cast<std::uint32_t>(++records_));
        benchmark::DoNotOptimize(::pwrite(fd, count, 4, kv::dbf::kCountOffset));
        ::close(fd);
    }

  private:
    static std::string name(std::int64_t n) { return "S" + std::to_string(n % 50); }
    void write_registry() {
        std::vector<unsigned char> bytes = kv::dbf::empty_table(kv::dbf::registry_layout(), 20000);
        bytes.pop_back();
        kv::dbf::Header h;
        kv::dbf::parse_header(bytes, h);
        for (int i = 0; i < 50; ++i) {
            const std::size_t at = bytes.size();
            bytes.resize(at + h.record_length, ' ');
            const std::string n = name(i);
            std::memcpy(bytes.data() + at + h.fields[0].offset, n.data(), n.size());
        }
        bytes.push_back(kv::dbf::kFileEnd);
        kv::dbf::write_u32(bytes.data() + kv::dbf::kCountOffset, 50);
        std::ofstream(dir_ + "/KV1.DBF", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    void write_exchange() {
        std::vector<unsigned char> head = kv::dbf::empty_table(kv::dbf::exchange_layout(), 20000);
        head.pop_back();
        kv::dbf::parse_header(head, header_);
        std::ofstream out(dir_ + "/KV2.DBF", std::ios::binary);
        out.write(reinterpret_cast<const char*>(head.data()),
                  static_cast<std::streamsize>(head.size()));
        RecordWriter w(header_);
        std::vector<unsigned char> buf;
        for (std::int64_t n = 1; n <= records_; ++n) {
            if (n % 1000 == 1) {
                last_request_ = n;
                w.put(buf, Record::request(name(n / 1000), "Slave", "E", name(n / 1000 + 1)),
                      false);
            } else {
                const Kind kind = n % 10 == 0 ? Kind::Veto : Kind::Data;
                w.put(buf,
                      Record::on_connection(
                          kind, name(n / 1000), name(n / 1000 + 1),
                          kind == Kind::Veto ? "PING" : "data " + std::to_string(n), last_request_),
                      n % 100 != 7);
            }
            if (buf.size() > (8u << 20)) {
                out.write(reinterpret_cast<const char*>(buf.data()),
                          static_cast<std::streamsize>(buf.size()));
                buf.clear();
            }
        }
        buf.push_back(kv::dbf::kFileEnd);
        out.write(reinterpret_cast<const char*>(buf.data()),
                  static_cast<std::streamsize>(buf.size()));
        out.seekp(kv::dbf::kCountOffset);
        unsigned char count[4];
        kv::dbf::write_u32(count, static_cast<std::uint32_t>(records_));
        out.write(reinterpret_cast<const char*>(count), 4);
    }

    std::int64_t size_, records_;
    std::int64_t last_request_ = 0;
    std::string dir_;
    kv::dbf::Header header_;
};

// One system at a time: the sizes are run in order and each replaces the
// one before, so the disk holds one table at most.
std::unique_ptr<System>& current_system() {
    static std::unique_ptr<System> current;
    return current;
}
System& system_of(std::int64_t records) {
    std::unique_ptr<System>& current = current_system();
    if (!current || current->size() != records) {
        current.reset();
        current = std::make_unique<System>(records);
    }
    return *current;
}

void StartUp(benchmark::State& state) {
    System& sys = system_of(state.range(0));
    long reads = 0, kib = 0;
    for (auto _ : state) {
        const long before_reads = read_calls(), before_kib = resident_kib();
        kv::kvwatch::Watcher w(sys.dir());
        w.refresh(true);
        benchmark::DoNotOptimize(w.snapshot());
        reads = read_calls() - before_reads;
        kib = resident_kib() - before_kib;
    }
    state.counters["read_calls"] = static_cast<double>(reads);
    state.counters["rss_growth_kib"] = static_cast<double>(kib);
    state.counters["peak_rss_kib"] = static_cast<double>(peak_kib());
}

void IdleRefresh(benchmark::State& state) {
    System& sys = system_of(state.range(0));
    kv::kvwatch::Watcher w(sys.dir());
    w.refresh(true);
    const long before = read_calls();
    for (auto _ : state) benchmark::DoNotOptimize(w.refresh(false));
    state.counters["read_calls_per_refresh"] =
        static_cast<double>(read_calls() - before) / static_cast<double>(state.iterations());
}

void RefreshAfterOneRecord(benchmark::State& state) {
    System& sys = system_of(state.range(0));
    kv::kvwatch::Watcher w(sys.dir());
    w.refresh(true);
    for (auto _ : state) {
        state.PauseTiming();
        sys.append_one();
        state.ResumeTiming();
        benchmark::DoNotOptimize(w.refresh(true));
    }
}

// The same once the marks of the followed records are due to be read
// again (at most every 100 ms): what a refresh costs at its dearest.
void RefreshWithRecheck(benchmark::State& state) {
    System& sys = system_of(state.range(0));
    kv::kvwatch::Watcher w(sys.dir());
    w.refresh(true);
    long reads = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sys.append_one();
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
        const long before = read_calls();
        state.ResumeTiming();
        benchmark::DoNotOptimize(w.refresh(true));
        reads = read_calls() - before;
    }
    state.counters["read_calls"] = static_cast<double>(reads);
}

void ReadEveryOlderRecord(benchmark::State& state) {
    System& sys = system_of(state.range(0));
    long kib = 0;
    for (auto _ : state) {
        kv::kvwatch::Watcher w(sys.dir());
        w.refresh(true);
        const long before_kib = resident_kib();
        while (w.read_older(std::chrono::milliseconds(1000))) {
        }
        benchmark::DoNotOptimize(w.snapshot());
        kib = resident_kib() - before_kib;
    }
    state.counters["rss_growth_kib"] = static_cast<double>(kib);
    state.counters["peak_rss_kib"] = static_cast<double>(peak_kib());
    state.counters["records_per_s"] = benchmark::Counter(
        static_cast<double>(sys.records()) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

// The peer: one pread of a header's count, what an idle refresh is made of.
void BareCountRead(benchmark::State& state) {
    System& sys = system_of(state.range(0));
    const int fd = ::open((sys.dir() + "/KV2.DBF").c_str(), O_RDONLY);
    unsigned char count[4];
    for (auto _ : state) benchmark::DoNotOptimize(::pread(fd, count, 4, kv::dbf::kCountOffset));
    ::close(fd);
}

void Sizes(benchmark::internal::Benchmark* b, std::int64_t records) {
    b->Arg(records)->Unit(benchmark::kMicrosecond);
}

#define KV_SIZE(records)                                                                          \
    BENCHMARK(BareCountRead)->Apply([](auto* b) { Sizes(b, records); });                          \
    BENCHMARK(StartUp)                                                                            \
        ->Apply([](auto* b) { Sizes(b, records); })                                               \
        ->Iterations(records > 1000000 ? 3 : 20);                                                 \
    BENCHMARK(IdleRefresh)->Apply([](auto* b) { Sizes(b, records); });                            \
    BENCHMARK(RefreshAfterOneRecord)->Apply([](auto* b) { Sizes(b, records); })->Iterations(200); \
    BENCHMARK(RefreshWithRecheck)->Apply([](auto* b) { Sizes(b, records); })->Iterations(10);     \
    BENCHMARK(ReadEveryOlderRecord)->Apply([](auto* b) { Sizes(b, records); })->Iterations(1)

KV_SIZE(1000);
KV_SIZE(1000000);
KV_SIZE(10000000);

// An idle refresh against the two header reads it is made of; start-up
// and a refresh on the largest table against the same on 1,000,000 (flat
// after the window: about 1).
const kv_bench::Ratio kRatios[] = {
    {"idle refresh / 2 count reads, 1e3",
     "IdleRefresh/1000",
     {"BareCountRead/1000", "BareCountRead/1000"}},
    {"idle refresh / 2 count reads, 1e7",
     "IdleRefresh/10000000",
     {"BareCountRead/10000000", "BareCountRead/10000000"}},
    {"start-up 1e7 / start-up 1e6",
     "StartUp/10000000/iterations:3",
     {"StartUp/1000000/iterations:20"}},
    {"one new record 1e7 / 1e6",
     "RefreshAfterOneRecord/10000000/iterations:200",
     {"RefreshAfterOneRecord/1000000/iterations:200"}},
    {"recheck 1e7 / 1e6",
     "RefreshWithRecheck/10000000/iterations:10",
     {"RefreshWithRecheck/1000000/iterations:10"}},
};

}  // namespace

int main(int argc, char** argv) {
    const int status = kv_bench::run(argc, argv);
    current_system().reset();  // the last table goes
    return status;
}
