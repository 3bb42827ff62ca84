// The object model's runtime errors, which go through the hook and let the
// failing operation answer the hook's value, and the fatal lookups, which
// end the process after closing every table.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "kvlib/core/console.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/core/resistances.hpp"
#include "tests/support/runtime_fixture.hpp"

namespace kv::objects {
namespace {

using core::testing::run;

// A server with a class V (data members DATASTR and PEER, no methods), its
// class object V and the object X, whose PEER holds a text.
constexpr const char* kFixture = R"kv(
KV_NEWSERVER("S", "Slave", "000")
KV_FLAG := 1
KV_FLAG2 := 1
KV_NEWATOM("D")
KV_NEWSHELL("L")
KV_NEWSUBSHELL("V")
KV_NEWVAR("DATASTR", 1)
KV_NEWVAR("PEER", 1)
KV_NCLASS("V", NIL, "D:L:V", "")
KV_NOBJECT("X", "V")
KV_OOP1("X.PEER", "not a reference")
)kv";

class ObjectErrors : public core::testing::RuntimeTest {};

TEST_F(ObjectErrors, EachNamesTheTextAtFault) {
    struct Case {
        const char* name;
        const char* statement;
        const char* message;  // part of the error's operation text
    };
    const Case cases[] = {
        {"path without a dot", "r := KV_OOP2('X')", "KV_OOP2: the member path \"X\" has no \".\""},
        {"write path without a dot", "KV_OOP1('XPEER', 1)",
         "KV_OOP1: the member path \"XPEER\" has no \".\""},
        {"path that is no text", "r := KV_OOP2(5)", "KV_OOP2 expects a member path text, not 5"},
        {"through a value that is no reference", "r := KV_OOP2('X.PEER.DATASTR')",
         "the member path \"X.PEER.DATASTR\" goes through the member PEER of the object \"X\", "
         "whose value \"not a reference\" is not an object reference"},
        {"super call without a mother class",
         "KV_SERVERS[1][38] := 'X'\nr := KV_OOP2('MYSUPER.M()')",
         "KV_OOP2: MYSUPER.M() is a super call, but the class of the object \"X\" has no mother "
         "class"},
        {"object whose class was deleted", "KV_DELCLASS('V')\nr := KV_OOP2('X.DATASTR')",
         "the object \"X\" is of the class \"V\", which no longer exists"},
        {"data definition with too few pieces", "r := KV_HOOP2('D:L')",
         "KV_HOOP2: the data definition \"D:L\" has too few pieces (atom:shell:subshell)"},
        {"methods definition with too few pieces", "r := KV_HOOP3('C1')",
         "KV_HOOP3: the methods definition \"C1\" has too few pieces (circuit\\branch)"},
        {"separator of two characters", "r := KV_HOOP1('a.b', '..')",
         "KV_HOOP1 expects a separator of one character, not \"..\""},
        {"class name that is no text", "r := KV_NOBJECT('Y', 7)",
         "KV_NOBJECT expects a class name text, not 7"},
        {"definition that is no text", "r := KV_NCLASS('W', NIL, NIL, '')",
         "KV_NCLASS expects definition texts, not NIL"},
        {"deletion by a name that is no text", "KV_DELOBJECT(1)",
         "KV_DELOBJECT expects a name text, not 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::kv_on();
        run(kFixture);
        ASSERT_TRUE(errors.empty()) << errors.front().operation;
        run(std::string(c.statement) + "\n");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].operation.find(c.message), std::string::npos) << errors[0].operation;
        errors.clear();
    }
}

// A chain of mother classes that comes back to a class already in it is
// reported once, and the lookup answers the hook's value.
TEST_F(ObjectErrors, MotherClassesThatLoopAreReported) {
    run(R"kv(
KV_NEWSERVER("S", "Slave", "000")
KV_NCLASS("A", NIL, "", "")
KV_NCLASS("B", "A", "", "")
KV_CLASSES[1][4] := "B"
r := KV_OOP2("B.M()")
)kv");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].operation.find("the mother classes of the object \"B\" come back to the "
                                       "class \"B\""),
              std::string::npos)
        << errors[0].operation;
    // A class that is its own mother.
    errors.clear();
    run("KV_NCLASS('S', 'S', '', '')\n");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].operation.find("come back to the class \"S\""), std::string::npos);
}

// A fatal lookup prints its message on the console, closes every table, runs
// the clean-up steps and ends the process with the status of an ending on
// an error (1 as kvrun sets it, 0 as the counter leaves it).
TEST(ObjectFatalLookups, EndTheProgramWithTheTablesClosed) {
    kv::install_routines();
    EXPECT_EXIT(
        {
            core::set_console(std::make_unique<core::TerminalConsole>(stderr, false, false));
            core::WorkAreas areas;
            areas.close_all = [] { std::fputs("tables closed\n", stderr); };
            core::set_work_areas(std::move(areas));
            core::add_cleanup("test step", [] { std::fputs("step ran\n", stderr); });
            core::set_error_status(1);
            core::kv_on();
            run("KV_NEWSERVER('S', 'Slave', '000')\nKV_OOP2('NOBODY.X')\n");
            std::fputs("not reached\n", stderr);
        },
        ::testing::ExitedWithCode(1), "^ ERROR : OBJECT NOT FOUND \ntables closed\nstep ran\n$");
    EXPECT_EXIT(
        {
            core::set_console(std::make_unique<core::TerminalConsole>(stderr, false, false));
            core::set_error_status(0);
            core::kv_on();
            run("KV_NEWSERVER('S', 'Slave', '000')\nKV_NOBJECT(NIL, 'NOCLASS')\n");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "Error : class not found");
}

}  // namespace
}  // namespace kv::objects
