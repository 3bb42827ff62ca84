// The exchange table at level 2, measured in two processes, each figure
// beside a baseline and a peer taken in the same run:
//   - end to end: a sender process sends 20,000 data records to an
//     accepted receiver, whose firing loop handles them one per pass;
//   - the sender while the receiver reads, and the sender alone (the
//     receiver has accepted and ended), beside the table layer's bare append
//     rate (one open table, lock, append, unlock) in the same directory;
//   - one KV_CVSER step of a server when the table holds 1,000 and
//     1,000,000 records: examining a record addressed elsewhere, and with
//     nothing new to read.
// The peer is what a user would pick instead: an SQLite queue in WAL mode
// with synchronous=OFF, a row a message, a reader that polls for the next
// row and marks it handled, and its poll with nothing new at the same
// sizes. Both run pinned to the same two processors, in three alternating
// rounds; the figures are the rounds' medians.
//
//   bench_exchange [RECORDS]    (20,000 by default)
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kvlib/comm/client.hpp"
#include "kvlib/comm/exchange_record.hpp"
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

// A fresh runtime again, and the directory without its two tables.
void clear_tables(const std::string& dir) {
    kv::core::kv_on();
    std::filesystem::remove(dir + "/" + std::string(kv::comm::exchange::kTableFile));
    std::filesystem::remove(dir + "/" + std::string(kv::dbf::kRegistryFile));
}

// Waits until the receiver writes the time it handled the last record at
// (0 when it writes none), then closes both pipes and reaps it.
double receiver_done(int ready, int done, pid_t child) {
    double last = 0;
    if (read(done, &last, sizeof last) != sizeof last) last = 0;
    close(ready);
    close(done);
    int status = 0;
    waitpid(child, &status, 0);
    return last;
}

// The sender SENDER, connected to RECEIVER (which accepts in its process).
void connect_sender(const std::string& dir) {
    runtime(dir, "SENDER");
    run(kv::testing::script::connection("TO", {{"A", 5}, {"B", 6}, {"C", 7}, {"D", 8}},
                                        "\"RECEIVER\"") +
        R"KV(KV_SCC("A", "B", "C", "D")
KV_CCONNECT()
)KV");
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
        if (kind.whole_number(k) && k == 1) {
            kv::comm::kv_acccon();
            // Accepting only: the sender then sends with nobody reading.
            if (n == 0) kv::core::eval_text("KV_SHUTDOWN()");
        }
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

struct Flow {
    double end_to_end = 0;  // records a second, first send to the last handled
    double sender = 0;      // records a second the sender wrote, with nobody reading
};

// The sender alone: a receiver accepts the connection and ends; then the
// records a second of `n` sends, with no other process at the table.
double sender_alone(const std::string& dir, int n) {
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) return 0;
    const pid_t child = fork();
    if (child == 0) receiver(dir, 0, ready[1], done[1]);
    close(ready[1]);
    close(done[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) return 0;
    connect_sender(dir);
    int status = 0;
    waitpid(child, &status, 0);  // it has accepted
    const Value data = Value::text("a data record");
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) kv::comm::kv_csd(data);
    const double s = seconds_since(t0);
    close(ready[0]);
    close(done[0]);
    clear_tables(dir);
    return n / s;
}

// Sender and receiver in two processes.
Flow end_to_end(const std::string& dir, int n) {
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) return {};
    const pid_t child = fork();
    if (child == 0) receiver(dir, n, ready[1], done[1]);
    close(ready[1]);
    close(done[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) return {};
    connect_sender(dir);
    usleep(200 * 1000);  // the acceptance
    const double t0 = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    const Value data = Value::text("a data record");
    for (int i = 0; i < n; ++i) kv::comm::kv_csd(data);
    const double sent = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    const double last = receiver_done(ready[0], done[0], child);
    clear_tables(dir);
    return Flow{last > t0 ? n / (last - t0) : 0, n / (sent - t0)};
}

// ---- the peer: a queue in SQLite

void must(int rc, sqlite3* db, const char* what) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    std::fprintf(stderr, "sqlite: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
    std::exit(5);
}

sqlite3* open_queue(const std::string& path) {
    sqlite3* db = nullptr;
    must(sqlite3_open(path.c_str(), &db), db, "open");
    sqlite3_busy_timeout(db, 2000);
    must(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr,
                      nullptr),
         db, "pragmas");
    must(sqlite3_exec(db,
                      "CREATE TABLE IF NOT EXISTS queue (id INTEGER PRIMARY KEY, kind INTEGER, "
                      "sender TEXT, addressee TEXT, body TEXT, connection INTEGER, "
                      "handled INTEGER NOT NULL DEFAULT 0)",
                      nullptr, nullptr, nullptr),
         db, "create");
    return db;
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    must(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), db, sql);
    return st;
}

// The reader's poll: the next row past its position, or 0.
struct QueueReader {
    sqlite3* db;
    sqlite3_stmt* next;
    sqlite3_stmt* mark;
    explicit QueueReader(sqlite3* d)
        : db(d),
          next(prepare(d, "SELECT id, body FROM queue WHERE id > ?1 ORDER BY id LIMIT 1")),
          mark(prepare(d, "UPDATE queue SET handled = 1 WHERE id = ?1")) {}
    ~QueueReader() {
        sqlite3_finalize(next);
        sqlite3_finalize(mark);
    }
    sqlite3_int64 poll(sqlite3_int64 position) {
        sqlite3_bind_int64(next, 1, position);
        const int rc = sqlite3_step(next);
        must(rc, db, "poll");
        sqlite3_int64 id = 0;
        if (rc == SQLITE_ROW) {
            id = sqlite3_column_int64(next, 0);
            benchmark::DoNotOptimize(sqlite3_column_text(next, 1));
        }
        sqlite3_reset(next);
        return id;
    }
    void handled(sqlite3_int64 id) {
        sqlite3_bind_int64(mark, 1, id);
        must(sqlite3_step(mark), db, "mark");
        sqlite3_reset(mark);
    }
};

// The peer's sender and receiver in two processes, doing the exchange's
// job: a row a message, each its own transaction; the reader polls, reads
// and marks each one.
Flow sqlite_end_to_end(const std::string& dir, int n) {
    const std::string path = dir + "/queue.db";
    sqlite3_close(open_queue(path));
    int ready[2], done[2];
    if (pipe(ready) != 0 || pipe(done) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        sqlite3* db = open_queue(path);
        int handled = 0;
        sqlite3_int64 position = 0;
        {
            QueueReader reader(db);
            if (write(ready[1], "r", 1) != 1) _exit(3);
            while (handled < n) {
                const sqlite3_int64 id = reader.poll(position);
                if (id == 0) continue;
                reader.handled(id);
                position = id;
                ++handled;
            }
        }
        const double at = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
        if (write(done[1], &at, sizeof at) != sizeof at) _exit(3);
        sqlite3_close(db);
        _exit(0);
    }
    close(ready[1]);
    close(done[1]);
    char c;
    if (read(ready[0], &c, 1) != 1) return {};
    sqlite3* db = open_queue(path);
    sqlite3_stmt* insert = prepare(db,
                                   "INSERT INTO queue (kind, sender, addressee, body, connection) "
                                   "VALUES (3, 'SENDER', 'RECEIVER', ?1, 1)");
    const double t0 = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    for (int i = 0; i < n; ++i) {
        sqlite3_bind_text(insert, 1, "a data record", -1, SQLITE_STATIC);
        must(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    const double sent = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
    sqlite3_finalize(insert);
    const double last = receiver_done(ready[0], done[0], child);
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    return Flow{last > t0 ? n / (last - t0) : 0, n / (sent - t0)};
}

// The peer's sender with nobody reading: rows a second.
double sqlite_sender_alone(const std::string& dir, int n) {
    const std::string path = dir + "/queue.db";
    sqlite3* db = open_queue(path);
    sqlite3_stmt* insert = prepare(db,
                                   "INSERT INTO queue (kind, sender, addressee, body, connection) "
                                   "VALUES (3, 'SENDER', 'RECEIVER', ?1, 1)");
    const auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) {
        sqlite3_bind_text(insert, 1, "a data record", -1, SQLITE_STATIC);
        must(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    const double s = seconds_since(t0);
    sqlite3_finalize(insert);
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    return n / s;
}

// Microseconds of the peer's poll with nothing new, its table holding
// `count` rows and the reader past the last.
double sqlite_idle_poll(const std::string& dir, std::int64_t count, int polls) {
    const std::string path = dir + "/queue.db";
    sqlite3* db = open_queue(path);
    must(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt* insert = prepare(db,
                                   "INSERT INTO queue (kind, sender, addressee, body, connection) "
                                   "VALUES (3, 'SENDER', 'OTHER', 'data', 1)");
    for (std::int64_t i = 0; i < count; ++i) {
        must(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    must(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    double us = 0;
    {
        QueueReader reader(db);
        const auto t0 = Clock::now();
        for (int i = 0; i < polls; ++i) benchmark::DoNotOptimize(reader.poll(count));
        us = seconds_since(t0) * 1e6 / polls;
    }
    sqlite3_close(db);
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    return us;
}

// A table of `count` records addressed to OTHER, written whole.
void fill_table(const std::string& dir, std::int64_t count) {
    const std::string path = dir + "/" + std::string(kv::comm::exchange::kTableFile);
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

// The two processors every figure runs on: the first two this process may
// use. The sender (or the reader of a single-process figure) stays on the
// first, a forked receiver moves to the second.
std::vector<int> processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE && out.size() < 2; ++c)
            if (CPU_ISSET(c, &set)) out.push_back(c);
    return out;
}

void pin_to(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Row {
    const char* label;
    std::vector<double> kvlib, peer;
    bool lower_is_better;
};

void print_rows(const std::vector<Row>& rows) {
    std::printf("\n%-52s %12s %12s %8s\n", "level 2 against its peer (median of the rounds)",
                "KVLIB", "peer", "ratio");
    for (const Row& r : rows) {
        const double k = median(r.kvlib), p = median(r.peer);
        std::printf("%-52s %12.2f %12.2f %8.2f\n", r.label, k, p, p > 0 ? k / p : 0);
    }
    std::printf("(ratio: KVLIB / peer; for a rate above 1 is ahead, for a time below 1 is)\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    constexpr int kRounds = 3;
    char tmpl[] = "/tmp/bench_exchange.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string dir = tmpl;
    const std::vector<int> cpus = processors();
    // Both processes of a flow share the two processors.
    pin_to(cpus);

    kv::install_routines();
    kv::core::kv_on();
    Row e2e{"end to end, records/s", {}, {}, false};
    Row during{"sender while the receiver reads, records/s", {}, {}, false};
    Row sender{"sender alone, records/s", {}, {}, false};
    Row bare{"sender alone against the bare locked append, records/s", {}, {}, false};
    Row idle_small{"step with nothing new, 1,000 records, us", {}, {}, true};
    Row idle_large{"step with nothing new, 1,000,000 records, us", {}, {}, true};
    Row examining_small{"step examining a record, 1,000 records, us", {}, {}, true};
    Row examining_large{"step examining a record, 1,000,000 records, us", {}, {}, true};

    for (int round = 1; round <= kRounds; ++round) {
        std::printf("round %d of %d, %d records\n", round, kRounds, n);
        std::fflush(stdout);
        const Flow k = end_to_end(dir, n);
        const Flow q = sqlite_end_to_end(dir, n);
        const double alone = sender_alone(dir, n);
        const double peer_alone = sqlite_sender_alone(dir, n);
        const double b = bare_appends(dir, n);
        e2e.kvlib.push_back(k.end_to_end);
        e2e.peer.push_back(q.end_to_end);
        during.kvlib.push_back(k.sender);
        during.peer.push_back(q.sender);
        sender.kvlib.push_back(alone);
        sender.peer.push_back(peer_alone);
        bare.kvlib.push_back(alone);
        bare.peer.push_back(b);
        for (const std::int64_t size : {1'000LL, 1'000'000LL}) {
            constexpr int kSteps = 1000;
            fill_table(dir, size);
            runtime(dir, "RECEIVER");
            const double examining = step_cost(size - kSteps, kSteps);
            const double idle = step_cost(size, kSteps * 10);
            clear_tables(dir);
            const double poll = sqlite_idle_poll(dir, size, kSteps * 10);
            (size == 1000 ? idle_small : idle_large).kvlib.push_back(idle);
            (size == 1000 ? idle_small : idle_large).peer.push_back(poll);
            (size == 1000 ? examining_small : examining_large).kvlib.push_back(examining);
        }
    }
    print_rows({e2e, during, sender, bare, idle_small, idle_large});
    std::printf("\n%-52s %12s\n", "without a peer's figure", "KVLIB");
    for (const Row* r : {&examining_small, &examining_large})
        std::printf("%-52s %12.2f\n", r->label, median(r->kvlib));
    std::printf("(the bare row's peer column is the bare locked append of the table layer)\n");
    std::filesystem::remove_all(dir);
    return 0;
}
