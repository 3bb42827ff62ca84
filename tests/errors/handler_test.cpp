// The error handler: the quiet cases, the log entry byte for byte, the stop
// box and the end of the process, the registry of controls, a log that
// cannot be written, text that would be markup, errors raised while a
// report runs. Most cases run in a forked child, since a report ends the
// process: the parent reads the child's exit status, standard error (where
// the console toolkit shows the stop box) and the log file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "errors/errorsys.hpp"
#include "errors/html_log.hpp"
#include "errors/step_map.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/frames.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/kvlib.hpp"
#include "tests/errors/support.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/runtime_fixture.hpp"
#include "toolkit/console/console_toolkit.hpp"
#include "toolkit/toolkit.hpp"

namespace kv::errors {
namespace {

using namespace kv::core;
using test::kLogHeader;
using test::kLogStyleText;
using Outcome = kv::testing::ProcessResult;
using kv::testing::read_file;
using kv::testing::run_forked;
using kv::testing::TempDir;

// Raises error records against a fixture whose clock, log file, exit code and toolkit are fixed,
// and compares what the report leaves behind. The set-up is done before the fork, so the child
// inherits the step map, the toolkit with its registry and its fault flags, while whatever the
// child changes is lost to the parent apart from files. A test therefore reads the result from the
// exit status, the two output streams and the log. The exit code 3 differs from the 0 with which a
// child ends when raise() returns, so the two endings cannot be confused.
constexpr int kReportStatus = 3;  // the tests' exit code after a report
const std::string kAddress = "Circuits\\Main\\Main\\Main";

// Converts calendar values to the conventions of std::tm, which counts years from 1900 and months
// from 0: 2012 and 8 are stored as 112 and 7. The remaining fields, such as the weekday, stay 0
// and are not worked out.
std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// The console backend, with the registry entries and the releases shown on
// standard output, and faults on request.
class TestToolkit : public kv::toolkit::ConsoleToolkit {
  public:
    bool fail_in_release = false;      // releasing a hot key raises an error
    bool fail_in_box_forever = false;  // the stop box raises errors without end

    // Entries keep the order in which they are added, and the tests rely on it when they compare
    // the releases. Kinds without a key, such as fonts, leave it at 0.
    void add(std::string kind, std::string name, int key = 0) {
        registry_.push_back(kv::toolkit::RegistryEntry{std::move(kind), std::move(name), key, 0});
    }

  protected:
    // Only watches: it returns no value of its own for any operation. The line is printed before
    // the fault is raised, so a release that fails is still seen in the output.
    std::optional<Value> intercept(const kv::toolkit::OperationCall& call) override {
        using kv::toolkit::Operation;
        if (call.operation == Operation::ReleaseHotKey) {
            std::printf("release %s %d\n", call.entry->name.c_str(), call.entry->key);
            if (fail_in_release) raise_error(gencode::Bound, 1132, "Bound error", "hot key table");
        } else if (call.operation == Operation::EraseFontDef) {
            std::printf("erase %s\n", call.entry->name.c_str());
        }
        return std::nullopt;
    }
    bool show_box(const kv::toolkit::BoxRequest& box) override {
        if (box.kind == kv::toolkit::Operation::MsgStop) {
            std::printf("stop box %.*s\n", static_cast<int>(box.title.size()), box.title.data());
            std::fflush(stdout);
            // The flag is not cleared here, so if raise_error returns, the next error follows at
            // once. The loop can be left only when the handler ends the process.
            while (fail_in_box_forever)
                raise_error(gencode::Argument, 1099, "Argument error", "box");
        }
        return ConsoleToolkit::show_box(box);
    }
};

// The two arguments decide between a quiet case and a report: code 32 that may be defaulted goes
// on quietly, while code 32 that may not, or code 2 either way, is reported.
ErrorRecord open_error(int oscode, bool candefault) {
    ErrorRecord e;
    e.gencode = gencode::Open;
    e.subsystem = "DBFNTX";
    e.subcode = 1001;
    e.description = "Open error";
    e.filename = "KV2.DBF";
    e.oscode = oscode;
    e.candefault = candefault;
    return e;
}

class Handler : public ::testing::Test {
  protected:
    void SetUp() override {
        kv::install_routines();
        install();
        // Cases that close tables set work areas of their own.
        work_areas.emplace();
        kv_on();
        // The raw pointer is taken before the ownership moves to the toolkit module, so that tests
        // can still add entries and set faults. It must not be used after TearDown hands over a
        // null toolkit.
        auto tk = std::make_unique<TestToolkit>();
        toolkit = tk.get();
        kv::toolkit::set_toolkit(std::move(tk));
        errorsys();
        kv::errors::set_error_log_file(log_path());
        set_clock([] { return at(2012, 8, 6, 14, 5, 9); });
        set_exit_code(kReportStatus);
    }
    // The hook, clock, exit code, detail switch and toolkit belong to the process, not to the
    // fixture, so they are put back for the next test. This covers what a test sets in the parent;
    // changes made in a child end with it.
    void TearDown() override {
        set_error_hook({});
        set_clock({});
        kv::core::set_program_exit({});
        set_exit_code(0);
        lshowdetailerror(true);
        work_areas.reset();
        kv::toolkit::set_toolkit(nullptr);
    }

    // The directory is a member of the fixture, so each test starts without a log and its first
    // report has to create the file.
    std::string log_path() const { return dir.file("ErrorLog.htm"); }
    std::string log() const { return read_file(log_path()); }
    bool log_exists() const { return std::filesystem::exists(log_path()); }

    // The two resistances of the counter and the part of its step map that
    // the frames of the worked example fall into.
    void counter_step_map() {
        kv_newserver(Value::text("Server1"), Value::text("Slave"), Value::text("000"));
        kv_newr(Value::text("WIN32EVENTS()"), Value::text("WIN32EVENTS"));
        kv_newr(Value::text("R_VELMORA_18smart1()"), Value::text(kAddress));
        const Value a = Value::text(kAddress);
        kv_esares(a, Value::integer(52));
        kv_esagoal(a, Value::text("Main"));
        auto step = [&](const char* text, int first, int last) {
            kv_esastep(a, Value::text(text), Value::integer(first), Value::integer(last));
        };
        step("Define New Window  ( win1 ) , Title : 'Velmora'", 1, 5);
        step("Button Properties", 52, 54);
        step("Activate window", 87, 89);
        step("Define Procedure mystart", 96, 96);
        step("nSpeed = CONVERT cSpeed TO Numeric", 107, 107);
    }

    // A failure at line 159 of MYSTART, run from the Start button's action
    // defined at line 106 of the window resistance, itself at line 139.
    static void raise_in_mystart(const ErrorRecord& e) {
        // The guards must be alive while raise() runs, since the report is made from the frames
        // they hold. The last one is the innermost and comes first in the report. MAIN belongs to
        // no resistance of the step map, and the expected texts leave it out.
        FrameGuard main("MAIN", 40);
        FrameGuard window("R_VELMORA_18SMART1", 139);
        FrameGuard button("(b)R_VELMORA_18SMART1", 106);
        FrameGuard handler("MYSTART", 159);
        raise(e);
    }

    // Declared first, so the directory is destroyed after the other members.
    TempDir dir;
    TestToolkit* toolkit = nullptr;
    std::optional<kv::core::testing::KeepsWorkAreas> work_areas;
};

// Leaves severity and subsystem at their defaults, which the expected message shows as Error and
// BASE. With no file name set, the operation + takes its place after the colon.
ErrorRecord argument_error() {
    ErrorRecord e;
    e.gencode = gencode::Argument;
    e.subcode = 1081;
    e.description = "Argument error";
    e.operation = "+";
    return e;
}

// The frame texts of the worked example, innermost first.
const std::string kFrameMystart =
    "\r\n Called From:  Goal: Main\r\n Step: nSpeed = CONVERT cSpeed TO Numeric\r\n"
    " Resistance: Circuits\\Main\\Main\\Main\r\n ( MYSTART() , 159 ) \r\n";
const std::string kFrameAction =
    "\r\n Called From:  Goal: Main\r\n Step: Button Properties\r\n"
    " Resistance: Circuits\\Main\\Main\\Main\r\n ( (b)R_VELMORA_18SMART1() , 106 ) \r\n";
const std::string kFrameWindow =
    "\r\n Called From:  Goal: Main\r\n Step: Activate window\r\n"
    " Resistance: Circuits\\Main\\Main\\Main\r\n ( R_VELMORA_18SMART1() , 139 ) \r\n";

// The log keeps CR LF line ends, but the box text arrives on standard error with LF alone.
// Removing the CR lets one expected text serve both.
std::string without_cr(std::string s) {
    std::erase(s, '\r');
    return s;
}

TEST_F(Handler, StyleTextIsExactly402Characters) {
    // The length is checked apart from the text, so a change made to both copies at once still
    // fails here.
    EXPECT_EQ(kLogStyle.size(), 402u);
    EXPECT_EQ(std::string(kLogStyle), kLogStyleText);
}

TEST_F(Handler, OneLineMessageOfEachKindOfRecord) {
    struct Case {
        const char* name;
        int severity;
        const char* subsystem;
        std::optional<int> subcode;
        const char *description, *filename, *operation;
        const char* message;
    };
    const Case cases[] = {
        {"everything", 2, "DBFNTX", 1001, "Open error", "KV2.DBF", "USE",
         "Error DBFNTX/1001  Open error: KV2.DBF"},
        {"operation without a file", 3, "BASE", 1081, "Argument error", "", "+",
         "Error BASE/1081  Argument error: +"},
        {"severity 1 is a warning", 1, "BASE", 7, "Note", "", "", "Warning BASE/7  Note"},
        {"severity 0 is a warning", 0, "BASE", 7, "Note", "", "", "Warning BASE/7  Note"},
        {"no subsystem", 2, "", 12, "Lost", "", "", "Error \?\?\?/12  Lost"},
        {"no subcode", 2, "TOOLKIT", std::nullopt, "Lost", "", "", "Error TOOLKIT/???  Lost"},
        {"subcode 0 is a number", 2, "BASE", 0, "Zero", "", "", "Error BASE/0  Zero"},
        {"no description", 2, "BASE", 5, "", "", "X", "Error BASE/5: X"},
        {"nothing but codes", 2, "BASE", 5, "", "", "", "Error BASE/5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorRecord e;
        e.severity = c.severity;
        e.subsystem = c.subsystem;
        e.subcode = c.subcode;
        e.description = c.description;
        e.filename = c.filename;
        e.operation = c.operation;
        e.oscode = 2;  // never part of the one-line message
        EXPECT_EQ(errormessage(e), c.message);
    }
}

TEST_F(Handler, WorkedExampleCreatesTheLogShowsTheReportAndEnds) {
    counter_step_map();
    Outcome r = run_forked([] { raise_in_mystart(argument_error()); });
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, kReportStatus);
    EXPECT_EQ(r.out, "stop box Runtime Error\n");
    const std::string report = "Error BASE/1081  Argument error: +\r\n\r\nError Details:\r\n" +
                               kFrameMystart + kFrameAction + kFrameWindow;
    EXPECT_EQ(r.err, "Runtime Error\n" + without_cr(report) + "\n");
    // The same frames as in the box, but a BR line follows each of them and the date line stands
    // above. The closing tags are part of the entry, so the file is a whole page after every
    // report.
    EXPECT_EQ(log(), kLogHeader +
                         "<p class=\"updated\">Date: 08/06/12  Time: 14:05:09<BR>\r\n"
                         "Error BASE/1081  Argument error: +</p><BR>\r\n"
                         "Error Details:\r\n<BR>\r\n" +
                         kFrameMystart + "<BR>\r\n" + kFrameAction + "<BR>\r\n" + kFrameWindow +
                         "<BR>\r\n<HR>\r\n</BODY></HTML>");
}

TEST_F(Handler, SecondErrorIsAppendedAfterTheFirstClosingTags) {
    counter_step_map();
    Outcome first = run_forked([] { raise_in_mystart(argument_error()); });
    ASSERT_EQ(first.status, kReportStatus);
    const std::string after_first = log();
    Outcome second = run_forked([] {
        // Set in the child, so the second entry gets a date of its own while the parent keeps the
        // fixture's clock.
        set_clock([] { return at(2012, 12, 31, 9, 0, 0); });
        FrameGuard main("MAIN", 40);
        raise(open_error(2, true));
    });
    ASSERT_EQ(second.status, kReportStatus);
    // The first entry stays byte for byte, closing tags included, and the new one follows without
    // a second header. MAIN alone yields no frame text, so the details heading is followed
    // directly by the rule.
    EXPECT_EQ(log(), after_first +
                         "<p class=\"updated\">Date: 12/31/12  Time: 09:00:00<BR>\r\n"
                         "Error DBFNTX/1001  Open error: KV2.DBF (DOS Error 2)</p><BR>\r\n"
                         "Error Details:\r\n<BR>\r\n<HR>\r\n</BODY></HTML>");
}

TEST_F(Handler, QuietCasesGoOnAndEverythingElseIsReported) {
    struct Case {
        const char* name;
        ErrorRecord error;
        const char* quiet_result;  // nullptr: reported
        bool network_flag;
        const char* message;
    };
    ErrorRecord zero;
    zero.gencode = gencode::ZeroDivisor;
    zero.subcode = 1340;
    zero.description = "Zero divisor";
    zero.operation = "/";
    ErrorRecord lock;
    lock.gencode = gencode::AppendLock;
    lock.subsystem = "DBFNTX";
    lock.subcode = 1040;
    lock.description = "Append lock failed";
    lock.filename = "KV2.DBF";
    lock.candefault = true;
    // Differs from the quiet lock in candefault alone, so the pair shows that this flag decides.
    ErrorRecord hard_lock = lock;
    hard_lock.candefault = false;
    const Case cases[] = {
        {"division by zero", zero, "0", false, nullptr},
        {"sharing violation", open_error(32, true), ".F.", true, nullptr},
        {"append lock", lock, ".F.", true, nullptr},
        {"sharing violation that may not be abandoned", open_error(32, false), nullptr, false,
         "Error DBFNTX/1001  Open error: KV2.DBF (DOS Error 32)"},
        {"file not found", open_error(2, true), nullptr, false,
         "Error DBFNTX/1001  Open error: KV2.DBF (DOS Error 2)"},
        {"append lock that may not be abandoned", hard_lock, nullptr, false,
         "Error DBFNTX/1040  Append lock failed: KV2.DBF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share the fixture's log, and a file left by an earlier one would spoil the
        // check that a quiet case writes none.
        std::filesystem::remove(log_path());
        const ErrorRecord e = c.error;
        Outcome r = run_forked([&] {
            // Returns only in the quiet cases, with the value the failed operation is to have: 0
            // for the division, .F. for the sharing violation and the lock. Otherwise the report
            // ends the child here and nothing below is printed.
            Value v = raise(e);
            std::printf("result %s network %d\n", show_value(v).c_str(), network_error());
            // _exit does not flush the stdio buffers, so without this the result line would be
            // lost.
            std::fflush(stdout);
            _exit(0);
        });
        ASSERT_FALSE(r.timed_out);
        if (c.quiet_result) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, std::string("result ") + c.quiet_result + " network " +
                                 (c.network_flag ? "1" : "0") + "\n");
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(log_exists());
        } else {
            EXPECT_EQ(r.status, kReportStatus);
            EXPECT_EQ(r.err, std::string("Runtime Error\n") + c.message + "\n\nError Details:\n\n");
            EXPECT_NE(log().find(std::string(c.message) + "</p><BR>\r\n"), std::string::npos);
        }
    }
}

TEST_F(Handler, CounterKeepsExitCodeZeroAfterAReport) {
    set_exit_code(0);
    Outcome r = run_forked([] { raise(open_error(2, false)); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "stop box Runtime Error\n");
}

TEST_F(Handler, DetailSwitchOffShowsOnlyTheMessageWithoutTheSystemCode) {
    counter_step_map();
    // Given a value, the switch returns the setting it had before, hence true here; without one it
    // returns the current setting and changes nothing.
    EXPECT_TRUE(lshowdetailerror(false));
    EXPECT_FALSE(lshowdetailerror());
    Outcome r = run_forked([] {
        FrameGuard handler("MYSTART", 159);
        raise(open_error(2, false));
    });
    EXPECT_EQ(r.status, kReportStatus);
    EXPECT_EQ(r.err, "Runtime Error\nError DBFNTX/1001  Open error: KV2.DBF\n");
    // The log keeps the whole report.
    EXPECT_NE(log().find("KV2.DBF (DOS Error 2)</p><BR>\r\nError Details:\r\n<BR>\r\n\r\n Called "
                         "From:  Goal: Main\r\n Step: nSpeed"),
              std::string::npos);
}

TEST_F(Handler, ReleasesHotKeysErasesFontsAndClosesTablesBeforeTheBox) {
    // The window and the timer stand between the entries of interest and must be passed over. F3
    // comes after the font, so the expected output shows that the registry is gone through once in
    // its order, not kind by kind.
    toolkit->add("WINDOW", "win1");
    toolkit->add("HOTKEY", "F2", 113);
    toolkit->add("FONT", "Arial9");
    toolkit->add("TIMER", "Timer1");
    toolkit->add("HOTKEY", "F3", 114);
    WorkAreas w;
    w.close_all = [] { std::printf("close all tables\n"); };
    set_work_areas(w);
    Outcome r = run_forked([] { raise(open_error(2, false)); });
    EXPECT_EQ(r.status, kReportStatus);
    EXPECT_EQ(r.out,
              "release F2 113\nerase Arial9\nrelease F3 114\nclose all tables\n"
              "stop box Runtime Error\n");
}

TEST_F(Handler, LoggingOffWritesNothingButStillReports) {
    Outcome r = run_forked([] {
        // Switched off inside the child, so the parent's log object keeps logging for later tests.
        kv::errors::error_log().logging = false;
        raise(open_error(2, false));
    });
    EXPECT_EQ(r.status, kReportStatus);
    EXPECT_EQ(r.out, "stop box Runtime Error\n");
    EXPECT_FALSE(log_exists());
}

TEST_F(Handler, LogThatCannotBeCreatedIsSaidAndTheReportStillEnds) {
    // The box names the file as the program gave it, backslash separators and all.
    const std::string missing_dir = dir.file("no such dir");
    // In the second name the backslash has to count as a separator. Taken as an ordinary
    // character, it would name a new file in the existing temporary directory, which could be
    // created, and the first box would not appear.
    for (const std::string& name :
         {missing_dir + "/ErrorLog.htm", missing_dir + "\\ErrorLog.htm"}) {
        SCOPED_TRACE(name);
        kv::errors::set_error_log_file(name);
        Outcome r = run_forked([] { raise(open_error(2, false)); });
        EXPECT_EQ(r.status, kReportStatus);
        EXPECT_EQ(r.out, "stop box Error\nstop box Runtime Error\n");
        EXPECT_EQ(r.err, "Error\nCan`t open errorlog file " + name +
                             "\nRuntime Error\nError DBFNTX/1001  Open error: KV2.DBF (DOS Error "
                             "2)\n\nError Details:\n\n");
        EXPECT_FALSE(std::filesystem::exists(missing_dir));
    }
}

TEST_F(Handler, ExistingLogThatCannotBeOpenedLogsNothingAndStillReports) {
    // A directory in the log's place exists but cannot be opened for writing,
    // whoever runs the test.
    std::filesystem::create_directory(log_path());
    Outcome r = run_forked([] { raise(open_error(2, false)); });
    EXPECT_EQ(r.status, kReportStatus);
    EXPECT_EQ(r.out, "stop box Runtime Error\n");
    // Shows that no file was put into the directory either. Unlike a log that cannot be created,
    // this case brings up no box about the file.
    EXPECT_TRUE(std::filesystem::is_empty(log_path()));
}

TEST_F(Handler, TextFromOutsideCannotInjectMarkup) {
    kv_newr(Value::text("CHECK()"), Value::text("X"));
    kv_esares(Value::text("X"), Value::integer(0));
    kv_esagoal(Value::text("X"), Value::text("<b>Goal</b>"));
    kv_esastep(Value::text("X"), Value::text("if a < b & c > d"), Value::integer(1),
               Value::integer(9));
    Outcome r = run_forked([] {
        ErrorRecord e = open_error(2, false);
        e.description = "Open error </p><script>alert(1)</script>";
        e.filename = "C:\\data\\<i>&co.dbf";
        FrameGuard frame("CHECK", 5);
        raise(e);
    });
    EXPECT_EQ(r.status, kReportStatus);
    const std::string shown =
        "Error DBFNTX/1001  Open error </p><script>alert(1)</script>: C:\\data\\<i>&co.dbf "
        "(DOS Error 2)";
    // The box shows the text as it is.
    EXPECT_NE(r.err.find(shown), std::string::npos);
    EXPECT_NE(r.err.find(" Goal: <b>Goal</b>\n Step: if a < b & c > d\n"), std::string::npos);
    // The log shows it as text; its own markup is untouched.
    EXPECT_EQ(log(), kLogHeader +
                         "<p class=\"updated\">Date: 08/06/12  Time: 14:05:09<BR>\r\n"
                         "Error DBFNTX/1001  Open error &lt;/p>&lt;script>alert(1)&lt;/"
                         "script>: C:\\data\\&lt;i>&amp;co.dbf (DOS Error 2)</p><BR>\r\n"
                         "Error Details:\r\n<BR>\r\n"
                         "\r\n Called From:  Goal: &lt;b>Goal&lt;/b>\r\n"
                         " Step: if a &lt; b &amp; c > d\r\n Resistance: X\r\n"
                         " ( CHECK() , 5 ) \r\n<BR>\r\n<HR>\r\n</BODY></HTML>");
}

TEST_F(Handler, ErrorWhileReportingIsShownAndTheReportFinishes) {
    toolkit->add("HOTKEY", "F2", 113);
    toolkit->fail_in_release = true;
    Outcome r = run_forked([] { raise(open_error(2, false)); });
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, kReportStatus);
    EXPECT_EQ(r.out, "release F2 113\nstop box Runtime Error\n");
    // The inner error is reduced to one line on standard error, with no box and no log entry of
    // its own, and the outer report then goes on to its box.
    EXPECT_EQ(r.err,
              "Error while reporting a runtime error: Error BASE/1132  Bound error: hot key "
              "table\nRuntime Error\nError DBFNTX/1001  Open error: KV2.DBF (DOS Error "
              "2)\n\nError Details:\n\n");
    EXPECT_TRUE(log().ends_with("</BODY></HTML>"));
}

TEST_F(Handler, ErrorsWithoutEndWhileReportingEndTheProcess) {
    toolkit->fail_in_box_forever = true;
    Outcome r = run_forked([] { raise(open_error(2, false)); }, "", 10);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, kReportStatus);
    std::string expected;
    // One line for each nested error up to the limit, and then the process ends with the usual
    // status. The first error's message is not added, since its box had already been started; the
    // next test has the opposite case. The log is complete because it is written before the box.
    for (int i = 0; i < kMaxNestedErrors; ++i)
        expected += "Error while reporting a runtime error: Error BASE/1099  Argument error: box\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_TRUE(log().ends_with("</BODY></HTML>"));
}

TEST_F(Handler, ErrorBeforeTheBoxIsUpEndsWithTheFirstMessage) {
    // Errors without end from the registry of controls: the box never comes
    // up, so the first error's message goes to standard error at the end.
    for (int i = 0; i < kMaxNestedErrors; ++i) toolkit->add("HOTKEY", "K", i);
    toolkit->fail_in_release = true;
    Outcome r = run_forked([] { raise(open_error(2, false)); });
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, kReportStatus);
    EXPECT_TRUE(
        r.err.ends_with("hot key table\nError DBFNTX/1001  Open error: KV2.DBF (DOS Error 2)\n"))
        << r.err;
    EXPECT_EQ(r.out.find("stop box"), std::string::npos);
}

TEST_F(Handler, ReplacedProcessEndGetsTheExitCodeAndTheHookStaysUsable) {
    struct Ended {
        int code;
    };
    // The exception leaves the report at the point where the process would have ended, so both
    // runs happen in the parent and need no fork. TearDown puts the ordinary exit back.
    kv::core::set_program_exit([](int code) { throw Ended{code}; });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // The second round is the point of the test: if the first left the handler marked as busy,
    // this error would be taken for a nested one and get no box.
    for (int run = 1; run <= 2; ++run) {
        try {
            raise(open_error(2, false));
            ADD_FAILURE() << "the report returned";
        } catch (const Ended& e) {
            EXPECT_EQ(e.code, kReportStatus);
        }
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "stop box Runtime Error\nstop box Runtime Error\n");
    // Two whole reports: the second error was not taken for one raised
    // inside the first report.
    EXPECT_EQ(err.find("Error while reporting"), std::string::npos);
    const std::string entry = "KV2.DBF (DOS Error 2)</p>";
    const std::string l = log();
    // Fatal because of the next search: a result of npos plus 1 wraps to 0, which would start it
    // from the beginning again.
    ASSERT_NE(l.find(entry), std::string::npos);
    EXPECT_NE(l.find(entry, l.find(entry) + 1), std::string::npos);
}

}  // namespace
}  // namespace kv::errors
