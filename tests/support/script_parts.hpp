// Pieces of the kvrun scripts that the process tests and the benchmarks
// build: vetoes with their handlers, the receiving part (the receiving veto
// and the input channel with the matter it stores into), connections (a
// level-3 client's to its target among them), a level-2 client of the
// gateway server, the main circuit, and routines that print or count the
// stored data blocks. Each is script text ending in a line end, to be
// joined with a script's own lines.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kv::testing::script {

// The pieces are inline in this header, so that scripts a test builds at
// namespace scope from them find them already made.

// Opens the definitions of vetoes and channels (KV_FLAG 4, KV_FLAG3 3).
inline const std::string kVetoDefinitions = "KV_FLAG := 4\nKV_FLAG3 := 3\n";

// The veto `name` whose resistance `resistance` stands in circuit V, branch
// B; inside the definitions kVetoDefinitions opens.
inline std::string veto(const std::string& name, const std::string& resistance) {
    return "KV_NEWVETO(\"" + name + "\")\nKV_NEWCIRCUIT(\"V\")\nKV_NEWBRANCH(\"B\")\nKV_NRESIS(\"" +
           resistance + "\")\n";
}

// Binds the resistance of a veto() to `call` (`resistance`() when empty).
inline std::string veto_handler(const std::string& resistance, const std::string& call = "") {
    return "KV_NEWR(\"" + (call.empty() ? resistance + "()" : call) + "\", \"Circuits\\V\\B\\" +
           resistance + "\")\n";
}

// Leaves the definitions and makes the veto `name` the receiving veto.
inline std::string receiving_veto(const std::string& name) {
    return "KV_FLAG3 := 0\nKV_RECVETO(\"" + name + "\")\n";
}

// The input channel IN stored in DATA/K/S, that atom, shell and subshell,
// and the veto RECV made the receiving veto; follows veto("RECV", ...)
// inside the definitions and leaves them.
inline const std::string kInputChannel = R"KV(KV_NEWCHANNEL("IN")
KV_NEWATOM("DATA")
KV_NEWSHELL("K")
KV_NEWSUBSHELL("S")
KV_FLAG := 1
KV_FLAG2 := 1
KV_FLAG3 := 1
KV_NEWATOM("DATA")
KV_NEWSHELL("K")
KV_NEWSUBSHELL("S")
)KV" + receiving_veto("RECV");

// The receiving part whole: the veto RECV handled by H(), the input
// channel IN (which a script still selects with KV_SICH).
inline std::string receiving_part() {
    return kVetoDefinitions + veto("RECV", "H") + kInputChannel + veto_handler("H");
}

// Opens definition mode 4 and defines the connection `name` with its keys
// (a field name and its slot each) to the server the script expression
// `server` names (none when empty).
inline std::string connection(const std::string& name,
                              const std::vector<std::pair<std::string, int>>& keys,
                              const std::string& server = "") {
    std::string text = "KV_FLAG := 4\nKV_FLAG3 := 4\nKV_NEWCONNECTION(\"" + name + "\")\n";
    for (const auto& [field, slot] : keys)
        text += "KV_CONSET(\"" + field + "\", " + std::to_string(slot) + ")\n";
    if (!server.empty()) text += "KV_CONSERVER(" + server + ")\n";
    return text;
}

// A level-2 server RAW in the shared directory the script's DIR names, that
// talks to the gateway TCPIP itself: its connection TO (keys X, Y, Z, TO) to
// TCPIP, connected. What follows sends the gateway data items (KV_CSD) and
// command words (KV_CSV).
inline const std::string kGatewayRawClient = R"KV(KV_ON()
KV_NEWSERVER("RAW", "Slave", "000")
KV_SVSP(DIR)
KV_SVSL("2")
)KV" + connection("TO", {{"X", 5}, {"Y", 6}, {"Z", 7}, {"TO", 8}}, "\"TCPIP\"") +
                                             R"KV(KV_FLAG := 0
KV_FLAG3 := 0
KV_SCC("X", "Y", "Z", "TO")
KV_CCONNECT()
)KV";

// A level-3 client's connection CON (keys X, Y, Z, CON) to the server the
// script's TARGET names, at that server's point 127.0.0.1 and the script's
// PORT: defined, chosen and connected; leaves the definitions.
inline const std::string kConnectionToTarget =
    connection("CON", {{"X", 5}, {"Y", 6}, {"Z", 7}, {"CON", 8}}, "TARGET") + R"KV(KV_FLAG := 0
KV_FLAG3 := 0
KV_DSAP(TARGET, "127.0.0.1", PORT)
KV_SCC("X", "Y", "Z", "CON")
KV_CCONNECT()
)KV";

// The main circuit Main, switched on, whose resistance is MAIN; starts and
// leaves definition mode 2.
inline const std::string kMainCircuit = R"KV(KV_FLAG3 := 2
KV_NEWCIRCUIT("Main")
KV_MRESIS("MAIN")
KV_MSWITCH("ON")
KV_FLAG3 := 0
)KV";

// DUMP(1) prints "stored TEXT" for every stored data block; GOT(1) counts
// them.
inline const std::string kDump = R"KV(ROUTINE("DUMP", {|i| IIF(i <= LEN(KV_VARS), ;
    (IIF(KV_VARS[i][7] == "DATA_BLOCK", PRINT("stored " + KV_VARS[i][8]), NIL), DUMP(i + 1)), NIL)})
)KV";
inline const std::string kGot =
    R"KV(ROUTINE("GOT", {|i| IIF(i > LEN(KV_VARS), 0, IIF(KV_VARS[i][7] == "DATA_BLOCK", 1, 0) + GOT(i + 1))})
)KV";

}  // namespace kv::testing::script
