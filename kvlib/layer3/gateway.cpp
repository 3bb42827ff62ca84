// The gateway object of layer 3 inside the client (see gateway.hpp).
#include "kvlib/layer3/gateway.hpp"

#include <cstdio>
#include <string>

#include "kvlib/comm/medium.hpp"
#include "kvlib/core/circuits.hpp"
#include "kvlib/core/console.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "kvlib/layer3/points.hpp"
#include "kvlib/layer3/subcodes.hpp"
#include "kvlib/objects/members.hpp"
#include "kvlib/objects/objects.hpp"

namespace kv::layer3 {

using core::Table;
namespace slot = core::slot;

namespace {

Value text(const char* s) {
    return Value::text(s);
}

// The matter, communication and definition operations are called as an
// application calls them, through the routine registry.
template <class... A>
Value op(const char* name, const A&... args) {
    // The extra empty Value keeps the array from having no elements when an operation takes no
    // arguments. It is not counted: op("KV_CCONNECT") builds a list of one but passes a length of
    // 0.
    const Value list[] = {Value(args)..., Value()};
    return core::call_named(name, core::Args(list, sizeof...(A)));
}

// Each build step sets all three flags before its first definition, so the steps cannot be merged
// or reordered without changing the flags a definition runs under.
void set_flags(std::int64_t flag, std::int64_t flag2, std::int64_t flag3) {
    core::set_table_value(Table::Flag, Value::integer(flag));
    core::set_table_value(Table::Flag2, Value::integer(flag2));
    core::set_table_value(Table::Flag3, Value::integer(flag3));
}

// Goes by name through the object layer: member("DATASTR") asks for "VSL3.DATASTR". call_method
// uses the same operation, and only the parentheses in its text make it a call.
Value member(const char* name) {
    return objects::kv_oop2(Value::text(std::string(kGatewayObject) + "." + name));
}

void set_member(const char* name, const Value& v) {
    objects::kv_oop1(Value::text(std::string(kGatewayObject) + "." + name), v);
}

Value call_method(const char* call) {
    return objects::kv_oop2(Value::text(std::string(kGatewayObject) + "." + call));
}

// The methods' own sends: to the gateway server over the exchange table.
struct ToGateway {
    // Holds for the life of the local variable, so a method declares it before its first
    // connection operation. Where a SendsTogether follows, that one is destroyed first, and the
    // group ends while the direct sending is still in force.
    comm::DirectSends direct{{Value::text(kGatewayServer)}};
};

// CONNECT and LISTEN begin alike: choose MYCON, connect to the gateway
// server, and send it the point's address and port (in the caller's
// SendsTogether, with the command words that take them).
void connect_to_gateway() {
    // KV_CCONNECT gets no arguments and depends on this choice. DATA, K, P and MYCON must stay the
    // names that define_matter creates.
    op("KV_SCC", text("DATA"), text("K"), text("P"), text("MYCON"));
    op("KV_CCONNECT");
}
// Reads the members at the time of the call, so kv_ssap or the application must have filled them
// before CONNECT or LISTEN runs.
void send_point() {
    op("KV_CSD", member("SOCKET_ADDRESS"));
    op("KV_CSD", member("SOCKET_PORT"));
}

// ---- the methods ----

void connect_method() {  // MUZSLC1, guarded
    // Tested before anything else, so a call that is turned down neither changes the routing nor
    // sends anything.
    if (!objects::kv_casmethod()) return;
    ToGateway to;
    connect_to_gateway();
    // Opened after the connect, so the group holds exactly three sends: address, port and the word
    // CONNECT.
    comm::SendsTogether together;
    send_point();
    op("KV_CSV", text("CONNECT"));
}

// SENDDATA and SENDVETO: DATASTR and the command word, guarded.
void send_datastr(const char* word) {
    if (!objects::kv_casmethod()) return;
    ToGateway to;
    comm::SendsTogether together;  // the item and its word in one append
    // The method has no parameters. Whatever DATASTR holds now is what goes out, which is why
    // send_through stores the payload first.
    op("KV_CSD", member("DATASTR"));
    op("KV_CSV", text(word));
}

void senddata_method() {  // MUZSLC2
    send_datastr("SENDDATA");
}

void sendveto_method() {  // MUZSLC7
    send_datastr("SENDVETO");
}

void close_method() {  // MUZSLC4
    ToGateway to;
    // The word has to go out before the disconnect, which ends the connection it is sent over.
    op("KV_CSV", text("CLOSE"));
    op("KV_CDISCONNECT");
}

// Sends five items as one group: address, port, BIND, one MULTISEND word and one FEEDBACK word.
// With the values build_class sets, the last two are MULTISENDOFF and FEEDBACKOFF.
void listen_method() {  // MUZSLC10
    ToGateway to;
    connect_to_gateway();
    comm::SendsTogether together;
    send_point();
    op("KV_CSV", text("BIND"));
    op("KV_CSV", text(member("MULTISEND").is_true() ? "MULTISENDON" : "MULTISENDOFF"));
    op("KV_CSV", text(member("FEEDBACK").is_true() ? "FEEDBACKON" : "FEEDBACKOFF"));
}

// The content of VETOPATH.TXT in the current directory, trimmed; false
// when there is no such file (or it cannot be read).
bool read_veto_path(std::string& path) {
    const dbf::VetoPathFile found = dbf::read_veto_path_file(path);
    if (found == dbf::VetoPathFile::TooLong)
        core::raise_error(core::gencode::Read, subcode::VetoPathTooLong, "Read error",
                          dbf::veto_path_too_long(), "KVLIB");
    // If the error hook returns after a path that is too long, this still gives false, so
    // startup_method leaves the path in use alone.
    return found == dbf::VetoPathFile::Found;
}

void startup_method() {  // MUZSLC5
    std::string path;
    const bool found = read_veto_path(path);
    // Runs with or without a file, but after the read: an error thrown there skips this step too.
    core::kv_svsl(text("2"));
    // An absent file keeps the path the application set.
    if (found) core::kv_svsp(Value::text(path));
}

void new_connection_method() {  // MUZSLC8
    // KV_ACCCON is reached only when KV_RTCON answers true; otherwise the method ends without a
    // console line.
    if (!core::call_named("KV_RTCON", {}).is_true()) return;
    core::console().line("THERE ARE CONNECTION");
    op("KV_ACCCON");
}

// Ties the class to DATA:L:S, where define_matter put the five variables, and to SYS_C1\B1, whose
// slots hold the methods. Both must exist first, and so must the STARTUP resistance that is called
// here.
void build_class() {  // MUZSLC9, the resistance Circuits\SYS_C1\B2\MAIN
    objects::kv_nclass(text(kGatewayObject), Value(), text("DATA:L:S"), text("SYS_C1\\B1"));
    call_method("STARTUP()");
    set_member("FEEDBACK", Value::logical(false));
    set_member("MULTISEND", Value::logical(false));
}

// One method under its three names. register_gateway_routines registers `run` under `function`;
// kv_ipcli stores `call_text` at `address`. Calling VSL3.CLOSE() thus reaches the text muzSLC4(),
// which runs the registered MUZSLC4 and so close_method.
struct Method {
    const char* function;
    const char* call_text;
    const char* address;
    void (*run)();
};
// The last part of each address must be a slot that define_code creates in that branch, so a new
// method needs a row here and a slot there. DATAARRIVAL runs an empty function, but its slot is
// also named in the veto's definition.
constexpr Method kResistances[] = {
    {"MUZSLC1", "muzSLC1()", "Circuits\\SYS_C1\\B1\\CONNECT", connect_method},
    {"MUZSLC2", "muzSLC2()", "Circuits\\SYS_C1\\B1\\SENDDATA", senddata_method},
    {"MUZSLC3", "muzSLC3()", "Circuits\\SYS_C1\\B1\\DATAARRIVAL", [] {}},
    {"MUZSLC4", "muzSLC4()", "Circuits\\SYS_C1\\B1\\CLOSE", close_method},
    {"MUZSLC5", "muzSLC5()", "Circuits\\SYS_C1\\B1\\STARTUP", startup_method},
    {"MUZSLC7", "muzSLC7()", "Circuits\\SYS_C1\\B1\\SENDVETO", sendveto_method},
    {"MUZSLC8", "muzSLC8()", "Circuits\\SYS_C1\\B1\\NEW_CONNECTION", new_connection_method},
    {"MUZSLC9", "muzSLC9()", "Circuits\\SYS_C1\\B2\\MAIN", build_class},
    {"MUZSLC10", "muzSLC10()", "Circuits\\SYS_C1\\B1\\LISTEN", listen_method},
};

// No call names its parent, so the order decides where things land: MYCON follows P and belongs to
// DATA:K:P, and the five variables follow the second S and belong to DATA:L:S.
void define_matter() {
    set_flags(1, 1, 1);
    op("KV_NEWATOM", text("DATA"));
    op("KV_NEWSHELL", text("K"));
    op("KV_NEWSUBSHELL", text("S"));
    op("KV_NEWSUBSHELL", text("P"));
    op("KV_NEWVAR", text("MYCON"), Value::integer(1), Value());
    op("KV_NEWSUBSHELL", text("D"));
    op("KV_NEWSUBSHELL", text("F"));
    op("KV_NEWSHELL", text("L"));
    op("KV_NEWSUBSHELL", text("S"));
    // These become the members of VSL3. A method can use a member only if its variable is made
    // here.
    for (const char* name : {"Socket_Address", "Socket_Port", "DATASTR", "Feedback", "MultiSend"}) {
        op("KV_NEWVAR", text(name), Value::integer(1), Value());
    }
}

void define_code() {
    set_flags(4, 3, 2);
    // Stores only the address. The resistance found there is filled in later, by the loop in
    // kv_ipcli.
    core::set_server(core::server_field::StartResistance, text("CIRCUITS\\SYS_C1\\B1\\STARTUP"));
    core::kv_newcircuit(text("SYS_C1"));
    core::kv_newbranch(text("B1"));
    core::kv_bpato(Value::integer(0));
    // Eight slots here and MAIN in B2 match the nine rows of kResistances.
    for (const char* slot : {"CONNECT", "SENDDATA", "DATAARRIVAL", "CLOSE", "STARTUP", "SENDVETO",
                             "NEW_CONNECTION", "LISTEN"})
        core::kv_nresis(text(slot));
    core::kv_newbranch(text("B2"));
    core::kv_bpato(Value::integer(0));
    core::kv_nresis(text("MAIN"));
}

// The circuit, branch and slot repeat names from define_code, and the atom, shell and subshells
// repeat names from define_matter: DATA:K:S for the input channel, DATA:K:D for the output
// channel. A rename there has to be made here as well.
void define_veto_and_channels() {
    set_flags(4, 3, 3);
    op("KV_NEWVETO", text("DATA_ARRIVAL"));
    op("KV_VTYPE", text("GENERAL"));
    core::kv_newcircuit(text("SYS_C1"));
    core::kv_newbranch(text("B1"));
    core::kv_nresis(text("DATAARRIVAL"));
    op("KV_NEWCHANNEL", text("MY_INPUT_CHANNEL"));
    op("KV_CHTYPE", text("Input"));
    op("KV_NEWATOM", text("DATA"));
    op("KV_NEWSHELL", text("K"));
    op("KV_NEWSUBSHELL", text("S"));
    op("KV_NEWCHANNEL", text("MY_OUTPUT_CHANNEL"));
    op("KV_CHTYPE", text("Output"));
    op("KV_NEWATOM", text("DATA"));
    op("KV_NEWSHELL", text("K"));
    op("KV_NEWSUBSHELL", text("D"));
}

void define_connection() {
    set_flags(4, 3, 4);
    op("KV_NEWCONNECTION", text("MYCON"));
    op("KV_CONTYPE", Value::integer(1));
    // Both channel names must be spelled as define_veto_and_channels made them, and that step must
    // have run.
    op("KV_CONSET", text("MY_INPUT_CHANNEL"), Value::integer(1));
    op("KV_CONSET", text("MY_OUTPUT_CHANNEL"), Value::integer(2));
    op("KV_NEWATOM", text("DATA"));
    op("KV_NEWSHELL", text("K"));
    op("KV_NEWSUBSHELL", text("P"));
    op("KV_CONSET", text("MYCON"), Value::integer(8));
    op("KV_CONSERVER", text(kGatewayServer));
}

// find_class gives 0 when the active server has no such class; this test is what keeps a second
// KV_IPCLI from defining everything twice.
bool gateway_built() {
    return objects::find_class(kGatewayObject, objects::NameLookup::Exact) != 0;
}

}  // namespace

// Does nothing without an active server. If the class exists, only the flags are set, to the same
// 4, 3, 4 that define_connection uses.
void kv_ipcli() {
    if (!core::active_server_record()) return;
    if (gateway_built()) {
        set_flags(4, 3, 4);
        return;
    }
    define_matter();
    define_code();
    define_veto_and_channels();
    define_connection();
    // The resistances go in after define_code has made their slots and before MAIN is called,
    // since MAIN leads to build_class, which already calls STARTUP.
    for (const Method& m : kResistances) core::kv_newr(text(m.call_text), text(m.address));
    core::kv_callr(std::string_view("Circuits\\SYS_C1\\B2\\MAIN"));
}

// Takes the earliest point defined for the server and ignores later ones. When there is none, the
// members keep the address and port they had.
bool kv_ssap(const Value& server_name) {
    const std::vector<Point> points = points_named(server_name);
    if (points.empty()) return false;
    set_member("SOCKET_ADDRESS", Value::text(points.front().address));
    set_member("SOCKET_PORT", Value::text(points.front().port));
    return true;
}

void kv_l3con() {
    // The request is written all the same: a gateway that starts later
    // serves it. The console says now that none runs, so that the client is
    // not left waiting without a word.
    if (!dbf::registered_server_alive(kGatewayServer))
        core::console().line(" No Connection To " + std::string(kGatewayServer) + " ");
    call_method("CONNECT()");
}

void kv_l3dis() {
    call_method("CLOSE()");
}

namespace {

// Sends through a method with the layer-3 mode flag off, and on again after.
void send_through(const char* method, const Value& payload) {
    // Restoring in a destructor means an error thrown by the method cannot leave the mode off. It
    // writes true, not the value found before, so this suits callers that run with the mode on.
    struct ModeOff {
        ModeOff() { core::set_sysmem(slot::Layer3Mode, Value::logical(false)); }
        ~ModeOff() { core::set_sysmem(slot::Layer3Mode, Value::logical(true)); }
    } off;
    set_member("DATASTR", payload);
    call_method(method);
}

}  // namespace

void kv_l3sd(const Value& text) {
    send_through("SENDDATA()", text);
}

// The name travels in DATASTR just as data does; only the command word SENDVETO tells the two
// apart.
void kv_l3sv(const Value& veto_name) {
    send_through("SENDVETO()", veto_name);
}

void layer3_bind() {
    if (!core::sysmem(slot::Layer3Mode).is_true()) return;
    if (!kv_ssap(core::server(core::server_field::Name))) return;
    call_method("LISTEN()");
    // Set last: with the mode off, without an own point, or when LISTEN throws, the link flag
    // stays as it was.
    core::set_sysmem(slot::Layer3Link, Value::logical(true));
}

// The MUZSLC names must be registered before KV_IPCLI runs, because the resistance texts call them
// by name. KV_IPCLI and KV_L3STARTUP run the same function.
void register_gateway_routines() {
    for (const Method& m : kResistances) core::register_command(m.function, m.run);
    core::register_command("KV_IPCLI", kv_ipcli);
    core::register_command("KV_L3STARTUP", kv_ipcli);
    core::register_routine("KV_SSAP",
                           [](core::Args a) { return Value::logical(kv_ssap(core::arg(a, 0))); });
    core::register_command("KV_L3CON", kv_l3con);
    core::register_command("KV_L3DIS", kv_l3dis);
    core::register_command("KV_L3SD", kv_l3sd);
    core::register_command("KV_L3SV", kv_l3sv);
}

}  // namespace kv::layer3
