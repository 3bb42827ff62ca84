// kvrun's note on standard error when a definition operation did nothing
// because of the definition-mode flags: the operation, the flag, its value,
// the value that would have let it act and the script's line; once for each
// operation, and never for an operation that acted.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.hpp"
#include "tests/support/run_process.hpp"

namespace {

namespace fs = std::filesystem;
using kv::testing::count_of;
using kv::testing::run_process;

const char* kStart = "KV_ON()\nKV_NEWSERVER(\"S\", \"Slave\", \"000\")\n";

class DefinitionNotes : public ::testing::Test {
  protected:
    // Overwrites defs.kv at each call, so one test can run many bodies in turn. The stream is a
    // temporary that closes at the end of its statement, which puts the text on disk before kvrun
    // opens it.
    kv::testing::ProcessResult run(const std::string& body) {
        std::ofstream(dir / "defs.kv") << kStart << body;
        // The script is named relative to the working directory, so that a note starts with
        // "defs.kv:" and not with a temporary path that no expected text could contain.
        return run_process({KVRUN_PATH, "defs.kv"}, "", dir.string());
    }
    kv::testing::TempDir temp_dir{"definition_notes."};
    // Members are initialised in the order of their declaration: this one reads temp_dir and has
    // to stay below it.
    const fs::path dir{temp_dir.path()};
};

TEST_F(DefinitionNotes, NameTheFlagItsValueAndTheValueThatDefines) {
    struct Case {
        const char* name;
        const char* body;  // from line 3 of the script
        const char* note;
    } cases[] = {
        {"a circuit under no flag", "KV_NEWCIRCUIT(\"M\")\n",
         "kvrun: defs.kv:3: note: KV_NEWCIRCUIT did nothing: KV_FLAG3 is 0; KV_FLAG3 := 2 "
         "defines circuits\n"},
        {"a slot under the connection mode", "KV_FLAG3 := 4\nKV_NRESIS(\"R\")\n",
         "kvrun: defs.kv:4: note: KV_NRESIS did nothing: KV_FLAG3 is 4; KV_FLAG3 := 2 defines "
         "resistance slots\n"},
        {"a veto under the code mode", "KV_FLAG3 := 2\nKV_NEWVETO(\"V\")\n",
         "kvrun: defs.kv:4: note: KV_NEWVETO did nothing: KV_FLAG3 is 2; KV_FLAG3 := 3 defines "
         "vetoes\n"},
        {"a connection under the veto mode", "KV_FLAG3 := 3\nKV_NEWCONNECTION(\"C\")\n",
         "kvrun: defs.kv:4: note: KV_NEWCONNECTION did nothing: KV_FLAG3 is 3; KV_FLAG3 := 4 "
         "defines connections\n"},
        {"an atom under no flag", "KV_NEWATOM(\"A\")\n",
         "kvrun: defs.kv:3: note: KV_NEWATOM did nothing: KV_FLAG is 0; KV_FLAG := 1 defines "
         "atoms\n"},
        {"an atom without KV_FLAG2", "KV_FLAG := 1\nKV_NEWATOM(\"A\")\n",
         "kvrun: defs.kv:4: note: KV_NEWATOM did nothing: KV_FLAG2 is 0; KV_FLAG2 := 1 defines "
         "atoms\n"},
        {"an electron with the structure closed", "KV_FLAG := 4\nKV_NEWVAR(\"E\", 1)\n",
         "kvrun: defs.kv:4: note: KV_NEWVAR did nothing: KV_FLAG is 4; KV_FLAG := 1 defines "
         "electrons\n"},
        {"a vessel with the structure closed", "KV_FLAG := 4\nKV_FLAG2 := 1\nKV_NEWVESSEL(\"V\")\n",
         "kvrun: defs.kv:5: note: KV_NEWVESSEL did nothing: KV_FLAG is 4; KV_FLAG := 1 defines "
         "vessels\n"},
        {"inside a routine, the script's line",
         "ROUTINE(\"DEF\", {|| KV_NEWBRANCH(\"B\")})\n\nDEF()\n",
         "kvrun: defs.kv:5: note: KV_NEWBRANCH did nothing: KV_FLAG3 is 0; KV_FLAG3 := 2 defines "
         "branches\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run(c.body);
        // A definition that did nothing is no error: the run still ends with status 0.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.note);
    }
}

TEST_F(DefinitionNotes, SayEachOperationOnceAndLeaveTheOutputAlone) {
    // The two circuits have different names and lines, so a note kept once for each name or each
    // line would appear twice. The branch after them shows that one operation's note does not
    // silence another's.
    const auto r =
        run("KV_NEWCIRCUIT(\"M\")\nKV_NEWCIRCUIT(\"N\")\nKV_NEWBRANCH(\"B\")\nPRINT(KV_CC())\n");
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(count_of(r.err, "KV_NEWCIRCUIT did nothing"), 1) << r.err;
    EXPECT_EQ(count_of(r.err, "KV_NEWBRANCH did nothing"), 1) << r.err;
}

TEST_F(DefinitionNotes, StaySilentForDefinitionsThatActed) {
    // Every section of a program, the channel's location named while the
    // structure is closed, and the layer-3 start-up that goes through them all.
    const auto r = run(
        "KV_FLAG := 1\nKV_FLAG2 := 1\nKV_FLAG3 := 1\nKV_NEWATOM(\"A\")\nKV_NEWSHELL(\"S\")\n"
        "KV_NEWSUBSHELL(\"U\")\nKV_NEWVAR(\"E\", 1)\nKV_NEWVESSEL(\"V\")\n"
        "KV_FLAG := 4\nKV_FLAG2 := 3\nKV_FLAG3 := 2\nKV_NEWCIRCUIT(\"C\")\nKV_MSWITCH(\"ON\")\n"
        "KV_NEWBRANCH(\"B\")\nKV_BSWITCH(\"ON\")\nKV_NRESIS(\"R\")\n"
        "KV_FLAG3 := 3\nKV_NEWVETO(\"V\")\nKV_NEWCIRCUIT(\"C\")\nKV_NEWCHANNEL(\"CH\")\n"
        "KV_NEWATOM(\"A\")\nKV_NEWSHELL(\"S\")\nKV_NEWSUBSHELL(\"U\")\n"
        "KV_FLAG3 := 4\nKV_NEWCONNECTION(\"CO\")\nKV_NEWATOM(\"A\")\nKV_CONSET(\"X\", 8)\n"
        "KV_CONSERVER(\"T\")\nPRINT(KV_AC(), KV_CC(), KV_VETOSC(), KV_CONC())\nKV_SVSL(\"3\")\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // KV_NEWATOM runs three times and KV_NEWCIRCUIT twice under changing flags, yet each printed
    // value is 1. PRINT comes before KV_SVSL, so the start-up has no part in these numbers.
    EXPECT_EQ(r.out, "1 1 1 1\n");
}

}  // namespace
