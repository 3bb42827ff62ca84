// docs/state.md names every slot of KV_SYSMEM and every field of the tables'
// records, as many names as the runtime's records have positions; kvrun's
// SHOWSTATE prints them with these names.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "tests/support/files.hpp"
#include "tests/support/run_process.hpp"
#include "tools/kvrun/reference.hpp"

namespace {

using kv::testing::run_process;

// Reads the state document anew at each call and gives its tables by variable name. The caller
// gets its own map and may erase from it.
std::map<std::string, kv::kvrun::StateTable> described() {
    std::map<std::string, kv::kvrun::StateTable> tables;
    for (auto& t : kv::kvrun::state_tables(kv::testing::read_file(KVRUN_STATE)))
        tables[t.variable] = t;
    return tables;
}

// A record of every table, then each table's name and its first record's
// length (KV_SYSMEM's own, and an entry's of KV_SSSYS).
const char* kEveryTable = R"KV(KV_ON()
KV_NEWSERVER("S", "Slave", "000")
KV_FLAG := 1
KV_FLAG2 := 1
KV_FLAG3 := 1
KV_NEWATOM("A")
KV_NEWSHELL("SH")
KV_NEWSUBSHELL("SU")
KV_NEWVAR("NAME_C_10", 1)
KV_NEWSUBSHELL("DATA")
KV_NEWVESSEL("V")
KV_FLAG := 2
KV_NEWATOM("A")
KV_FLAG := 1
KV_NEWREACTION("R")
KV_NEWRITEM("V", 1)
KV_FLAG := 4
KV_FLAG2 := 3
KV_FLAG3 := 2
KV_NEWCIRCUIT("C")
KV_NEWBRANCH("B")
KV_NRESIS("R")
KV_FLAG3 := 3
KV_NEWVETO("V")
KV_NEWCHANNEL("CH")
KV_FLAG3 := 4
KV_NEWCONNECTION("CO")
KV_FLAG3 := 0
KV_NEWR("X()", "X")
KV_ADDRES("X")
KV_NVDF("F", "A", "SH", "SU", "A", "SH", "DATA")
KV_OVDF("F")
KV_NCLASS("K", NIL, "", "")
KV_DSAP("S", "127.0.0.1", "1")
KV_ESARES("X", 100)
KV_ESAGOAL("X", "G")
KV_ESASTEP("X", "step", 1, 2)
KV_SYSADD(1, "X", 1, "")
KV_NEWSERVER("N", "NETWORK", "1")
KV_SNEWNET()
PRINT("KV_SYSMEM", LEN(KV_SYSMEM))
PRINT("KV_SSSYS", LEN(KV_SSSYS[1][1]))
TABLES := {"KV_SERVERS", "KV_RESISTANCES", "KV_IDLE", "KV_CIRCUITS", "KV_BRANCHES", "KV_RES", ;
           "KV_VETOS", "KV_CHANNELS", "KV_CONNECTIONS", "KV_ATOMS", "KV_SHELLS", "KV_SUBSHELLS", ;
           "KV_VARS", "KV_VESSELS", "KV_VSATOMS", "KV_REACTIONS", "KV_RITEMS", "KV_VDFSA", ;
           "KV_AREAS", "KV_NETS", "KV_CLASSES", "KV_OBJECTS", "KV_SAP", "KV_ESRES", "KV_ESGOAL", ;
           "KV_ESSTEP"}
FOR("i", 1, LEN(TABLES), {|| PRINT(TABLES[i], LEN(EVALUATE(TABLES[i])[1]))})
)KV";

// The script prints a name and a length for each table, and each pair is checked against the
// document. Matched tables are taken out of the map, so what is left at the end is described but
// was not measured.
TEST(StateNames, EveryPositionOfEveryTableHasANameAndNoneMore) {
    kv::testing::TempDir dir;
    kv::testing::write_file(dir.file("every.kv"), kEveryTable);
    // The script runs in the test's own directory, so files kvrun may write there go away with it.
    const auto r = run_process({KVRUN_PATH, dir.file("every.kv")}, "", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    auto tables = described();
    std::istringstream lines(r.out);
    int seen = 0;
    // Names and lengths are separated by white space, so >> reads them in pairs, and the loop ends
    // when no further name comes.
    for (std::string name; lines >> name;) {
        std::size_t length = 0;
        lines >> length;
        ++seen;
        // This must come before the lookups with [], which would add an empty entry for an unknown
        // name. It also stops at a name printed twice, since the first one was erased.
        ASSERT_TRUE(tables.count(name)) << "state.md has no table " << name;
        EXPECT_EQ(tables[name].names.size(), length)
            << name << ": state.md names " << tables[name].names.size() << " positions of "
            << length << " (line " << tables[name].line << ")";
        // names and meanings run side by side: the same index is the same position. The message
        // adds 1 because kvrun counts positions from 1.
        for (std::size_t i = 0; i < tables[name].names.size(); ++i)
            EXPECT_FALSE(tables[name].meanings[i].empty()) << name << " position " << i + 1;
        tables.erase(name);
    }
    // 26 names in TABLES, and KV_SYSMEM and KV_SSSYS, which the script prints by themselves. A
    // table added to the script changes this number.
    EXPECT_EQ(seen, 28);
    // The message is put together only when the check fails, so begin() is not read from an empty
    // map.
    EXPECT_TRUE(tables.empty()) << "state.md describes " << tables.begin()->first
                                << ", which the script did not measure";
}

TEST(StateNames, ShowStatePrintsPositionsNamesAndValues) {
    struct Case {
        const char* name;
        // Runs after `start` and may hold several statements, as where a record is first added and
        // then shown.
        const char* call;
        // Values begin two columns after the table's longest name: main_resistance has 15
        // characters, so in KV_CIRCUITS they stand 17 columns after the start of the names. One
        // slot of KV_SYSMEM keeps the width of its whole listing. A position without a name shows
        // "-".
        const char* out;
    } cases[] = {
        {"one slot", "SHOWSTATE(\"KV_SYSMEM\", 28)", "  28  sharing_level             1\n"},
        {"the last slot", "SHOWSTATE(\"kv_sysmem\", 55)", "  55  connection_numbers        {}\n"},
        {"a record, case and blanks ignored", "SHOWSTATE(\" kv_circuits \", 1)",
         "   1  server           1\n   2  number           1\n   3  name             \"C\"\n"
         "   4  main_resistance  \"\"\n   5  switch           \"ON\"\n"},
        {"every record under its heading", "SHOWSTATE(\"KV_ATOMS\")",
         "KV_ATOMS[1]\n   1  server  1\n   2  number  1\n   3  name    \"A\"\nKV_ATOMS[2]\n"
         "   1  server  1\n   2  number  2\n   3  name    \"B\"\n"},
        {"an empty table", "SHOWSTATE(\"KV_VETOS\")", "KV_VETOS is empty\n"},
        {"a position an application added",
         "APPEND(KV_AREAS, {1, \"F\", \"extra\"})\nSHOWSTATE(\"KV_AREAS\", 1)",
         "   1  area       1\n   2  file_name  \"F\"\n   3  -          \"extra\"\n"},
        {"the entries of one event", "KV_SYSADD(3, \"H\", 7, \"NET\")\nSHOWSTATE(\"KV_SSSYS\", 3)",
         "KV_SSSYS[3][1]\n   1  handler  \"H\"\n   2  type     7\n   3  network  \"NET\"\n"
         "   4  server   1\n"},
    };
    // The state all cases share: one server, the atoms A and B, and the circuit C with its switch
    // turned on. None of it prints, so a case's output is what its own call shows.
    const std::string start =
        "KV_ON()\nKV_NEWSERVER(\"S\", \"Slave\", \"0\")\nKV_FLAG := 1\nKV_FLAG2 := 1\n"
        "KV_NEWATOM(\"A\")\nKV_NEWATOM(\"B\")\nKV_FLAG3 := 2\nKV_NEWCIRCUIT(\"C\")\n"
        "KV_MSWITCH(\"ON\")\nKV_FLAG3 := 0\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_process({KVRUN_PATH}, start + c.call + "\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
    const auto all = run_process({KVRUN_PATH}, start + "SHOWSTATE(\"KV_SYSMEM\")\n");
    // One line for each slot, so this number must agree with the last slot asked for above and
    // with the range in the refusal test below.
    EXPECT_EQ(kv::testing::count_of(all.out, "\n"), 55);
    // The line break in front ties the match to the start of a line, so the width of the number
    // column is checked too.
    EXPECT_NE(all.out.find("\n  43  layer3_mode               .F.\n"), std::string::npos)
        << all.out;
}

// The refusals are runtime errors, so kvrun ends with status 1. An empty table gives the range "1
// to 0", which no position can meet.
TEST(StateNames, ShowStateRefusesWhatIsNoTable) {
    struct Case {
        const char* name;
        const char* script;
        const char* err;  // a part of standard error
    } cases[] = {
        {"an unknown name", "KV_ON()\nSHOWSTATE(\"KV_NOPE\")\n",
         "KVRUN/9001  Argument error: SHOWSTATE: no table KV_NOPE (the tables: KV_SYSMEM, "},
        {"before KV_ON", "SHOWSTATE(\"KV_SERVERS\")\n",
         "KVRUN/9002  Argument error: SHOWSTATE: KV_SERVERS holds nothing, not a table"},
        {"a position outside", "KV_ON()\nSHOWSTATE(\"KV_SERVERS\", 1)\n",
         "KVRUN/9003  Argument error: SHOWSTATE: 1 is no position of KV_SERVERS (1 to 0)"},
        {"a position that is no number", "KV_ON()\nSHOWSTATE(\"KV_SYSMEM\", \"x\")\n",
         "SHOWSTATE: \"x\" is no position of KV_SYSMEM (1 to 55)"},
    };
    // Each error goes into ErrorLog.htm where kvrun runs: a folder of the
    // test's own.
    kv::testing::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run_process({KVRUN_PATH}, c.script, dir.path());
        EXPECT_EQ(r.status, 1);
        // Just a part is looked for: the first case stops within the list of tables, so a new
        // table does not break it.
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

}  // namespace
