// The script's TCP layer and the level-4 operations (see script_layer.hpp).
#include "kvlib/tcp/script_layer.hpp"

#include "kvlib/comm/arrival.hpp"
#include "kvlib/comm/medium.hpp"
#include "kvlib/core/console.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/tcp/subcodes.hpp"

namespace kv::tcp {

namespace {

using core::Args;
using core::Cell;
using core::Value;

// The shared wait of one pass of the script's engine.
constexpr int kPassWaitMs = 100;

// The globals, in the order start-up makes them.
enum Global {
    // These values index both kGlobalNames and cells_, so a new global needs its place here and
    // its name at the same position there.
    MySocket,
    OSocket,
    OSocketClient,
    SConsArr,
    CConsArr,
    IsListen,
    WaitConnection,
    MultiSend,
    Feedback,
    ConReqStatus,
    CliConStatus,
    GlobalCount
};
// The position is the link: SConsArr is 3, so entry 3 must be "VSL4_SCONSARR". A name left out
// would still compile and leave a null pointer in the last slot, which the constructor would then
// look up.
constexpr const char* kGlobalNames[GlobalCount] = {
    "VSL4_MYSOCKET", "VSL4_OSOCKET",      "VSL4_OSOCKETCLIENT",  "VSL4_SCONSARR",
    "VSL4_CCONSARR", "VSL4_ISLISTEN",     "VSL4_WAITCONNECTION", "VSL4_MULTISEND",
    "VSL4_FEEDBACK", "VSL4_CONREQSTATUS", "VSL4_CLICONSTATUS",
};
// Same order as the texts that connection_request() assigns: name, type, eigenvalue.
constexpr const char* kPeerNames[3] = {"T_SERVERNAME", "T_SERVERTYPE", "T_SERVEREIGENVALUE"};

// A field the record lacks gives an empty text, so a short record still yields an identity.
std::string field_text(const core::ListObj& record, int field) {
    const Value* v = record.get(static_cast<std::size_t>(field));
    return v ? core::trace_text(*v) : std::string();
}

}  // namespace

// Goes from the servers table to the record at the active server's index and then to its three
// fields; if the table, its list or the record is missing, all three texts are empty. The layer is
// given this function rather than a result, so a change of active server can be seen on the next
// call.
Identity active_identity() {
    const Cell* servers = core::table_cell(core::Table::Servers);
    if (!servers || !servers->global.is_list()) return {};
    const Value* record =
        servers->global.as_list().get(static_cast<std::size_t>(core::active_server()));
    if (!record || !record->is_list()) return {};
    const core::ListObj& r = record->as_list();
    return {field_text(r, core::server_field::Name), field_text(r, core::server_field::Type),
            field_text(r, core::server_field::Eigenvalue)};
}

namespace {

// Stands between the layer and the script. As the layer's Sink it receives arrivals and hands them
// to the script's handlers; pull() and publish() carry state from the globals to the layer and
// back. Whatever may run script code needs a publish() before it and a pull() after it.
class ScriptLayer final : public Sink {
  public:
    ScriptLayer() : layer_(*this, active_identity, [] { return &core::console(); }) {
        // The cells are looked up once and kept as pointers, in the order of the enum.
        for (int g = 0; g < GlobalCount; ++g) cells_[g] = &core::cell(kGlobalNames[g]);
        for (int p = 0; p < 3; ++p) peer_[p] = &core::cell(kPeerNames[p]);
        // Made once here because mirror() refills these two lists and never replaces them.
        lists_[0] = Value::list();
        lists_[1] = Value::list();
    }

    Layer& layer() { return layer_; }

    // Reads back what a script may have assigned.
    void pull() {
        // Until the first publish() the globals hold nothing of the layer's, and reading them
        // would overwrite its starting modes and verdict.
        if (!published_) return;
        layer_.multisend = global(MultiSend).is_true();
        layer_.feedback = global(Feedback).is_true();
        layer_.set_verdict(global(ConReqStatus).is_true());
        // The "no connection" values that publish() writes, an empty text here and false for the
        // client, both come back as handle 0.
        layer_.set_current_accepted(handle_of(global(OSocketClient)));
        layer_.set_current_client(handle_of(global(OSocket)));
    }

    // Overwrites all the globals from the layer, so an assignment by the script that was not
    // pulled first is lost.
    void publish() {
        published_ = true;
        set(MySocket,
            layer_.listening() ? Value::integer(layer_.listening()) : Value::logical(false));
        set(OSocket, layer_.current_client() ? Value::integer(layer_.current_client())
                                             : Value::logical(false));
        set(OSocketClient, layer_.current_accepted() ? Value::integer(layer_.current_accepted())
                                                     : Value::text(""));
        set(SConsArr, mirror(0, layer_.accepted()));
        set(CConsArr, mirror(1, layer_.clients()));
        set(IsListen, Value::integer(layer_.listen_state()));
        set(WaitConnection, Value::logical(layer_.waiting()));
        set(MultiSend, Value::logical(layer_.multisend));
        set(Feedback, Value::logical(layer_.feedback));
        set(ConReqStatus, Value::logical(layer_.verdict()));
        set(CliConStatus, Value::integer(layer_.client_state()));
    }

    // One engine pass, with the peer's identity lines as private variables
    // of the pass. A pass asked for from inside a handler of a pass does
    // nothing: the outer one is still reading.
    void engine() {
        if (in_pass_) return;
        in_pass_ = true;
        // The peer variables must be declared before the pass, since connection_request() assigns
        // them while it runs.
        core::PrivateScope scope;
        for (Cell* c : peer_) scope.declare(*c, Value::text(""));
        pull();
        layer_.pass(kPassWaitMs);
        publish();
        for (const std::string& f : layer_.take_failures()) (void)f;  // already on the console
        in_pass_ = false;
    }

    // The request handlers: verdict accept, then the arrival signal; they
    // decide with KV_ACCCON / KV_REFCON.
    void connection_request_handlers() {
        // Accept is set before publish() so that handlers start from it. If one assigns false to
        // VSL4_CONREQSTATUS, the closing pull() turns the layer's verdict to refuse.
        layer_.accept_connection();
        publish();
        comm::signal_arrival(comm::Medium::Tcp, comm::arrival_kind::Request);
        pull();
    }
    // Handlers get the arrival signal before the line is stored in the input channel. The pull()
    // at the end keeps what they assigned; without it the next publish() would write the old state
    // over it.
    void data_arrived(std::string_view line) {
        publish();
        comm::signal_arrival(comm::Medium::Tcp, comm::arrival_kind::Data);
        comm::store_data(comm::Medium::Tcp, Value::text(line));
        pull();
    }
    // Same frame as data_arrived(), with the name delivered as a veto after the signal.
    void veto_arrived(std::string_view name) {
        publish();
        comm::signal_arrival(comm::Medium::Tcp, comm::arrival_kind::Veto);
        comm::deliver_veto(comm::Medium::Tcp, Value::text(name));
        pull();
    }

    // The identity is assigned first, so the request handlers can already read who is asking.
    void connection_request(const Identity& peer) override {
        const std::string* lines[] = {&peer.name, &peer.type, &peer.eigenvalue};
        for (int p = 0; p < 3; ++p) core::assign(*peer_[p], Value::text(*lines[p]));
        connection_request_handlers();
    }
    void data(std::string_view line) override { data_arrived(line); }
    void veto(std::string_view name) override { veto_arrived(name); }

  private:
    const Value& global(Global g) { return cells_[g]->global; }
    void set(Global g, Value v) { core::set_global(*cells_[g], std::move(v)); }

    // A number that is the handle of one of the layer's connections.
    Handle handle_of(const Value& v) const {
        // Zero stands for no connection. 7 gives 7, while -3 or a value that is no whole number
        // gives 0.
        std::int64_t n = 0;
        return v.whole_number(n) && n > 0 ? n : 0;
    }

    // The list a global shows, the same list from one publish to the next
    // (a script holding it sees it change, as it would the layer's own).
    Value mirror(int which, const std::vector<Handle>& handles) {
        core::ListObj& l = lists_[which].as_list();
        // Sizes are compared first, which keeps items[i] in range below. With {3, 4} shown and
        // handles {3, 5}, the second item differs and the list is rebuilt; a script's own edit of
        // the list is undone the same way at the next publish().
        bool same = l.size() == handles.size();
        for (std::size_t i = 0; same && i < handles.size(); ++i) {
            std::int64_t n = 0;
            same = l.items[i].whole_number(n) && n == handles[i];
        }
        if (!same) {
            // Emptied and refilled in place: a new list would leave a script holding the old one
            // with stale handles.
            l.items.clear();
            for (Handle h : handles) l.append(Value::integer(h));
        }
        return lists_[which];
    }

    Layer layer_;
    Cell* cells_[GlobalCount] = {};
    Cell* peer_[3] = {};
    Value lists_[2];
    // Set by the first publish() and never cleared; pull() does nothing before that.
    bool published_ = false;
    bool in_pass_ = false;
};

// Not deleted at exit, because the cleanup and the KV_ON step registered in script() both go
// through it.
ScriptLayer* g_script = nullptr;

// The first call makes the instance and registers its cleanup and KV_ON step, so each is
// registered once.
ScriptLayer& script() {
    if (!g_script) {
        g_script = new ScriptLayer();
        // The accept thread must be joined and the sockets closed however the
        // program ends, and a new KV_ON lets go of everything the layer held.
        core::add_cleanup("close the TCP layer's sockets and join its accept thread",
                          [] { g_script->layer().stop(); });
        core::add_kv_on_step([] {
            g_script->layer().stop();
            // Written out without a pull(), so the globals show the stopped layer and handles
            // assigned before KV_ON do not return to it.
            g_script->publish();
        });
    }
    return *g_script;
}

// Runs an operation between reading the globals back and writing them out.
template <class F>
Value op(F&& f) {
    // The operation sees the script's latest assignments, and its own changes win over them
    // because it runs after the pull(). The result is an empty Value.
    ScriptLayer& s = script();
    s.pull();
    f(s.layer());
    s.publish();
    return Value();
}

void raise_bind_failure(const std::string& why) {
    core::raise_error(core::gencode::Open, subcode::BindFailed, "Cannot listen: " + why,
                      "KV_VSL4BIND", "KVLIB");
}

}  // namespace

// Gives the bare layer: a caller that changes it directly gets no pull() or publish() around the
// change.
Layer& script_layer() {
    return script().layer();
}

void begin_connect_group() {
    op([](Layer& l) { l.new_connect_group(); });
}

// The payload becomes text once, before the operation, so each peer is sent the same bytes.
void send_to_peers(bool veto, const Value& payload) {
    const std::string text = core::trace_text(payload);
    op([&](Layer& l) { veto ? l.send_veto_to_peers(text) : l.send_data_to_peers(text); });
}

void register_tcp_routines() {
    using core::arg;
    core::register_routine("KV_VSL4STARTUP",
                           [](Args) { return op([](Layer& l) { l.start_up(); }); });
    core::register_routine("KV_VSL4BIND", [](Args a) {
        // The failure is carried out of op() and raised only afterwards, so the globals are
        // already written out when the script sees the error.
        std::optional<std::string> failed;
        Value r = op([&](Layer& l) { failed = l.bind(core::trace_text(arg(a, 0))); });
        if (failed) raise_bind_failure(*failed);
        return r;
    });
    core::register_routine("KV_VSL4CONNECT", [](Args a) {
        return op([&](Layer& l) {
            // Start and settle share one operation, so the globals are written once, after both.
            l.settle(l.connect_start(core::trace_text(arg(a, 0)), core::trace_text(arg(a, 1))));
        });
    });
    core::register_routine("KV_VSL4SENDDATA", [](Args a) {
        return op([&](Layer& l) { l.send_data(core::trace_text(arg(a, 0))); });
    });
    core::register_routine("KV_VSL4SENDVETO", [](Args a) {
        return op([&](Layer& l) { l.send_veto(core::trace_text(arg(a, 0))); });
    });
    // Not wrapped in op(): engine() does its own pull and publish, and a nested call must return
    // before touching either.
    core::register_routine("KV_VSL4ENGINE", [](Args) {
        script().engine();
        return Value();
    });
    // The accept thread's body is the layer's own; from a script it does
    // nothing (it would block the engine's thread in accept).
    core::register_routine("KV_VSL4ACCEPT", [](Args) { return Value(); });
    // Runs the handlers outside a pass, without assigning the peer variables. It returns true
    // whatever they decide; the decision is in VSL4_CONREQSTATUS.
    core::register_routine("KV_VSL4CONNECTIONREQUEST", [](Args) {
        ScriptLayer& s = script();
        s.pull();
        s.connection_request_handlers();
        s.publish();
        return Value::logical(true);
    });
    core::register_routine("KV_VSL4ACCEPTCONNECTION",
                           [](Args) { return op([](Layer& l) { l.accept_connection(); }); });
    core::register_routine("KV_VSL4REFUSECONNECTION",
                           [](Args) { return op([](Layer& l) { l.refuse_connection(); }); });
    // Takes the path of a line from a connection, after showing it on the console. The last
    // publish() is needed because data_arrived() ends with a pull().
    core::register_routine("KV_VSL4DATACOME", [](Args a) {
        const std::string line = core::trace_text(arg(a, 0));
        core::console().line("Data : " + line);
        ScriptLayer& s = script();
        s.pull();
        s.data_arrived(line);
        s.publish();
        return Value();
    });
    core::register_routine("KV_VSL4VETOCOME", [](Args a) {
        const std::string name = core::trace_text(arg(a, 0));
        core::console().line("Veto : " + name);
        ScriptLayer& s = script();
        s.pull();
        s.veto_arrived(name);
        s.publish();
        return Value();
    });
    // Same effect as the script assigning true to VSL4_MULTISEND, except that the layer changes at
    // once instead of at the next pull().
    core::register_routine("KV_VSL4VSL4_MULTISENDON",
                           [](Args) { return op([](Layer& l) { l.multisend = true; }); });
    core::register_routine("KV_VSL4VSL4_MULTISENDOFF",
                           [](Args) { return op([](Layer& l) { l.multisend = false; }); });
    core::register_routine("KV_VSL4VSL4_FEEDBACKON",
                           [](Args) { return op([](Layer& l) { l.feedback = true; }); });
    core::register_routine("KV_VSL4VSL4_FEEDBACKOFF",
                           [](Args) { return op([](Layer& l) { l.feedback = false; }); });
    core::register_routine("KV_VSL4CLIENTCLOSE",
                           [](Args) { return op([](Layer& l) { l.client_close(); }); });
}

}  // namespace kv::tcp
