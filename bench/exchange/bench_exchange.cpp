// The exchange table at level 2, measured in two processes, each figure
// beside a baseline taken in the same run:
//   - end to end: a sender process sends 20,000 data records to an
//     accepted receiver, whose firing loop handles them one per pass; the
//     baseline is the table layer's bare append rate (one open table, lock,
//     append, unlock) in the same directory;
//   - one KV_CVSER step of a server when the table holds 1,000 and
//     1,000,000 records: examining a record addressed elsewhere, and with
//     nothing new to read.
//
//   bench_exchange [RECORDS]    (20,000 by default)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kvlib/comm/client.hpp"
#include "kvlib/comm/requests.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/dbf/dbf.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "kvlib/kvlib.hpp"
#include "tests/support/script_parts.hpp"

namespace {

using kv::Value;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

const kv::dbf::Layout& layout() {
    return kv::dbf::exchange_layout();
}

void run(const std::string& script) {
    kv::core::ProgramRef p = kv::core::parse_script(script);
    if (p) kv::core::run_script(*p, "BENCH");
}

// A fresh runtime at level 2 on the directory, with one server.
void runtime(const std::string& dir, const char* server) {
    kv::core::kv_on();
    run("KV_SVSP(\"" + dir + "\")\nKV_SVSL(\"2\")\nKV_NEWSERVER(\"" + server +
        "\", \"Slave\", \"000\")\n");
}

// The table layer's own appends: one open table, lock, append, unlock.
double bare_appends(const std::string& dir, int n) {
    const std::string path = dir + "/BARE.DBF";
    kv::dbf::open_shared(path, layout(), true);
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        kv::dbf::lock_table();
        kv::dbf::append_blank();
        kv::dbf::assign("OP_CODE", "3");
        kv::dbf::assign("KV_R1", "SENDER");
        kv::dbf::assign("KV_R2", "RECEIVER");
        kv::dbf::assign("KV_R3", "data");
        kv::dbf::assign("KV_R4", "         1");
        kv::dbf::assign("KV_R5", "FALSE");
        kv::dbf::write_all();
        kv::dbf::unlock();
    }
    const double s = seconds_since(t0);
    kv::dbf::close_all();
    std::filesystem::remove(path);
    return n / s;
}

// The receiver: accepts the request, counts the data it handles and ends
// its firing loop at the last one; tells the parent through `ready` when it
// fires and writes the time of the last record to `done`.
[[noreturn]] void receiver(const std::string& dir, int n, int ready, int done) {
    kv::install_routines();
    runtime(dir, "RECEIVER");
    static int handled = 0;
    kv::core::register_routine("BENCH_ARRIVED", [n, done](kv::core::Args) {
        const Value kind = kv::core::server(kv::core::server_field::ArrivalKind);
        std::int64_t k = 0;
        if (kind.whole_number(k) && k == 1) kv::comm::kv_acccon();
        if (k == 2 && ++handled == n) {
            const double at =
                std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
            if (write(done, &at, sizeof at) != sizeof at) _exit(3);
            kv::core::eval_text("KV_SHUTDOWN()");
        }
        return Value();
    });
    kv::core::register_routine("BENCH_READY", [ready](kv::core::Args) {
        static bool told = false;
        if (!told && write(ready, "r", 1) == 1) told = true;
        return Value();
    });
    using namespace kv::testing::script;
    run(kVetoDefinitions + veto("ARRIVAL", "ARRIVED") + receiving_veto("ARRIVAL") +
        veto_handler("ARRIVED", "BENCH_ARRIVED()") + R"KV(KV_FLAG3 := 2
KV_NEWCIRCUIT("MAIN")
KV_MSWITCH("ON")
KV_NEWBRANCH("M")
KV_BSWITCH("ON")
KV_NRESIS("TICK")
KV_NEWR("BENCH_READY()", "Circuits\MAIN\M\TICK")
KV_FIREON()
)KV");
    _exit(handled == n ? 0 : 4);
}

// Sender and receiver in two processes: records per second from the first
// send to the receiver's handling of the last.
double end_to_end(const std::string& dir, int n) {
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) return 0;
    const pid_t child = fork();
    if (child == 0) receiver(dir, n, ready[1], done[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) return 0;
    runtime(dir, "SENDER");
    run(kv::testing::script::connection("TO", {{"A", 5}, {"B", 6}, {"C", 7}, {"D", 8}},
                                        "\"RECEIVER\"") +
        R"KV(KV_SCC("A", "B", "C", "D")
KV_CCONNECT()
)KV");
    usleep(200 * 1000);  // the acceptance
    const double t0 = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    const Value data = Value::text("a data record");
    for (int i = 0; i < n; ++i) kv::comm::kv_csd(data);
    const double sent = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    double last = 0;
    if (read(done[0], &last, sizeof last) != sizeof last) last = 0;
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("  sender alone:              %10.0f records/s\n", n / (sent - t0));
    return last > t0 ? n / (last - t0) : 0;
}

// A table of `count` records addressed to OTHER, written whole.
void fill_table(const std::string& dir, std::int64_t count) {
    const std::string path = dir + "/KV2.DBF";
    std::filesystem::remove(path);
    kv::dbf::Table::create(path, layout());
    std::unique_ptr<kv::dbf::Table> t = kv::dbf::Table::open(path, layout());
    const std::size_t header = t->header().header_length, length = t->header().record_length;
    t.reset();
    std::string record(length, ' ');
    record.replace(1, 1, "3");
    record.replace(2, 6, "SENDER");
    record.replace(52, 5, "OTHER");
    record.replace(102, 4, "data");
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    std::fseek(f, static_cast<long>(header), SEEK_SET);
    std::string block;
    for (int i = 0; i < 4096; ++i) block += record;
    for (std::int64_t written = 0; written < count;) {
        const std::int64_t k = std::min<std::int64_t>(4096, count - written);
        std::fwrite(block.data(), length, static_cast<std::size_t>(k), f);
        written += k;
    }
    std::fputc(0x1A, f);
    const std::uint32_t c = static_cast<std::uint32_t>(count);
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
        static_cast<unsigned char>(c >> 16), static_cast<unsigned char>(c >> 24)};
    std::fseek(f, 4, SEEK_SET);
    std::fwrite(bytes, 1, 4, f);
    std::fclose(f);
}

// Microseconds per KV_CVSER step of a server named RECEIVER whose position
// is `from`, over `steps` steps.
double step_cost(std::int64_t from, int steps) {
    namespace sf = kv::core::server_field;
    kv::core::set_server(sf::FirstExchangePass, Value::logical(false));
    kv::core::set_server(sf::ExchangeSeen, Value::integer(from));
    const auto t0 = Clock::now();
    for (int i = 0; i < steps; ++i) kv::comm::kv_cvser();
    return seconds_since(t0) * 1e6 / steps;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    char tmpl[] = "/tmp/bench_exchange.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string dir = tmpl;

    std::printf("End to end, %d data records, two processes:\n", n);
    kv::install_routines();
    kv::core::kv_on();
    const double bare = bare_appends(dir, n);
    const double e2e = end_to_end(dir, n);
    std::printf("  received and handled:      %10.0f records/s\n", e2e);
    std::printf("  baseline, bare appends:    %10.0f records/s\n\n", bare);

    std::printf("One KV_CVSER step (microseconds):\n");
    std::printf("  %-12s %22s %18s\n", "records", "examining a record", "nothing new");
    for (const std::int64_t size : {1'000LL, 1'000'000LL}) {
        fill_table(dir, size);
        runtime(dir, "RECEIVER");
        constexpr int kSteps = 1000;
        const double examining = step_cost(size - kSteps, kSteps);
        const double idle = step_cost(size, kSteps * 10);
        std::printf("  %-12lld %22.2f %18.2f\n", static_cast<long long>(size), examining, idle);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
