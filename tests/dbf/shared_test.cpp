// The runtime's shared table: KV_OVFILE and KV_CVFILE with their slots,
// where the files lie, KV1.DBF made and written by KV_NEWSERVER at sharing
// level 2 (from two processes at once too), a lock held elsewhere, and
// KV_ON closing every table.
#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "kvlib/core/console.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/servers.hpp"
#include "tests/dbf/fixture.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/shared_tables_fixture.hpp"

namespace kv::dbf::testing {
namespace {

using core::Value;
using core::testing::run;
namespace slot = core::slot;

// Runs scripts and direct calls against one temporary directory and compares what they leave in
// the KV_SYSMEM slots, the work areas, the console and the table files. A failed open leaves its
// error in `errors`, so most tests end by checking that list.
class Shared : public core::testing::SharedTablesTest {
  protected:
    // Gives the display form, not the bare value: a text comes back with its quotes, as "\"KV1\"",
    // and a logical as .T. or .F.
    std::string shown(std::string_view text) { return core::show_value(core::eval_text(text)); }
    // The KV1.DBF records, as "name|type|eigenvalue" with the blanks trimmed.
    std::vector<std::string> registered(const std::string& table) {
        // Reads through an open of its own, so the current work area stays as it was. A table that
        // can't be opened gives no rows, which then fails the caller's comparison.
        std::vector<std::string> rows;
        auto t = Table::open(table, registry_layout());
        if (!t) return rows;
        for (std::int64_t n = 1; n <= t->record_count(); ++n) {
            t->go_to(n);
            rows.push_back(std::string(core::trim_blanks(t->read("KV_F1"))) + "|" +
                           std::string(core::trim_blanks(t->read("KV_F2"))) + "|" +
                           std::string(core::trim_blanks(t->read("KV_F3"))));
        }
        return rows;
    }
    std::string error_text() const {
        // One message a line, for the failure output of the checks on `errors`.
        std::string m;
        for (const auto& e : errors) m += core::error_message(e) + "\n";
        return m;
    }
};

TEST_F(Shared, NewServersAtLevel2AreRegisteredInKV1MadeWithItsLayout) {
    core::set_sysmem(slot::SharedPath, Value::text(dir));
    // The first server is made with KV_VISIBLE on and the second with it off. The number 7 as
    // third argument must arrive in the character field as the text 7.
    run(R"(
KV_SVSL("2")
KV_VISIBLE := .T.
KV_NEWSERVER("Server1", "Slave", "000")
KV_VISIBLE := .F.
KV_NEWSERVER("Server2", "Master", 7)
)");
    EXPECT_TRUE(errors.empty()) << error_text();
    EXPECT_EQ(registered(dir + "/KV1.DBF"),
              (std::vector<std::string>{"Server1|Slave|000", "Server2|Master|7"}));
    // Opened without a required layout, so the checks below see the header just as it was written.
    auto t = Table::open(dir + "/KV1.DBF");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->header().fields.size(), 3u);
    EXPECT_EQ(t->header().fields[1].name, "KV_F2");
    EXPECT_EQ(t->header().fields[1].width, 20u);
    // One byte for the delete mark plus the three field widths: 1 + 120 = 121.
    EXPECT_EQ(t->header().record_length, 121u);
    // The trace screen of the first, after its registration; the table is
    // closed again.
    EXPECT_NE(console->transcript().find(" SERVER NAME                : Server1"),
              std::string::npos);
    EXPECT_EQ(shown("KV_SYSMEM[40]"), ".F.");
    EXPECT_EQ(current_table(), nullptr);

    // At level 1 no file is touched.
    fs::remove(dir + "/KV1.DBF");
    // The file was removed first, so its absence afterwards shows that this registration made
    // none. KV_AS still goes from 2 to 3: the server itself doesn't depend on the level.
    run("KV_SVSL(\"1\")\nKV_NEWSERVER(\"Server3\", \"Slave\", \"000\")");
    EXPECT_FALSE(fs::exists(dir + "/KV1.DBF"));
    EXPECT_EQ(shown("KV_AS"), "3");
}

TEST_F(Shared, OvfileOpensOneTableAndASecondOpenMakesItCurrentAgain) {
    // Slot 40 tells whether the shared table is open and slot 41 holds its alias; the steps below
    // follow both through open, second open, close and second close.
    core::set_sysmem(slot::SharedPath, Value::text(dir));
    // The application's own table is current before.
    ASSERT_TRUE(open_shared(dir + "/APP.DBF", {{"A", 3, 1}}, true));
    run("KV_OVFILE(\"KV1.DBF\")");
    EXPECT_EQ(shown("{KV_SYSMEM[40], KV_SYSMEM[41]}"), "{.T., \"KV1\"}");
    EXPECT_EQ(current_alias(), "KV1");
    // Moves away from KV1, so that the next KV_OVFILE has to bring it back; without this step the
    // alias check after it would prove nothing.
    EXPECT_TRUE(select("APP"));
    run("KV_OVFILE(\"KV2.DBF\")");
    EXPECT_EQ(current_alias(), "KV1");
    EXPECT_FALSE(fs::exists(dir + "/KV2.DBF")) << "the second name is ignored";
    run("KV_CVFILE()");
    EXPECT_EQ(shown("{KV_SYSMEM[40], KV_SYSMEM[41]}"), "{.F., \"\"}");
    EXPECT_EQ(current_alias(), "") << "the application restores its own area";
    EXPECT_TRUE(select("APP"));
    // With slot 40 already .F. the call must leave the work areas alone: closing the current one
    // here would close the application's APP.
    run("KV_CVFILE()");
    EXPECT_EQ(current_alias(), "APP") << "nothing open: nothing closed";
    // The exchange table is made with its layout too.
    run("KV_OVFILE(\"kv2.dbf\")");
    // The alias is in capitals though the file name was given in small letters.
    EXPECT_EQ(current_alias(), "KV2");
    ASSERT_TRUE(current_table());
    // The delete mark and the six exchange fields: 1 + 1 + 50 + 50 + 254 + 10 + 5 = 371.
    EXPECT_EQ(current_table()->header().record_length, 371u);
    EXPECT_TRUE(errors.empty()) << error_text();
}

TEST_F(Shared, TheSharedPathAndTheTableNameDecideTheFile) {
    fs::create_directory(dir + "/sub");
    // The working directory belongs to the whole process, so it is kept here and set back at the
    // end for the tests that follow.
    const std::string here = fs::current_path();
    struct Case {
        const char* name;
        std::string shared_path;
        std::string file;
        std::string created;  // "" when the open is refused
        std::string error;
    };
    // The order matters: the trailing separator case makes sub/KV2.DBF, which two later cases name
    // as a file standing where a directory should be. The texts with a NUL byte give their length,
    // since a plain literal would end at the NUL: "KV1.DBF", the NUL and "x" make 9 bytes. The
    // 5000 slashes mean no more than one to the system, yet exceed its limit on a path's length.
    const Case cases[] = {
        {"a directory", dir, "KV1.DBF", dir + "/KV1.DBF", ""},
        {"backslashes", dir + "\\sub", "KV1.DBF", dir + "/sub/KV1.DBF", ""},
        {"trailing separator", dir + "/sub/", "KV2.DBF", dir + "/sub/KV2.DBF", ""},
        {"empty: the current directory", "", "KV2.DBF", "KV2.DBF", ""},
        {"missing directory", dir + "/none", "KV1.DBF", "",
         "Error DBF/1012  Shared path does not exist: " + dir + "/none"},
        {"a file, not a directory", dir + "/sub/KV2.DBF", "KV1.DBF", "",
         "Error DBF/1012  Shared path is not a directory: " + dir + "/sub/KV2.DBF"},
        {"a file inside the path", dir + "/sub/KV2.DBF/deeper", "KV1.DBF", "",
         "Error DBF/1012  Shared path is not a directory: " + dir + "/sub/KV2.DBF/deeper"},
        {"a name too long for the system", dir + "/" + std::string(300, 'd'), "KV1.DBF", "",
         "Error DBF/1012  Shared path is too long: " + dir + "/" + std::string(300, 'd')},
        {"a path too long for the system", std::string(5000, '/') + dir, "KV1.DBF", "",
         "Error DBF/1012  Shared path is too long: " + std::string(5000, '/') + dir},
        {"slash in the name", dir, "sub/KV1.DBF", "",
         "Error DBF/1011  A table name holds no path: sub/KV1.DBF"},
        {"backslash in the name", dir, "sub\\KV1.DBF", "",
         "Error DBF/1011  A table name holds no path: sub\\KV1.DBF"},
        {"dots in the name", dir, "..KV1.DBF", "",
         "Error DBF/1011  A table name holds no path: ..KV1.DBF"},
        {"a NUL byte in the name", dir, std::string("KV1.DBF\0x", 9), "",
         "Error DBF/1011  A table name holds no path: " + std::string("KV1.DBF\0x", 9)},
        {"a NUL byte in the shared path", dir + std::string("\0/sub", 5), "KV2.DBF", "",
         "Error DBF/1012  Shared path does not exist: " + dir + std::string("\0/sub", 5)},
        {"a table that does not exist", dir, "OTHER.DBF", "",
         "Error DBF/1001  Open error: " + dir + "/OTHER.DBF"},
    };
    // An empty shared path means the current directory, so the table of that case lands in the
    // fixture's directory and is counted at the end.
    ASSERT_EQ(::chdir(dir.c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        core::set_sysmem(slot::SharedPath, Value::text(c.shared_path));
        // While this flag is set KV_OVFILE ignores the name it is given, so each case starts with
        // it off.
        core::set_sysmem(slot::SharedTableOpen, Value::logical(false));
        // Called directly rather than from a script, so the NUL bytes and backslashes arrive
        // without any quoting.
        kv_ovfile(Value::text(c.file));
        if (c.created.empty()) {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(core::error_message(errors[0]), c.error);
            EXPECT_EQ(shown("KV_SYSMEM[40]"), ".F.") << "nothing is open";
        } else {
            EXPECT_TRUE(errors.empty()) << error_text();
            EXPECT_TRUE(fs::exists(c.created));
            EXPECT_EQ(shown("KV_SYSMEM[40]"), ".T.");
            kv_cvfile();
        }
    }
    ASSERT_EQ(::chdir(here.c_str()), 0);
    // The iterator doesn't go down into sub/, so its two tables aren't counted. A refused open
    // that still made a file here would raise the count above 3.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3)
        << "KV1.DBF, KV2.DBF, sub/ and nothing else";
}

TEST_F(Shared, CoreSavesAndRestoresTheApplicationsWorkAreaThroughTheLayer) {
    core::set_sysmem(slot::SharedPath, Value::text(dir));
    ASSERT_TRUE(open_shared(dir + "/APP.DBF", {{"A", 3, 1}}, true));
    // Each value fills the field's three bytes, so the reads below compare without padding blanks.
    for (const char* a : {"one", "two", "six"}) {
        append_blank();
        assign("A", a);
    }
    // Leaves the last appended record, so the position to save is neither the first record nor the
    // last.
    go_to(2);
    const core::WorkAreas& areas = core::work_areas();
    EXPECT_EQ(areas.current_alias(), "APP");
    EXPECT_EQ(areas.current_record(), 2);
    // Request processing opens the exchange table and moves on it.
    run("KV_OVFILE(\"KV2.DBF\")");
    EXPECT_EQ(areas.current_alias(), "KV2");
    // The alias is given in small letters: the match ignores case. The record number matters as
    // much as the alias, and reading "two" below proves both.
    areas.restore("app", 2);
    EXPECT_EQ(current_alias(), "APP");
    EXPECT_EQ(read("A"), "two");
    // What the firing loop keeps in slots 38 and 39 while it processes.
    run("KV_SYSMEM[42] := .T.\nKV_SYSMEM[38] := \"APP\"\nKV_SYSMEM[39] := 3");
    // Makes KV2 the current area again, so the restore has to move back to APP, and to record 3
    // from slot 39 rather than the 2 used before.
    run("KV_CVFILE()\nKV_OVFILE(\"KV2.DBF\")");
    core::restore_saved_work_area();
    EXPECT_EQ(current_alias(), "APP");
    EXPECT_EQ(read("A"), "six");
    areas.close_all();
    EXPECT_EQ(current_table(), nullptr);
    EXPECT_TRUE(errors.empty()) << error_text();
}

TEST_F(Shared, AKV1WithoutItsFieldsIsAnErrorNamingIt) {
    core::set_sysmem(slot::SharedPath, Value::text(dir));
    // An existing table is used as it is, not made again with the full layout, so the missing
    // field is met when the table is opened.
    ASSERT_TRUE(Table::create(dir + "/KV1.DBF", {{"KV_F1", 50, 1}, {"KV_F2", 20, 1}}));
    run("KV_SVSL(\"2\")\nKV_NEWSERVER(\"Server1\", \"Slave\", \"000\")");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(core::error_message(errors[0]),
              "Error DBF/1003  Corrupt table (the field KV_F3 is missing): " + dir + "/KV1.DBF");
    // The server is made even when its registration fails; the error doesn't undo it.
    EXPECT_EQ(shown("KV_AS"), "1") << "the server exists all the same";
    EXPECT_EQ(shown("KV_SYSMEM[40]"), ".F.");
}

TEST_F(Shared, KvOnClosesEveryOpenTable) {
    core::set_sysmem(slot::SharedPath, Value::text(dir));
    run("KV_OVFILE(\"KV1.DBF\")");
    ASSERT_TRUE(lock_table());
    // Opening APP leaves KV1 open and locked but no longer current, so KV_ON must also close areas
    // other than the current one.
    ASSERT_TRUE(open_shared(dir + "/APP.DBF", {{"A", 3, 1}}, true));
    run("KV_ON()");
    EXPECT_EQ(current_table(), nullptr);
    EXPECT_FALSE(select("KV1"));
    EXPECT_FALSE(select("APP"));
    EXPECT_EQ(shown("KV_SYSMEM[40]"), ".F.");
    // A lock excludes other opens even within one process, so a lock left behind by KV_ON would
    // refuse this one.
    auto other = Table::open(dir + "/KV1.DBF");
    EXPECT_TRUE(other->lock_table()) << "the lock went with the table";
}

TEST_F(Shared, ALockHeldElsewhereGivesLockProcessFailedAndNoRecord) {
    // Bounds how long the registration tries for the lock, so the test fails over to the message
    // quickly while the holder still runs.
    set_lock_wait(std::chrono::milliseconds(300));
    core::set_sysmem(slot::SharedPath, Value::text(dir));
    const std::string table = dir + "/KV1.DBF";
    ASSERT_TRUE(Table::create(table, registry_layout()));
    const std::string before = read_file(table);
    // The holder says when it has the lock, and keeps it until it is killed.
    Child holder = spawn({DBF_PEER, "hold", table, "120"});
    ASSERT_GT(holder.pid, 0);
    EndsWithTheScope end_holder{holder};
    // Zeroed and read one byte short of its size, so the text always ends in a NUL for the
    // comparison.
    char line[16] = {};
    // Blocks until the holder has written its line, so the registration can't start before the
    // lock is taken.
    ASSERT_GT(::read(holder.out, line, sizeof line - 1), 0);
    ASSERT_STREQ(line, "locked\n");
    run("KV_SVSL(\"2\")\nKV_NEWSERVER(\"Server1\", \"Slave\", \"000\")");
    ::kill(holder.pid, SIGKILL);
    std::string out;
    EXPECT_EQ(finish(holder, out), 128 + SIGKILL);
    // A lock not obtained is told on the console, not raised as a runtime error: `errors` stays
    // empty below.
    EXPECT_EQ(console->transcript(), "Lock Process Failed\n");
    EXPECT_EQ(read_file(table), before);
    EXPECT_EQ(shown("KV_SERVERS[1][1]"), "\"Server1\"");
    EXPECT_EQ(shown("KV_SYSMEM[40]"), ".F.");
    EXPECT_TRUE(errors.empty()) << error_text();
}

TEST_F(Shared, TwoProcessesRegisteringAtOnceAreBothInTheTable) {
    // Each round has a new directory without a KV1.DBF, so the two processes compete to make the
    // table as well as to append to it.
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE(round);
        const std::string shared = dir + "/r" + std::to_string(round);
        fs::create_directory(shared);
        auto script = [&](const std::string& name) {
            const std::string path = shared + "/" + name + ".kv";
            write_file(path, "KV_ON()\nKV_SVSP(\"" + shared + "\")\nKV_SVSL(\"2\")\n" +
                                 "KV_NEWSERVER(\"" + name + "\", \"Slave\", \"000\")\n");
            return path;
        };
        const std::string a = script("Alpha"), b = script("Beta");
        kv::testing::ProcessResult ra, rb;
        // Each run blocks until its process ends, so each gets a thread and they overlap. Each
        // thread fills its own result, read only after the joins.
        std::thread ta([&] { ra = kv::testing::run_process({KVRUN_PATH, a}, "", shared); });
        std::thread tb([&] { rb = kv::testing::run_process({KVRUN_PATH, b}, "", shared); });
        ta.join();
        tb.join();
        EXPECT_EQ(ra.status, 0) << ra.err;
        EXPECT_EQ(rb.status, 0) << rb.err;
        std::vector<std::string> rows = registered(shared + "/KV1.DBF");
        // Either process may register first, so the rows are sorted. A lost append would leave one
        // row, and a table made twice could lose the other's record.
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, (std::vector<std::string>{"Alpha|Slave|000", "Beta|Slave|000"}));
    }
}

// The sign of life of a registration, from another process: a shared lock
// on the byte kLivenessBase + the record's number, held while the process
// runs, gone the moment it is killed, and in no lock's way.
TEST_F(Shared, ARegistrationShowsItsProcessAliveUntilItIsKilled) {
    const std::string table = dir + "/KV1.DBF";
    auto registrant = [&](const std::string& name) {
        const std::string script = dir + "/" + name + ".kv";
        // The line is printed only after KV_NEWSERVER returns, and the sleep of 120000 ms then
        // keeps the process, and with it the mark, alive until the test kills it.
        write_file(script, "KV_ON()\nKV_SVSP(\"" + dir + "\")\nKV_SVSL(\"2\")\nKV_NEWSERVER(\"" +
                               name +
                               "\", \"Slave\", \"000\")\nPRINT(\"registered\")\nSLEEPMS(120000)\n");
        return spawn({KVRUN_PATH, script});
    };
    auto wait_registered = [](Child& c) {
        std::string got;
        char ch;
        // Reads byte by byte to stop right at the line's end. If the process ends early the read
        // gives 0 and the text so far is returned, so the caller's comparison shows it.
        while (got.find("registered\n") == std::string::npos && ::read(c.out, &ch, 1) == 1)
            got += ch;
        return got;
    };
    Child alpha = registrant("Alpha");
    EndsWithTheScope end_alpha{alpha};
    ASSERT_EQ(wait_registered(alpha), "registered\n");
    // Started only after Alpha has reported, which fixes the record numbers: Alpha is 1 and Beta
    // 2.
    Child beta = registrant("Beta");
    EndsWithTheScope end_beta{beta};
    ASSERT_EQ(wait_registered(beta), "registered\n");
    const std::string bytes = read_file(table);

    EXPECT_TRUE(is_alive(table, 1));
    EXPECT_TRUE(is_alive(table, 2));
    EXPECT_FALSE(is_alive(table, 3)) << "no record, no one alive";
    EXPECT_FALSE(is_alive(dir + "/NONE.DBF", 1));
    // A shared lock of an open file description, beyond the file's end.
    const struct flock probe = lock_in_the_way(table, kLivenessBase + 1, 1);
    EXPECT_EQ(probe.l_type, F_RDLCK);
    // Linux reports -1 as the owner of an open file description lock, where a classic lock would
    // give a process number.
    EXPECT_EQ(probe.l_pid, -1) << "owned by an open, not a process";

    // In nobody's way: the table lock and the record locks are granted while
    // both marks are held, and the file reads as two plain records.
    set_lock_wait(std::chrono::milliseconds(50));
    {
        auto t = Table::open(table, registry_layout());
        ASSERT_TRUE(t);
        EXPECT_TRUE(t->lock_table());
        t->unlock();
        // A record lock applies to the current record, so the table must stand on one first.
        ASSERT_TRUE(t->go_to(1));
        EXPECT_TRUE(t->lock_record());
        EXPECT_TRUE(t->holder_alive(1));
        EXPECT_TRUE(t->holder_alive(2));
        t->unlock();
    }
    EXPECT_EQ(registered(table), (std::vector<std::string>{"Alpha|Slave|000", "Beta|Slave|000"}));
    // Header 32 + 3 * 32 + 1 = 129, two records of 121 make 242, and the end mark is 1: 372 bytes,
    // with nothing added for the marks.
    EXPECT_EQ(bytes.size(), 32u + 3 * 32 + 1 + 2 * 121 + 1);

    ::kill(alpha.pid, SIGKILL);
    std::string out;
    // Waits for the process to end before the mark is probed; the system drops the lock when it
    // closes the dead process's descriptors.
    EXPECT_EQ(finish(alpha, out), 128 + SIGKILL);
    EXPECT_FALSE(is_alive(table, 1)) << "gone with the kill, no clean-up";
    EXPECT_TRUE(is_alive(table, 2));
    ::kill(beta.pid, SIGKILL);
    EXPECT_EQ(finish(beta, out), 128 + SIGKILL);
    EXPECT_FALSE(is_alive(table, 2));
    EXPECT_EQ(read_file(table), bytes) << "the marks never touched the file";
}

// In this process too: the registration's mark is held through a
// descriptor of its own, so closing the table keeps it.
TEST_F(Shared, TheMarkOfARegistrationOutlivesTheCloseOfItsTable) {
    core::set_sysmem(slot::SharedPath, Value::text(dir));
    run("KV_SVSL(\"2\")\nKV_NEWSERVER(\"Server1\", \"Slave\", \"000\")");
    EXPECT_EQ(current_table(), nullptr);
    EXPECT_TRUE(is_alive(dir + "/KV1.DBF", 1));
    // Opens and closes the same file once more in this process. A classic POSIX lock would be lost
    // at that close, whichever descriptor had taken it; the first mark must survive it and the
    // second registration too.
    run("KV_OVFILE(\"KV1.DBF\")\nKV_CVFILE()\nKV_NEWSERVER(\"Server2\", \"Slave\", \"000\")");
    EXPECT_TRUE(is_alive(dir + "/KV1.DBF", 1));
    EXPECT_TRUE(is_alive(dir + "/KV1.DBF", 2));
    EXPECT_TRUE(errors.empty()) << error_text();
}

}  // namespace
}  // namespace kv::dbf::testing
