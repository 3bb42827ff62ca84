// The table layer seen from other processes: peers this project did not
// write read and append to its tables (the registry too, while its
// registrants' signs of life are held), a writer killed at random moments
// loses nothing it acknowledged, eight writers at once lose nothing, and a
// lock held past the retry bound is refused without damage.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/dbf/fixture.hpp"
#include "tests/support/background_process.hpp"
#include "tests/support/run_process.hpp"

namespace kv::dbf::testing {
namespace {

using kv::testing::run_process;

// dbfread, under the system's Python that has it.
constexpr const char* kPython = "/usr/bin/python3";

// Prints every record dbfread finds, live ones first: "L" or "D", then the
// raw field bytes, blank-padded, joined by "|".
constexpr const char* kDbfreadDump = R"(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], raw=True)
for kind, records in (("L", t), ("D", t.deleted)):
    for r in records:
        sys.stdout.buffer.write(kind.encode() + b"|" + b"|".join(r.values()) + b"\n")
)";

std::string dbfread(const std::string& table, const std::string& script = kDbfreadDump) {
    const auto r = run_process({kPython, "-c", script, table}, "", "", 60);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::string padded(std::string s, std::size_t width) {
    s.resize(width, ' ');
    return s;
}

class Peers : public TableTest {
  protected:
    std::string table() const { return path("KV2.DBF"); }
    // The (writer, number) pairs of the table's live records, read here.
    std::multiset<std::pair<std::string, long>> records_here() {
        std::multiset<std::pair<std::string, long>> seen;
        EXPECT_TRUE(open_shared(table(), exchange_layout()));
        for (std::int64_t n = 1; n <= record_count(); ++n) {
            go_to(n);
            seen.emplace(std::string(core::trim_blanks(read("KV_R1"))),
                         std::atol(read("KV_R3").c_str()));
        }
        close_all();
        return seen;
    }
};

TEST_F(Peers, DbfreadAndDbfdumpReadWhatThisLayerWrites) {
    ASSERT_TRUE(open_shared(table(), exchange_layout(), true));
    struct Row {
        const char* op;
        std::string r1, r3;
        bool deleted;
    };
    const std::vector<Row> rows = {
        {"1", "Server1", "000", false},
        {"2", "Server2", "a veto", true},
        {"3", "Z\xFCrich \xE9t\xE9", "caf\xE9 \x80 \xFF", false},
        {"3", std::string(60, 'x'), "", false},
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(lock_table());
        append_blank();
        assign("OP_CODE", r.op);
        assign("KV_R1", r.r1);
        assign("KV_R3", r.r3);
        if (r.deleted) mark_deleted();
        unlock();
    }
    close_all();

    std::vector<std::string> live, gone;
    for (const Row& r : rows) {
        const std::string line = std::string(r.deleted ? "D" : "L") + "|" + r.op + "|" +
                                 padded(r.r1, 50) + "|" + padded("", 50) + "|" + padded(r.r3, 254) +
                                 "|" + padded("", 10) + "|" + padded("", 5);
        (r.deleted ? gone : live).push_back(line);
    }
    live.insert(live.end(), gone.begin(), gone.end());
    EXPECT_EQ(lines_of(dbfread(table())), live);

    // dbfdump shows the same rows, the deleted one marked.
    const auto dump = run_process({"/usr/bin/dbfdump", table()});
    ASSERT_EQ(dump.status, 0) << dump.err;
    const auto dumped = lines_of(dump.out);
    ASSERT_EQ(dumped.size(), 5u) << dump.out;  // a heading and four records
    EXPECT_EQ(dumped[1].rfind("1 ", 0), 0u) << dumped[1];
    EXPECT_NE(dumped[1].find("Server1"), std::string::npos) << dumped[1];
    EXPECT_NE(dumped[2].find("(DELETED)"), std::string::npos) << dumped[2];
    EXPECT_EQ(dumped[2].find("(DELETED)"), dumped[2].rfind("(DELETED)"));
    EXPECT_EQ(dumped[3].find("(DELETED)"), std::string::npos);
}

TEST_F(Peers, ARecordDbfaddAppendsIsReadHere) {
    ASSERT_TRUE(open_shared(table(), exchange_layout(), true));
    lock_table();
    append_blank();
    assign("KV_R1", "mine");
    unlock();
    close_all();
    const auto r =
        run_process({"/usr/bin/dbfadd", table(), "2", "theirs", "S1", "a veto", "17", "FALSE"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(open_shared(table(), exchange_layout()));
    ASSERT_EQ(record_count(), 2);
    go_to(2);
    EXPECT_FALSE(deleted());
    EXPECT_EQ(read("OP_CODE"), "2");
    EXPECT_EQ(read("KV_R1"), padded("theirs", 50));
    EXPECT_EQ(read("KV_R3"), padded("a veto", 254));
    EXPECT_EQ(std::string(core::trim_blanks(read("KV_R4"))), "17");
    EXPECT_EQ(read("KV_R5"), "FALSE");
    go_to(1);
    EXPECT_EQ(read("KV_R1"), padded("mine", 50));
    // And this layer appends after it.
    lock_table();
    append_blank();
    assign("KV_R1", "third");
    unlock();
    close_all();
    EXPECT_EQ(lines_of(dbfread(table())).size(), 3u);
    EXPECT_TRUE(errors.empty()) << messages();
}

TEST_F(Peers, AWriterKilledAtRandomMomentsLosesNothingItAcknowledged) {
    ASSERT_TRUE(Table::create(table(), exchange_layout()));
    std::mt19937 random(20261224);
    long total = 0;
    for (int kill_no = 1; kill_no <= 30; ++kill_no) {
        SCOPED_TRACE("kill " + std::to_string(kill_no));
        // Each writer goes on with fresh numbers: W<kill> 1, 2, ...
        const std::string writer = "W" + std::to_string(kill_no);
        Child c = spawn({DBF_PEER, "append", table(), writer, "1000000"});
        ASSERT_GT(c.pid, 0);
        EndsWithTheScope end_c{c};
        // Killed at a random moment once it is appending.
        std::string out(1, '\0');
        ASSERT_EQ(::read(c.out, out.data(), 1), 1);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(c.pid, SIGKILL);
        EXPECT_EQ(finish(c, out), 128 + SIGKILL);
        long count = 0;
        for (const std::string& l : lines_of(out))
            if (l.rfind(writer + " ", 0) == 0) ++count;
        // Every acknowledged record, each once; at most the one unfinished
        // append beyond them.
        const auto here = records_here();
        EXPECT_TRUE(errors.empty()) << messages();
        long mine = 0;
        for (const auto& [w, n] : here) {
            // No record is half written: each names one of the writers.
            EXPECT_TRUE(w.size() > 1 && w[0] == 'W' && n >= 1) << "'" << w << "' " << n;
            if (w == writer) {
                ++mine;
                EXPECT_LE(n, count + 1);
            }
        }
        EXPECT_GE(mine, count);
        EXPECT_LE(mine, count + 1);
        for (long n = 1; n <= count; ++n) EXPECT_EQ(here.count({writer, n}), 1u) << n;
        total += count;
        // dbfread reads the table too, and finds at least as much.
        EXPECT_GE(static_cast<long>(lines_of(dbfread(table())).size()),
                  static_cast<long>(here.size()));
    }
    EXPECT_GE(total, 30) << "every writer appended before its kill";
}

TEST_F(Peers, EightWritersAtOnceLoseNoRecord) {
    constexpr int kWriters = 8, kEach = 500;
    std::vector<Child> children;
    for (int w = 1; w <= kWriters; ++w)
        children.push_back(
            spawn({DBF_PEER, "append", table(), "P" + std::to_string(w), std::to_string(kEach)}));
    for (Child& c : children) {
        std::string out;
        EXPECT_EQ(finish(c, out), 0) << "no lock refused";
        EXPECT_EQ(lines_of(out).size(), static_cast<std::size_t>(kEach));
    }
    const auto here = records_here();
    EXPECT_EQ(here.size(), static_cast<std::size_t>(kWriters * kEach));
    for (int w = 1; w <= kWriters; ++w)
        for (long n = 1; n <= kEach; ++n)
            EXPECT_EQ(here.count({"P" + std::to_string(w), n}), 1u) << w << " " << n;
}

// KV1.DBF while its registrants run, their signs of life held on it:
// dbfadd appends to it and dbfread reads every record, and a registration
// after dbfadd's record takes the next one and shows its process alive.
TEST_F(Peers, DbfaddAndDbfreadUseTheRegistryWhileItsRegistrantsRun) {
    const std::string registry = path("KV1.DBF");
    std::vector<std::unique_ptr<kv::testing::BackgroundProcess>> registrants;
    auto registrant = [&](const std::string& name) {
        const std::string script = path(name + ".kv");
        std::ofstream(script) << "KV_ON()\nKV_SVSP(\"" << dir << "\")\nKV_SVSL(\"2\")\n"
                              << "KV_NEWSERVER(\"" << name << "\", \"Slave\", \"000\")\n"
                              << "PRINT(\"registered\")\nSLEEPMS(60000)\n";
        registrants.push_back(std::make_unique<kv::testing::BackgroundProcess>(
            std::vector<std::string>{KVRUN_PATH, script}, dir, path(name + ".out")));
        return registrants.back()->wait_for_output("registered\n");
    };
    ASSERT_TRUE(registrant("Alpha"));
    ASSERT_TRUE(is_alive(registry, 1));

    const auto added = run_process({"/usr/bin/dbfadd", registry, "Peer", "Other", "9"});
    ASSERT_EQ(added.status, 0) << added.err;
    ASSERT_TRUE(registrant("Beta"));
    const std::vector<std::string> rows = lines_of(dbfread(registry, R"(
import sys, dbfread
for r in dbfread.DBF(sys.argv[1]):
    print("|".join(str(v).strip() for v in r.values()))
)"));
    EXPECT_EQ(rows,
              (std::vector<std::string>{"Alpha|Slave|000", "Peer|Other|9", "Beta|Slave|000"}));
    EXPECT_TRUE(is_alive(registry, 1));
    EXPECT_FALSE(is_alive(registry, 2)) << "dbfadd's record has no process behind it";
    EXPECT_TRUE(is_alive(registry, 3));
    EXPECT_EQ(registrants[0]->kill(), 128 + SIGKILL);
    EXPECT_FALSE(is_alive(registry, 1));
    EXPECT_TRUE(is_alive(registry, 3));
}

TEST_F(Peers, ALockHeldPastTheRetryBoundIsRefusedWithoutDamage) {
    // The holder keeps the lock until it is killed below, however slowly
    // this process gets through its retries.
    set_lock_wait(std::chrono::milliseconds(700));
    ASSERT_TRUE(open_shared(table(), exchange_layout(), true));
    lock_table();
    append_blank();
    assign("KV_R1", "before");
    unlock();
    const std::string before = read_file(table());
    Child holder = spawn({DBF_PEER, "hold", table(), "120"});
    ASSERT_GT(holder.pid, 0);
    EndsWithTheScope end_holder{holder};
    char line[16] = {};
    ASSERT_GT(::read(holder.out, line, sizeof line - 1), 0);
    EXPECT_STREQ(line, "locked\n");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lock_table());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, lock_wait()) << "retried for the whole bound";
    EXPECT_FALSE(append_blank());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].gencode, core::gencode::AppendLock);
    EXPECT_EQ(read_file(table()), before);
    ::kill(holder.pid, SIGKILL);
    std::string out;
    EXPECT_EQ(finish(holder, out), 128 + SIGKILL);
    // Granted once the holder is gone.
    EXPECT_TRUE(lock_table());
    EXPECT_EQ(record_count(), 1);
}

// A kvrun sender at level 2 meets an exchange table whose header lies: a
// count ten short of the records there (a foreign writer, a power loss),
// or a header length past the end mark of the field descriptors. It stops
// with a runtime error naming the file, and the table is left byte for
// byte as it was, every record still read by dbfread.
TEST_F(Peers, AKvrunSenderStopsAtADamagedExchangeTableAndOverwritesNothing) {
    ASSERT_TRUE(open_shared(table(), exchange_layout(), true));
    for (int n = 1; n <= 20; ++n) {
        lock_table();
        append_blank();
        assign("OP_CODE", "3");
        assign("KV_R1", "W");
        assign("KV_R3", std::to_string(n));
        unlock();
    }
    close_all();
    const std::string sound = read_file(table());
    std::string short_count = sound;
    write_u32(reinterpret_cast<unsigned char*>(short_count.data()) + 4, 10);
    // The same records behind a header 32 bytes longer than its descriptors.
    std::string long_header = sound;
    const std::size_t header_length = 32 + 6 * 32 + 1;
    long_header.insert(header_length, std::string(32, '\0'));
    long_header[8] = static_cast<char>((header_length + 32) & 0xFF);
    long_header[9] = static_cast<char>((header_length + 32) >> 8);
    struct Case {
        const char* name;
        std::string bytes;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"count ten short", short_count,
         "Error DBF/1009  Damaged table (the header counts 10 records, the file holds 20): " +
             table()},
        {"end mark before the header's end", long_header,
         "Error DBF/1003  Corrupt table (the field descriptors' end mark is at byte 224, not at "
         "the header's last byte 256): " +
             table()},
    };
    const std::string sender = path("sender.kv");
    write_file(sender, "KV_ON()\nKV_SVSP(\"" + dir + R"(")
KV_SVSL("2")
KV_NEWSERVER("Sender", "Slave", "000")
KV_FLAG := 4
KV_FLAG3 := 4
KV_NEWCONNECTION("TO")
KV_CONSET("X", 5)
KV_CONSET("Y", 6)
KV_CONSET("Z", 7)
KV_CONSET("TO", 8)
KV_CONSERVER("Server1")
KV_FLAG := 0
KV_FLAG3 := 0
KV_SCC("X", "Y", "Z", "TO")
KV_CCONNECT()
KV_CSD("overwrites nothing")
PRINT("sent")
)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(table(), c.bytes);
        const auto r = run_process({KVRUN_PATH, sender}, "", dir, 60);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(read_file(table()), c.bytes) << "not a byte changed";
        const auto rows = lines_of(dbfread(table()));
        ASSERT_EQ(rows.size(), 20u);
        for (int n = 1; n <= 20; ++n)
            EXPECT_EQ(rows[n - 1].substr(0, 4 + 50), "L|3|" + padded("W", 50)) << n;
    }
}

}  // namespace
}  // namespace kv::dbf::testing
