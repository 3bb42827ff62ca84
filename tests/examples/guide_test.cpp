// docs/guide.md against the scripts of examples/talk: every script is shown
// whole (its pieces in order), and each step's programs, run together as the
// guide says (the receiver or server first, each with a time limit, all
// ended by their ids), print exactly what the guide shows; and the rows of
// its table of what differs between the levels.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/background_process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/run_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kv::testing::BackgroundProcess;
using kv::testing::read_file;

const fs::path kSource = SOURCE_DIR;
const fs::path kTalk = kSource / "examples" / "talk";

// The guide's fenced blocks that name a file: "```kv examples/talk/x.kv"
// (a piece of the script) and "```output examples/talk/x.kv" (what it
// prints, by file, or by file and condition).
struct Guide {
    std::map<std::string, std::string> pieces, outputs;
    std::vector<std::string> unknown;  // blocks naming a file that is not there
};

Guide read_guide() {
    Guide g;
    std::istringstream in(read_file(kSource / "docs" / "guide.md"));
    std::string line;
    while (std::getline(in, line)) {
        const bool piece = line.rfind("```kv ", 0) == 0, output = line.rfind("```output ", 0) == 0;
        if (!piece && !output) continue;
        // "```output FILE" or "```output FILE CONDITION": the output under
        // that condition ("without S").
        const std::string key = line.substr(line.find(' ') + 1);
        const std::string file = key.substr(0, key.find(' '));
        std::string body;
        while (std::getline(in, line) && line.rfind("```", 0) != 0) body += line + "\n";
        if (!fs::exists(kSource / file)) g.unknown.push_back(file);
        (piece ? g.pieces : g.outputs)[piece ? file : key] += body;
    }
    return g;
}

// The lines of a text that are not blank: the pieces may leave out the
// script's blank lines between them, nothing else.
std::vector<std::string> filled_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.find_first_not_of(' ') != std::string::npos) lines.push_back(l);
    return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Waits (a minute at most) until the file holds the text.
bool file_holds(const fs::path& file, const std::string& part) {
    for (int i = 0; i < 3000; ++i) {
        if (read_file(file).find(part) != std::string::npos) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(Guide, ShowsEveryScriptOfTheExamplesWholeAndInOrder) {
    const Guide g = read_guide();
    EXPECT_TRUE(g.unknown.empty()) << "the guide names a missing file: " << g.unknown.front();
    int scripts = 0;
    for (const auto& entry : fs::directory_iterator(kTalk)) {
        const std::string file = "examples/talk/" + entry.path().filename().string();
        ++scripts;
        ASSERT_TRUE(g.pieces.count(file)) << file << " is not shown in the guide";
        EXPECT_EQ(filled_lines(g.pieces.at(file)), filled_lines(read_file(entry.path())))
            << "the guide's pieces of " << file << " are not the script";
        EXPECT_TRUE(g.outputs.count(file)) << "the guide shows no output of " << file;
    }
    EXPECT_EQ(static_cast<std::size_t>(scripts), g.pieces.size())
        << "the guide shows a script that examples/talk does not hold";
}

class GuideStep : public ::testing::Test {
  protected:
    void SetUp() override { guide = read_guide(); }
    void TearDown() override { background.clear(); }
    std::string script(const std::string& name) { return (kTalk / name).string(); }
    std::string shown(const std::string& name, const std::string& condition = "") {
        const std::string file =
            "examples/talk/" + name + (condition.empty() ? "" : " " + condition);
        EXPECT_TRUE(guide.outputs.count(file)) << "the guide shows no output of " << file;
        return guide.outputs.count(file) ? guide.outputs.at(file) : "";
    }
    // kvrun on a script in the background, its console in NAME.con.
    BackgroundProcess& start(const std::string& name, const std::vector<std::string>& args = {},
                             const std::vector<std::pair<std::string, std::string>>& env = {}) {
        std::vector<std::string> argv = args;
        if (argv.empty())
            argv = {KVRUN_PATH, "--console", (dir / (name + ".con")).string(), script(name)};
        background.push_back(
            std::make_unique<BackgroundProcess>(argv, dir, dir / (name + ".out"), env));
        return *background.back();
    }
    // kvrun on a script, to its end (a minute at most).
    kv::testing::ProcessResult run(const std::string& name) {
        return kv::testing::run_process(
            {KVRUN_PATH, "--console", (dir / (name + ".con")).string(), script(name)}, "",
            dir.string(), 60);
    }

    kv::testing::TempDir temp_dir{"guide_test."};
    const fs::path dir{temp_dir.path()};
    Guide guide;
    std::vector<std::unique_ptr<BackgroundProcess>> background;
};

TEST_F(GuideStep, OneTwoServersInOneProcess) {
    const auto r = run("level1.kv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, shown("level1.kv"));
    EXPECT_EQ(r.err, "");
}

TEST_F(GuideStep, TwoProcessesThroughASharedDirectoryTheReceiverFirst) {
    BackgroundProcess& receiver = start("level2-receiver.kv");
    ASSERT_TRUE(receiver.wait_for_output("B is listening")) << receiver.output();
    const auto sender = run("level2-sender.kv");
    EXPECT_EQ(sender.status, 0) << sender.err;
    EXPECT_EQ(sender.out, shown("level2-sender.kv"));
    EXPECT_EQ(receiver.finish(60s), 0) << receiver.output();
    EXPECT_EQ(receiver.output(), shown("level2-receiver.kv"));
}

TEST_F(GuideStep, ThreeTwoProcessesOverTcp) {
    const std::string port = std::to_string(kv::testing::free_port());
    BackgroundProcess& server = start("level4-server.kv", {}, {{"KV_PORT", port}});
    ASSERT_TRUE(server.wait_for_output("S is listening")) << server.output();
    BackgroundProcess& client = start("level4-client.kv", {}, {{"KV_PORT", port}});
    EXPECT_EQ(client.finish(60s), 0) << client.output();
    EXPECT_EQ(server.finish(60s), 0) << server.output();
    // The guide runs them on port 7101.
    EXPECT_EQ(replaced(server.output(), " " + port + "\n", " 7101\n"), shown("level4-server.kv"));
    EXPECT_EQ(client.output(), shown("level4-client.kv"));
}

TEST_F(GuideStep, FourALevel3ClientThroughTheGatewayToALevel4Server) {
    const std::string port = std::to_string(kv::testing::free_port());
    BackgroundProcess& server = start("level4-server.kv", {}, {{"KV_PORT", port}});
    ASSERT_TRUE(server.wait_for_output("S is listening")) << server.output();
    const fs::path console = dir / "tcpip.con";
    BackgroundProcess& gateway = start("tcpip", {TCPIP_PATH, "--console", console.string()});
    ASSERT_TRUE(file_holds(console, "TCPIP gateway on")) << read_file(console);
    BackgroundProcess& client = start("level3-client.kv", {}, {{"KV_PORT", port}});
    EXPECT_EQ(client.finish(90s), 0) << client.output() << read_file(console);
    EXPECT_EQ(server.finish(60s), 0) << server.output();
    EXPECT_EQ(client.output(), shown("level3-client.kv")) << read_file(console);
    // S prints what it printed for the level-4 client, with the name G.
    EXPECT_EQ(replaced(server.output(), " " + port + "\n", " 7101\n"),
              replaced(shown("level4-server.kv"), "S accepts C\n", "S accepts G\n"));
    gateway.signal(SIGTERM);
    EXPECT_EQ(gateway.finish(30s), 0);
}

TEST_F(GuideStep, FourWithoutTheServerTheGatewaySaysTheConnectionIsLost) {
    // A port nobody listens on: the gateway's connect is refused.
    const std::string port = std::to_string(kv::testing::free_port());
    const fs::path console = dir / "tcpip.con";
    BackgroundProcess& gateway = start("tcpip", {TCPIP_PATH, "--console", console.string()});
    ASSERT_TRUE(file_holds(console, "TCPIP gateway on")) << read_file(console);
    BackgroundProcess& client = start("level3-client.kv", {}, {{"KV_PORT", port}});
    EXPECT_EQ(client.finish(90s), 0) << client.output() << read_file(console);
    EXPECT_EQ(client.output(), shown("level3-client.kv", "without S")) << read_file(console);
    gateway.signal(SIGTERM);
    EXPECT_EQ(gateway.finish(30s), 0);
}

TEST_F(GuideStep, FiveAClassWithAMethodAndASystemOfServerTypes) {
    const auto r = run("classes-and-systems.kv");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, shown("classes-and-systems.kv"));
}

// B's vetoes ARRIVAL and HELLO, whose resistances ARRIVED and GREETED
// stand in circuit SYS, branch IN; opens the definitions of vetoes and
// channels and stays in them.
const std::string kVetoesOfB = R"kv(KV_FLAG := 4
KV_FLAG2 := 3
KV_FLAG3 := 3
KV_NEWVETO("ARRIVAL")
KV_NEWCIRCUIT("SYS")
KV_NEWBRANCH("IN")
KV_NRESIS("ARRIVED")
KV_NEWVETO("HELLO")
KV_NEWCIRCUIT("SYS")
KV_NEWBRANCH("IN")
KV_NRESIS("GREETED")
)kv";

// A's connection TOB to B (keys MAIL, IN, BOX, TOB), defined (KV_FLAG is 4
// before it) and chosen; leaves the definitions.
const std::string kConnectionToB = R"kv(KV_FLAG3 := 4
KV_NEWCONNECTION("TOB")
KV_CONSET("MAIL", 5)
KV_CONSET("IN", 6)
KV_CONSET("BOX", 7)
KV_CONSET("TOB", 8)
KV_CONSERVER("B")
KV_FLAG3 := 0
KV_SCC("MAIL", "IN", "BOX", "TOB")
)kv";

// The start both level-table scripts share: the level from LEVEL, the
// server `server` makes, and at level 4 B's address point.
std::string level_start(const std::string& server) {
    return R"kv(KV_ON()
level := ENV("LEVEL")
IIF(level == "2", (KV_SVSP(""), KV_SVSL("2")), NIL)
)kv" + server +
           R"kv(
IIF(level == "4", (KV_SVSL("4"), KV_DSAP("B", "127.0.0.1", ENV("KV_PORT"))), NIL)
)kv";
}

// The guide's table of what differs between the levels, row by row: the
// sender's KV_CONACC, what a request's identity operations and KV_RVNAME
// give the receiver, and what becomes of a request that nothing answers.
// LEVEL chooses the level; ANSWER "accept" makes the receiving veto's
// resistance accept, anything else leaves the request unanswered.
const std::string kLevelReceiver = level_start(R"kv(KV_NEWSERVER("B", "Slave", "002"))kv") +
                                   std::string(R"kv(KV_FLAG := 1
KV_FLAG2 := 1
KV_FLAG3 := 1
KV_NEWATOM("MAIL")
KV_NEWSHELL("IN")
KV_NEWSUBSHELL("BOX")
)kv") + kVetoesOfB + R"kv(KV_NEWCHANNEL("POST")
KV_NEWATOM("MAIL")
KV_NEWSHELL("IN")
KV_NEWSUBSHELL("BOX")
KV_FLAG3 := 2
KV_NEWCIRCUIT("MAIN")
KV_MSWITCH("ON")
KV_NEWBRANCH("WORK")
KV_BSWITCH("ON")
KV_NRESIS("WATCH")
KV_FLAG3 := 0
KV_RECVETO("ARRIVAL")
KV_SICH("POST")
texts := 0
passes := 0
ROUTINE("ARRIVED", {|| IIF(KV_RTCON(), ;
    (PRINT("request from [" + ALLTRIM(KV_GSSNAME()) + "]", LEN(KV_GSSNAME()), LEN(KV_GSSTYPE()), ;
           LEN(KV_GSSEV()), "T_SERVERNAME [" + IIF(level == "4", T_SERVERNAME, "") + "]"), ;
     IIF(ENV("ANSWER") == "accept", KV_ACCCON(), NIL)), ;
    IIF(KV_RTSD(), texts := texts + 1, NIL))})
ROUTINE("GREETED", {|| PRINT("HELLO fired, KV_RVNAME [" + KV_RVNAME() + "]")})
// Level 2 ends once the three records of the sender are examined, level 4
// once the text came; a minute at most.
ROUTINE("WATCH", {|| passes := passes + 1, IIF(passes = 1, PRINT("B is listening"), NIL), SLEEPMS(2), ;
    IIF(texts = 1 .OR. (level == "2" .AND. KV_SERVERS[1][27] >= 3) .OR. passes > 30000, KV_SHUTDOWN(), NIL)})
KV_NEWR("ARRIVED()", "Circuits\SYS\IN\ARRIVED")
KV_NEWR("GREETED()", "Circuits\SYS\IN\GREETED")
KV_NEWR("WATCH()", "Circuits\MAIN\WORK\WATCH")
IIF(level == "4", KV_STARTBIND(), NIL)
KV_FIREON()
KV_OPCH("POST")
PRINT("texts stored", KV_AEC())
)kv";

const std::string kLevelSender = level_start(R"kv(KV_NEWSERVER("A", "Master", "001"))kv") +
                                 std::string(R"kv(KV_FLAG := 4
KV_FLAG2 := 3
)kv") + kConnectionToB + R"kv(KV_CCONNECT()
PRINT("KV_CONACC", KV_CONACC(), "VSL4_CLICONSTATUS", IIF(level == "4", VSL4_CLICONSTATUS, "-"))
KV_CSV("HELLO")
KV_CSD("how are you?")
FOR("i", 1, IIF(level == "4", 5, 0), {|| KV_CVSER()})
)kv";

TEST_F(GuideStep, TheLevelsDifferAsTheTableSays) {
    kv::testing::write_file(dir / "receiver.kv", kLevelReceiver);
    kv::testing::write_file(dir / "sender.kv", kLevelSender);
    const std::string padded_name = "request from [A] 50 50 254 T_SERVERNAME []\n";
    struct Case {
        const char* level;
        const char* answer;
        std::string sender, receiver;
    } cases[] = {
        {"2", "accept", "KV_CONACC .T. VSL4_CLICONSTATUS -\n",
         "B is listening\n" + padded_name + "HELLO fired, KV_RVNAME []\ntexts stored 1\n"},
        // Unanswered at level 2: refused, its veto and text ignored.
        {"2", "", "KV_CONACC .T. VSL4_CLICONSTATUS -\n",
         "B is listening\n" + padded_name + "texts stored 0\n"},
        {"4", "accept", "KV_CONACC .F. VSL4_CLICONSTATUS 2\n",
         "B is listening\nrequest from [] 0 0 0 T_SERVERNAME [A]\n"
         "HELLO fired, KV_RVNAME []\ntexts stored 1\n"},
        // Unanswered at level 4: accepted.
        {"4", "", "KV_CONACC .F. VSL4_CLICONSTATUS 2\n",
         "B is listening\nrequest from [] 0 0 0 T_SERVERNAME [A]\n"
         "HELLO fired, KV_RVNAME []\ntexts stored 1\n"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("level ") + c.level + ", answer \"" + c.answer + "\"");
        const fs::path run_dir = dir / ("case" + std::to_string(++n));
        fs::create_directories(run_dir);
        const std::vector<std::pair<std::string, std::string>> env = {
            {"LEVEL", c.level},
            {"ANSWER", c.answer},
            {"KV_PORT", std::to_string(kv::testing::free_port())}};
        const fs::path con = run_dir / "receiver.con";
        background.push_back(std::make_unique<BackgroundProcess>(
            std::vector<std::string>{KVRUN_PATH, "--console", con.string(),
                                     (dir / "receiver.kv").string()},
            run_dir, run_dir / "receiver.out", env));
        BackgroundProcess& receiver = *background.back();
        ASSERT_TRUE(receiver.wait_for_output("B is listening")) << receiver.output();
        background.push_back(std::make_unique<BackgroundProcess>(
            std::vector<std::string>{KVRUN_PATH, "--console", (run_dir / "sender.con").string(),
                                     (dir / "sender.kv").string()},
            run_dir, run_dir / "sender.out", env));
        BackgroundProcess& sender = *background.back();
        EXPECT_EQ(sender.finish(60s), 0) << sender.output();
        EXPECT_EQ(receiver.finish(90s), 0) << receiver.output();
        EXPECT_EQ(sender.output(), c.sender);
        EXPECT_EQ(receiver.output(), c.receiver);
    }
}

// Level 1, in one process: KV_CONACC is false before any request and after
// a refusal or a request nothing answers, when the sends give .F.; true once
// accepted. The identity comes as given, and KV_RVNAME names the veto.
TEST_F(GuideStep, LevelOneAcceptsOnlyWhatIsAnswered) {
    kv::testing::write_file(dir / "one.kv", R"kv(KV_ON()
KV_NEWSERVER("B", "Slave", "002")
)kv" + kVetoesOfB + R"kv(KV_FLAG3 := 0
KV_RECVETO("ARRIVAL")
answer := 0
ROUTINE("ARRIVED", {|| IIF(KV_RTCON(), ;
    (PRINT("request from [" + KV_GSSNAME() + "] [" + KV_GSSTYPE() + "] [" + KV_GSSEV() + "]"), ;
     IIF(answer = 1, KV_ACCCON(), IIF(answer = 2, KV_REFCON(), NIL))), NIL)})
ROUTINE("GREETED", {|| PRINT("HELLO fired, KV_RVNAME [" + KV_RVNAME() + "]")})
KV_NEWR("ARRIVED()", "Circuits\SYS\IN\ARRIVED")
KV_NEWR("GREETED()", "Circuits\SYS\IN\GREETED")
KV_NEWSERVER("A", "Master", "001")
)kv" + kConnectionToB + R"kv(PRINT("before any request", KV_CONACC())
KV_CCONNECT()
PRINT("unanswered", KV_CONACC(), KV_CSV("HELLO"))
answer := 2
KV_CCONNECT()
PRINT("refused", KV_CONACC(), KV_CSV("HELLO"))
answer := 1
KV_CCONNECT()
PRINT("accepted", KV_CONACC())
KV_CSV("HELLO")
)kv");
    const auto r =
        kv::testing::run_process({KVRUN_PATH, (dir / "one.kv").string()}, "", dir.string(), 60);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string request = "request from [A] [Master] [001]\n";
    EXPECT_EQ(r.out, "before any request .F.\n" + request + "unanswered .F. .F.\n" + request +
                         "refused .F. .F.\n" + request + "accepted .T.\n" +
                         "HELLO fired, KV_RVNAME [HELLO]\n");
}

}  // namespace
