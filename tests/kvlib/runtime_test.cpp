// kv::Runtime's contract as a program outside the tree sees it: values from
// eval, runtime errors back as kv::Error with their codes, everything a
// failed call switched put back, the next call working, one runtime per
// process and per thread, and the output stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "errors/errorsys.hpp"
#include "errors/html_log.hpp"
#include "kvlib/core/console.hpp"
#include "kvlib/core/frames.hpp"
#include "kvlib/kvlib.hpp"
#include "toolkit/console/console_toolkit.hpp"
#include "toolkit/toolkit.hpp"

namespace {

// One runtime for the whole test program, as for any process.
kv::Runtime& runtime() {
    static kv::Runtime rt;
    return rt;
}

// The error a call gives; fails the test when it gives none.
template <class F>
kv::Error error_of(F&& call) {
    try {
        call();
    } catch (const kv::Error& e) {
        return e;
    }
    ADD_FAILURE() << "no kv::Error";
    return kv::Error({}, "none");
}

TEST(Runtime, EvalGivesTheValueOfAnExpressionThroughADefinedRoutine) {
    runtime().define("TWICE", [](kv::Args a) { return kv::Value::integer(a[0].as_integer() * 2); });
    EXPECT_EQ(runtime().eval("TWICE(21)").as_integer(), 42);
    // Letter case is ignored, and defining again replaces the routine.
    EXPECT_EQ(runtime().eval("twice(4)").as_integer(), 8);
    runtime().define("twice", [](kv::Args a) { return kv::Value::integer(a[0].as_integer() * 3); });
    EXPECT_EQ(runtime().eval("TWICE(4)").as_integer(), 12);
    EXPECT_EQ(kv::show(runtime().eval("{1, \"a\", .T.}")), "{1, \"a\", .T.}");
}

// Each row an error of its own kind, with the codes and the one-line
// message the error system would have shown.
TEST(Runtime, ARuntimeErrorComesBackAsKvErrorWithItsCodes) {
    struct Case {
        const char* name;
        const char* text;
        int gencode;
        int subcode;
        const char* description;
        const char* operation;
    };
    const Case cases[] = {
        {"no routine", "NOSUCH(1)", 15, 1001, "Undefined function", "NOSUCH"},
        {"no variable", "NO_SUCH_VARIABLE + 1", 14, 1003, "Variable does not exist",
         "NO_SUCH_VARIABLE"},
        {"syntax", "1 +", 7, 1449, "Syntax error", nullptr},
        {"operand", "\"a\" * 2", 1, 1076, "Argument error", nullptr},
        {"bound", "{1, 2}[3]", 2, 1132, "Bound error", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const kv::Error e = error_of([&] { runtime().eval(c.text); });
        EXPECT_EQ(e.gencode(), c.gencode);
        EXPECT_EQ(e.subcode(), c.subcode);
        EXPECT_EQ(e.subsystem(), "BASE");
        EXPECT_EQ(e.description(), c.description);
        EXPECT_EQ(e.severity(), 2);
        if (c.operation) {
            EXPECT_NE(e.operation().find(c.operation), std::string::npos) << e.operation();
        }
        EXPECT_EQ(std::string(e.what()).rfind(
                      "Error BASE/" + std::to_string(c.subcode) + "  " + c.description, 0),
                  0u)
            << e.what();
    }
}

TEST(Runtime, TheQuietCasesAreNoError) {
    EXPECT_EQ(runtime().eval("7 / 0").as_integer(), 0);
    EXPECT_EQ(runtime().eval("(1 / 0) + 5").as_integer(), 5);
}

// The frames and private variables of the failed call are gone, the
// variables it set stay, and the next call runs as if nothing had failed.
TEST(Runtime, AFailedCallIsUndoneByItsGuardsAndTheNextCallWorks) {
    runtime().run_script(R"kv(
        kept := 0
        ROUTINE("DEEP", {|n| PRIVATE("inner", n), kept := n, IIF(n > 3, NOSUCH(), DEEP(n + 1))})
    )kv");
    const kv::Error e = error_of([] { runtime().eval("DEEP(1)"); });
    EXPECT_EQ(e.gencode(), 15);
    // The chain of calls at the error: DEEP four times, innermost first.
    ASSERT_GE(e.calls().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(e.calls()[i].name, "DEEP") << i;
    EXPECT_TRUE(kv::core::call_chain().empty());
    EXPECT_EQ(runtime().eval("kept").as_integer(), 4);
    EXPECT_EQ(error_of([] { runtime().eval("inner"); }).gencode(), 14);
    EXPECT_EQ(runtime().eval("kept + 1").as_integer(), 5);
}

// A script's error names MAIN at the failing line; the script's earlier
// statements have run.
TEST(Runtime, AScriptErrorNamesItsLine) {
    const kv::Error e =
        error_of([] { runtime().run_script("before := 1\n\nafter := NOSUCH()\nnever := 1\n"); });
    ASSERT_FALSE(e.calls().empty());
    EXPECT_EQ(e.calls().back().name, "MAIN");
    EXPECT_EQ(e.calls().back().line, 3);
    EXPECT_EQ(runtime().eval("before").as_integer(), 1);
    EXPECT_EQ(error_of([] { runtime().eval("never"); }).gencode(), 14);
    // A syntax error in a script stops it before any statement runs.
    const kv::Error syntax = error_of([] { runtime().run_script("ran := 1\nPRINT(1 +)\n"); });
    EXPECT_EQ(syntax.gencode(), 7);
    EXPECT_EQ(error_of([] { runtime().eval("ran"); }).gencode(), 14);
}

// An error in a slot the firing loop calls ends KV_FIREON by kv::Error; the
// loop runs again afterwards, and the C++ routine's own exception passes
// through it the same way.
TEST(Runtime, AnErrorInsideTheFiringLoopLeavesTheLoopUsable) {
    int calls = 0;
    runtime().define("STEP", [&calls](kv::Args a) {
        ++calls;
        if (a[0].as_text() == "throw") throw std::runtime_error("from C++");
        return kv::Value::logical(calls % 3 == 0);
    });
    runtime().run_script(R"kv(
        KV_ON()
        KV_NEWSERVER("Loop", "Slave", "000")
        KV_FLAG3 := 2
        KV_NEWCIRCUIT("Main")
        KV_MSWITCH("ON")
        KV_NEWBRANCH("B")
        KV_BSWITCH("ON")
        KV_NRESIS("S")
        mode := "fail"
        ROUTINE("SLOT", {|| IIF(mode = "fail", NOSUCH(), IIF(STEP(mode), KV_SHUTDOWN(), NIL))})
        KV_NEWR("SLOT()", "Circuits\Main\B\S")
    )kv");
    EXPECT_EQ(error_of([] { runtime().run_script("KV_FIREON()"); }).gencode(), 15);
    runtime().run_script("mode := \"throw\"");
    EXPECT_THROW(runtime().run_script("KV_FIREON()"), std::runtime_error);
    EXPECT_TRUE(kv::core::call_chain().empty());
    calls = 0;
    runtime().run_script("mode := \"run\"\nKV_SERVERS[KV_AS][16] := .F.\nKV_FIREON()");
    EXPECT_EQ(calls, 3);
}

// The active server switched for an arrival at another server is the
// sender again after the arrival's error.
TEST(Runtime, AnErrorWhileAnotherServerIsActiveRestoresTheActiveServer) {
    runtime().run_script(R"kv(
        KV_ON()
        KV_NEWSERVER('B', 'Slave', '002')
        KV_FLAG := 4
        KV_FLAG3 := 3
        KV_NEWVETO('ARRIVAL')
        KV_NEWCIRCUIT('SYS')
        KV_NEWBRANCH('B1')
        KV_NRESIS('ONARRIVE')
        KV_RECVETO('ARRIVAL')
        arrived_at := 0
        ROUTINE('ARRIVED', {|| arrived_at := KV_AS, NOSUCH()})
        KV_NEWR('ARRIVED()', 'Circuits\SYS\B1\ONARRIVE')
        KV_NEWSERVER('A', 'Master', '001')
        KV_FLAG3 := 4
        KV_NEWCONNECTION('TOB')
        KV_CONSET('D', 5)
        KV_CONSET('K', 6)
        KV_CONSET('P', 7)
        KV_CONSET('T', 8)
        KV_CONSERVER('B')
        KV_SCC('D', 'K', 'P', 'T')
    )kv");
    EXPECT_EQ(runtime().eval("KV_AS").as_integer(), 2);
    EXPECT_EQ(error_of([] { runtime().eval("KV_CCONNECT()"); }).gencode(), 14 + 1);
    EXPECT_EQ(runtime().eval("arrived_at").as_integer(), 1);
    EXPECT_EQ(runtime().eval("KV_AS").as_integer(), 2);
}

// An error raised by a destructor while another error unwinds cannot be
// thrown as well (the process would end): it is said on standard error, and
// the first error reaches the caller.
TEST(Runtime, AnErrorWhileAnotherUnwindsIsSaidAndTheFirstComesBack) {
    runtime().define("UNWINDS", [](kv::Args) {
        struct RaisesWhenLeft {
            ~RaisesWhenLeft() { runtime().eval("NOSUCH_WHILE_UNWINDING()"); }
        } raises;
        return runtime().eval("NOSUCH_FIRST()");
    });
    ::testing::internal::CaptureStderr();
    const kv::Error e = error_of([] { runtime().eval("UNWINDS()"); });
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string(e.what()).find("NOSUCH_FIRST"), std::string::npos) << e.what();
    EXPECT_NE(said.find("while unwinding an error"), std::string::npos) << said;
    EXPECT_NE(said.find("NOSUCH_WHILE_UNWINDING"), std::string::npos) << said;
    EXPECT_EQ(runtime().eval("2 + 2").as_integer(), 4);
}

TEST(Runtime, ASecondRuntimeIsRefused) {
    runtime();
    EXPECT_THROW(kv::Runtime second, std::logic_error);
    // The first goes on.
    EXPECT_EQ(runtime().eval("1 + 1").as_integer(), 2);
}

TEST(Runtime, ACallFromAnotherThreadIsRefused) {
    runtime();
    bool refused = false;
    std::thread other([&] {
        try {
            runtime().eval("1");
        } catch (const std::logic_error&) {
            refused = true;
        }
    });
    other.join();
    EXPECT_TRUE(refused);
}

TEST(Runtime, DefineRefusesWhatIsNoRoutineName) {
    const char* bad[] = {"", "1ABC", "A-B", "A B", "A(", "ÄB"};
    for (const char* name : bad) {
        SCOPED_TRACE(name);
        EXPECT_THROW(runtime().define(name, [](kv::Args) { return kv::Value(); }),
                     std::invalid_argument);
    }
    EXPECT_THROW(runtime().define("EMPTY", kv::NativeRoutine()), std::invalid_argument);
    runtime().define("_OK_1", [](kv::Args a) {
        return kv::Value::integer(static_cast<std::int64_t>(a.size()));
    });
    EXPECT_EQ(runtime().eval("_ok_1(1, 2, 3)").as_integer(), 3);
}

class RuntimeFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("kv_runtime_test_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

TEST_F(RuntimeFiles, RunFileRunsAFileAndAnUnreadableOneIsAnOpenError) {
    const auto script = dir / "script.kv";
    std::ofstream(script) << "from_file := 6 * 7\n";
    runtime().run_file(script.string());
    EXPECT_EQ(runtime().eval("from_file").as_integer(), 42);

    const auto missing = (dir / "missing.kv").string();
    const kv::Error e = error_of([&] { runtime().run_file(missing); });
    EXPECT_EQ(e.gencode(), 21);
    EXPECT_EQ(e.subsystem(), "KVLIB");
    EXPECT_EQ(e.subcode(), 2801);
    EXPECT_EQ(e.filename(), missing);
    EXPECT_EQ(e.oscode(), ENOENT);
    EXPECT_EQ(error_of([&] { runtime().run_file(dir.string()); }).oscode(), EISDIR);
}

// A syntax error says where it stands: the file, when the statements come
// from one, else the line alone; in both the physical line and its column.
TEST_F(RuntimeFiles, SyntaxErrorsNameTheFileTheLineAndTheColumn) {
    const auto script = dir / "broken.kv";
    std::ofstream(script) << "x := 1\nPRINT(x, ;\n  x +)\n";
    const std::string from_file = error_of([&] { runtime().run_file(script.string()); }).what();
    EXPECT_NE(from_file.find("Syntax error: " + script.string() + ":3, column 6: unexpected ')'"),
              std::string::npos)
        << from_file;
    const std::string named = error_of([&] { runtime().run_script("\n(1 +", "inline.kv"); }).what();
    EXPECT_NE(named.find("Syntax error: inline.kv:2, column 5: unexpected end of text"),
              std::string::npos)
        << named;
    const std::string unnamed = error_of([&] { runtime().run_script("1\n\n2 2"); }).what();
    EXPECT_NE(unnamed.find("Syntax error: line 3, column 3: "), std::string::npos) << unnamed;
}

TEST_F(RuntimeFiles, PrintAndTheConsoleWriteToTheStreamTheProgramGives) {
    const auto path = dir / "output.txt";
    std::FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    runtime().set_output(out);
    runtime().run_script("PRINT(\"to the stream\", 1 + 1)");
    kv::core::console().line("a console line");
    runtime().set_output(nullptr);
    std::fclose(out);
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "to the stream 2\na console line\n");
}

TEST(Runtime, VersionIsTheCompiledOne) {
    EXPECT_STREQ(kv::version(), KVLIB_VERSION_STRING);
    EXPECT_TRUE(std::regex_match(kv::version(), std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")));
    EXPECT_EQ(std::string(kv::version()), std::to_string(KVLIB_VERSION_MAJOR) + "." +
                                              std::to_string(KVLIB_VERSION_MINOR) + "." +
                                              std::to_string(KVLIB_VERSION_PATCH));
}

// A program that installs the error system after making the runtime gets
// the error system's report and ending, not an exception.
TEST(RuntimeDeathTest, TheErrorSystemInstalledAfterwardsReportsAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the build folder: the child that runs the statement is a new run of
    // this program, with a process id of its own.
    const auto log = std::filesystem::current_path() / "runtime_test_errorsys.htm";
    std::filesystem::remove(log);
    EXPECT_EXIT(
        {
            runtime();
            kv::errors::configure_error_log_file(log.string());
            kv::toolkit::set_toolkit(std::make_unique<kv::toolkit::ConsoleToolkit>());
            kv::errors::set_exit_code(3);
            kv::errors::errorsys();
            try {
                runtime().eval("NOSUCH()");
            } catch (const kv::Error&) {
                std::fprintf(stderr, "thrown\n");
            }
            std::exit(9);
        },
        ::testing::ExitedWithCode(3), "Undefined function");
    // The report went to the log too, as the error system's reports do.
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Undefined function"), std::string::npos) << text;
    std::filesystem::remove(log);
}

}  // namespace
