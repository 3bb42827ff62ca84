// The gateway object of layer 3 inside the client (see gateway.hpp).
#include "kvlib/tcp/gateway.hpp"

#include <cstdio>
#include <string>

#include "kvlib/comm/arrival.hpp"
#include "kvlib/comm/client.hpp"
#include "kvlib/comm/definitions.hpp"
#include "kvlib/comm/requests.hpp"
#include "kvlib/core/circuits.hpp"
#include "kvlib/core/console.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/structure.hpp"
#include "kvlib/objects/members.hpp"
#include "kvlib/objects/objects.hpp"
#include "kvlib/tcp/points.hpp"

namespace kv::tcp {

using core::Table;
namespace slot = core::slot;

namespace {

constexpr int kVetoPathTooLong = 8101;
// The limit is 65536 bytes; a file of exactly that size is still accepted.
constexpr std::size_t kVetoPathLimit = 64 * 1024;

Value text(const char* s) {
    return Value::text(s);
}

// Each define function below sets its own three flags before its first definition, so the groups
// cannot swap their flags.
void set_flags(std::int64_t flag, std::int64_t flag2, std::int64_t flag3) {
    core::set_table_value(Table::Flag, Value::integer(flag));
    core::set_table_value(Table::Flag2, Value::integer(flag2));
    core::set_table_value(Table::Flag3, Value::integer(flag3));
}

Value member(const char* name) {
    return objects::kv_oop2(Value::text(std::string(kGatewayObject) + "." + name));
}

void set_member(const char* name, const Value& v) {
    objects::kv_oop1(Value::text(std::string(kGatewayObject) + "." + name), v);
}

// This is the same lookup as in member(); the brackets in the text, as in "CONNECT()", make it a
// method call.
Value call_method(const char* call) {
    return objects::kv_oop2(Value::text(std::string(kGatewayObject) + "." + call));
}

// The methods' own sends: to the gateway server over the exchange table.
struct ToGateway {
    // The setting lasts as long as the object, so a method creates it before its first send and
    // keeps it until it returns.
    comm::DirectSends direct{{Value::text(kGatewayServer)}};
};

void select_gateway_connection() {
    comm::kv_scc(text("DATA"), text("K"), text("P"), text("MYCON"));
}

// ---- the methods ----

void connect_method() {  // MUZSLC1, guarded
    if (!objects::kv_casmethod()) return;
    ToGateway to;
    select_gateway_connection();
    comm::kv_cconnect();
    comm::kv_csd(member("SOCKET_ADDRESS"));
    comm::kv_csd(member("SOCKET_PORT"));
    comm::kv_csv(text("CONNECT"));
}

void senddata_method() {  // MUZSLC2, guarded
    if (!objects::kv_casmethod()) return;
    ToGateway to;
    comm::kv_csd(member("DATASTR"));
    comm::kv_csv(text("SENDDATA"));
}

void sendveto_method() {  // MUZSLC7, guarded
    if (!objects::kv_casmethod()) return;
    ToGateway to;
    comm::kv_csd(member("DATASTR"));
    comm::kv_csv(text("SENDVETO"));
}

void close_method() {  // MUZSLC4
    ToGateway to;
    comm::kv_csv(text("CLOSE"));
    comm::kv_cdisconnect();
}

void listen_method() {  // MUZSLC10
    ToGateway to;
    select_gateway_connection();
    comm::kv_cconnect();
    comm::kv_csd(member("SOCKET_ADDRESS"));
    comm::kv_csd(member("SOCKET_PORT"));
    comm::kv_csv(text("BIND"));
    comm::kv_csv(text(member("MULTISEND").is_true() ? "MULTISENDON" : "MULTISENDOFF"));
    comm::kv_csv(text(member("FEEDBACK").is_true() ? "FEEDBACKON" : "FEEDBACKOFF"));
}

// The content of VETOPATH.TXT in the current directory, trimmed; false
// when there is no such file (or it cannot be read).
bool read_veto_path(std::string& path) {
    std::FILE* in = std::fopen(kVetoPathFile, "rb");
    if (!in) return false;
    std::string content;
    char buf[4096];
    std::size_t n;
    bool too_long = false;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        content.append(buf, n);
        if (content.size() > kVetoPathLimit) {
            too_long = true;
            break;
        }
    }
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (too_long) {
        core::raise_error(core::gencode::Read, kVetoPathTooLong, "Read error",
                          std::string(kVetoPathFile) + " holds more than " +
                              std::to_string(kVetoPathLimit) + " bytes; a shared path is one line",
                          "KVLIB");
        return false;
    }
    if (failed) return false;
    path = std::string(core::trim_blanks(content));
    return true;
}

void startup_method() {  // MUZSLC5
    std::string path;
    const bool found = read_veto_path(path);
    // The value "2" is set in either case; only the path depends on the file.
    core::kv_svsl(text("2"));
    // An absent file keeps the path the application set.
    if (found) core::kv_svsp(Value::text(path));
}

void new_connection_method() {  // MUZSLC8
    if (!core::call_named("KV_RTCON", {}).is_true()) return;
    core::console().line("THERE ARE CONNECTION");
    comm::kv_acccon();
}

void build_class() {  // MUZSLC9, the resistance Circuits\SYS_C1\B2\MAIN
    // The class must exist before its method and members are used below. Its data members are the
    // variables of DATA:L:S, and its methods are the slots of SYS_C1\B1, both defined earlier by
    // kv_ipcli.
    objects::kv_nclass(text(kGatewayObject), Value(), text("DATA:L:S"), text("SYS_C1\\B1"));
    call_method("STARTUP()");
    set_member("FEEDBACK", Value::logical(false));
    set_member("MULTISEND", Value::logical(false));
}

// Ties three names to one function: the resistance at the address holds the call text, the call
// text names the routine, and the registry leads from that routine to run. Calling "CONNECT()" on
// the object thus ends in connect_method.
struct Method {
    const char* function;
    const char* call_text;
    const char* address;
    void (*run)();
};
// The entry for DATAARRIVAL does nothing, but it gives the slot that the DATA_ARRIVAL veto names
// something to call.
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

void define_matter() {
    set_flags(1, 1, 1);
    matter::kv_newatom(text("DATA"));
    matter::kv_newshell(text("K"));
    matter::kv_newsubshell(text("S"));
    matter::kv_newsubshell(text("P"));
    const Value mycon[] = {text("MYCON"), Value::integer(1), Value()};
    matter::kv_newvar(mycon);
    matter::kv_newsubshell(text("D"));
    matter::kv_newsubshell(text("F"));
    matter::kv_newshell(text("L"));
    matter::kv_newsubshell(text("S"));
    for (const char* name : {"Socket_Address", "Socket_Port", "DATASTR", "Feedback", "MultiSend"}) {
        const Value var[] = {text(name), Value::integer(1), Value()};
        matter::kv_newvar(var);
    }
}

void define_code() {
    set_flags(4, 3, 2);
    core::set_server(core::server_field::StartResistance, text("CIRCUITS\\SYS_C1\\B1\\STARTUP"));
    core::kv_newcircuit(text("SYS_C1"));
    core::kv_newbranch(text("B1"));
    core::kv_bpato(Value::integer(0));
    for (const char* slot : {"CONNECT", "SENDDATA", "DATAARRIVAL", "CLOSE", "STARTUP", "SENDVETO",
                             "NEW_CONNECTION", "LISTEN"})
        core::kv_nresis(text(slot));
    // MAIN gets a branch of its own, since every slot of B1 becomes a method of the class.
    core::kv_newbranch(text("B2"));
    core::kv_bpato(Value::integer(0));
    core::kv_nresis(text("MAIN"));
}

void define_veto_and_channels() {
    set_flags(4, 3, 3);
    comm::kv_newveto(text("DATA_ARRIVAL"));
    comm::kv_vtype(text("GENERAL"));
    core::kv_newcircuit(text("SYS_C1"));
    core::kv_newbranch(text("B1"));
    core::kv_nresis(text("DATAARRIVAL"));
    comm::kv_newchannel(text("MY_INPUT_CHANNEL"));
    comm::kv_chtype(text("Input"));
    matter::kv_newatom(text("DATA"));
    matter::kv_newshell(text("K"));
    matter::kv_newsubshell(text("S"));
    comm::kv_newchannel(text("MY_OUTPUT_CHANNEL"));
    comm::kv_chtype(text("Output"));
    matter::kv_newatom(text("DATA"));
    matter::kv_newshell(text("K"));
    matter::kv_newsubshell(text("D"));
}

void define_connection() {
    set_flags(4, 3, 4);
    comm::kv_newconnection(text("MYCON"));
    comm::kv_contype(Value::integer(1));
    comm::kv_conset(text("MY_INPUT_CHANNEL"), Value::integer(1));
    comm::kv_conset(text("MY_OUTPUT_CHANNEL"), Value::integer(2));
    matter::kv_newatom(text("DATA"));
    matter::kv_newshell(text("K"));
    matter::kv_newsubshell(text("P"));
    comm::kv_conset(text("MYCON"), Value::integer(8));
    comm::kv_conserver(text(kGatewayServer));
}

// The lookup sees only the active server's classes, so each server builds its own gateway object
// once.
bool gateway_built() {
    return objects::find_class(kGatewayObject, objects::NameLookup::Exact) != 0;
}

}  // namespace

void kv_ipcli() {
    if (!core::active_server_record()) return;
    if (gateway_built()) {
        // Leaves the same flags as define_connection, so the caller finds them alike whether or
        // not the object had to be built.
        set_flags(4, 3, 4);
        return;
    }
    define_matter();
    define_code();
    define_veto_and_channels();
    define_connection();
    // All resistances are filled before MAIN is called, because build_class, which MAIN runs,
    // already calls STARTUP() through one of them. The routine names must be registered by then.
    for (const Method& m : kResistances) core::kv_newr(text(m.call_text), text(m.address));
    core::kv_callr(std::string_view("Circuits\\SYS_C1\\B2\\MAIN"));
}

// Only the first point of that name is used. Without one the members keep their values and the
// answer is false.
bool kv_ssap(const Value& server_name) {
    const std::vector<Point> points = points_named(server_name);
    if (points.empty()) return false;
    set_member("SOCKET_ADDRESS", Value::text(points.front().address));
    set_member("SOCKET_PORT", Value::text(points.front().port));
    return true;
}

void kv_l3con() {
    call_method("CONNECT()");
}

void kv_l3dis() {
    call_method("CLOSE()");
}

namespace {

// Sends through a method with the layer-3 mode flag off, and on again after.
void send_through(const char* method, const Value& payload) {
    // The destructor turns the mode on again even when the method throws. It sets true rather than
    // the former value, so this is meant for callers in layer-3 mode.
    struct ModeOff {
        ModeOff() { core::set_sysmem(slot::Layer3Mode, Value::logical(false)); }
        ~ModeOff() { core::set_sysmem(slot::Layer3Mode, Value::logical(true)); }
    } off;
    // The payload must be in place before the call, since both methods take it from DATASTR and
    // not as an argument.
    set_member("DATASTR", payload);
    call_method(method);
}

}  // namespace

void kv_l3sd(const Value& text) {
    send_through("SENDDATA()", text);
}

void kv_l3sv(const Value& veto_name) {
    send_through("SENDVETO()", veto_name);
}

// Does nothing unless layer-3 mode is on and the active server's own name has a point. The link
// flag is set only after LISTEN() has returned.
void layer3_bind() {
    if (!core::sysmem(slot::Layer3Mode).is_true()) return;
    if (!kv_ssap(core::server(core::server_field::Name))) return;
    call_method("LISTEN()");
    core::set_sysmem(slot::Layer3Link, Value::logical(true));
}

void register_gateway_routines() {
    // These names are the ones the call texts in kResistances use, so this has to run before
    // kv_ipcli calls MAIN.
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

}  // namespace kv::tcp
