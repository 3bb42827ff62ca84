// The gateway server "TCPIP" (see gateway_server.hpp).
//
// Records are read from the gateway's own position without a lock: a record
// is in the table once the header's count says so. What the pass writes
// (the answers to requests, the marks of handled records, the records for
// the clients) is written after the reading, under one table lock per pass,
// so that a burst of lines costs one lock and not one a line.
//
// Text that arrived, from the table or over TCP, is only compared with the
// words of a fixed table and passed on as a value: it is never evaluated
// and never joined into a call text.
//
// The records themselves (fields, kinds, answers, the addressee match) are
// kvlib/comm/exchange_record.hpp's, the same the clients' exchange uses.
#include "tools/tcpip/gateway_server.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "kvlib/comm/exchange_record.hpp"
#include "kvlib/core/console.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/core/value.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "kvlib/tcp/wire.hpp"

namespace kv::tcpip {

namespace {

using comm::exchange::Kind;
using comm::exchange::Record;

void say(std::string_view line) {
    core::console().line(line);
}

std::string trimmed(std::string_view s) {
    return std::string(core::trim_blanks(s));
}

// A port is a whole number from 1 to 65535, blanks around it allowed.
bool port_number(std::string_view text) {
    const std::string t = trimmed(text);
    if (t.empty() || t.size() > 5) return false;
    if (!std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
        return false;
    const int n = std::stoi(t);
    return n >= 1 && n <= 65535;
}

// What a command word does with its data items; a failure as a text.
using Call = std::function<std::optional<std::string>(tcp::Layer&, std::span<const std::string>)>;
struct CommandWord {
    std::string_view name;
    int items;
    Call call;
    int port_item;  // the item that must be a port, or -1
};

std::optional<std::string> none() {
    return std::nullopt;
}

// The mode words: one of the instance's two modes on or off.
Call switch_mode(bool tcp::Layer::*mode, bool on) {
    return [mode, on](tcp::Layer& l, std::span<const std::string>) {
        l.*mode = on;
        return none();
    };
}

// Every command word a client may send, with its data items and the call of
// the TCP layer it makes.
const std::vector<CommandWord>& command_words() {
    static const std::vector<CommandWord> words = {
        {"CONNECT", 2,
         [](tcp::Layer& l, std::span<const std::string> v) {
             l.new_connect_group();
             l.connect_start(trimmed(v[0]), trimmed(v[1]));
             return none();
         },
         1},
        {"BIND", 2,
         [](tcp::Layer& l, std::span<const std::string> v) { return l.bind(trimmed(v[1])); }, 1},
        {"SENDDATA", 1,
         [](tcp::Layer& l, std::span<const std::string> v) {
             l.send_data(v[0]);
             return none();
         },
         -1},
        {"SENDVETO", 1,
         [](tcp::Layer& l, std::span<const std::string> v) {
             l.send_veto(v[0]);
             return none();
         },
         -1},
        {"MULTISENDON", 0, switch_mode(&tcp::Layer::multisend, true), -1},
        {"MULTISENDOFF", 0, switch_mode(&tcp::Layer::multisend, false), -1},
        {"FEEDBACKON", 0, switch_mode(&tcp::Layer::feedback, true), -1},
        {"FEEDBACKOFF", 0, switch_mode(&tcp::Layer::feedback, false), -1},
        {"CLOSE", 0,
         [](tcp::Layer& l, std::span<const std::string>) {
             l.client_close();
             return none();
         },
         -1},
    };
    return words;
}

}  // namespace

// A write that waits for the pass's one table lock: a handled record marked
// deleted, a request record answered, or a record appended for a client.
struct GatewayServer::Out {
    enum class Action { MarkHandled, AcceptRequest, Append };
    Action action = Action::Append;
    std::int64_t record = 0;  // the record to mark or answer
    Record appended;          // the record to append

    static Out mark_handled(std::int64_t record) { return on_record(Action::MarkHandled, record); }
    static Out accept_request(std::int64_t record) {
        return on_record(Action::AcceptRequest, record);
    }
    // A TCP peer's handshake at the client's port: a request from the peer
    // to the client.
    static Out request_for(const std::string& client, const tcp::Identity& peer) {
        return append(Record::request(peer.name, peer.type, peer.eigenvalue, client));
    }
    // A line that arrived for the client over TCP: a veto or data record on
    // the client's connection, sent by the gateway.
    static Out line_for(Kind kind, const std::string& client, std::int64_t connection,
                        std::string_view text) {
        return append(Record::on_connection(kind, std::string(kServerName), client,
                                            std::string(text), connection));
    }

  private:
    static Out on_record(Action action, std::int64_t record) {
        Out o;
        o.action = action;
        o.record = record;
        return o;
    }
    static Out append(Record r) {
        Out o;
        o.appended = std::move(r);
        return o;
    }
};

class GatewayServer::Sink : public tcp::Sink {
  public:
    Sink(GatewayServer& g, Client& c) : g_(g), c_(c) {}
    void connection_request(const tcp::Identity& peer) override { g_.tell_request(c_, peer); }
    void data(std::string_view line) override { g_.reply(c_, Kind::Data, line); }
    void veto(std::string_view name) override { g_.reply(c_, Kind::Veto, name); }

  private:
    GatewayServer& g_;
    Client& c_;
};

// A client: its request's number, its identity (blank padding trimmed),
// the data items since its last command word, and its TCP instance.
//
// Command words are carried out in the order they arrive; while the
// client's connect has not been answered, its later words wait here (the
// connect does not block, so the other clients go on meanwhile).
struct GatewayServer::Client {
    std::int64_t number = 0;
    tcp::Identity id;
    std::vector<std::string> items;
    struct Pending {
        std::string word;
        std::vector<std::string> items;
    };
    std::deque<Pending> pending;
    std::string connecting;  // "address:port" of a connect not yet reported
    std::unique_ptr<Sink> sink;
    std::unique_ptr<tcp::Layer> layer;
};

std::unique_ptr<GatewayServer> GatewayServer::open(const std::string& dir, bool trace) {
    std::unique_ptr<GatewayServer> g(new GatewayServer());
    g->trace_ = trace;
    g->path_ =
        (dir.empty() ? std::string(".") : dir) + "/" + std::string(comm::exchange::kTableFile);
    if (!dbf::Table::create(g->path_, dbf::exchange_layout())) return nullptr;
    g->exchange_ = dbf::Table::open(g->path_, dbf::exchange_layout());
    if (!g->exchange_) return nullptr;
    // Records written before the gateway started are not examined.
    g->seen_ = g->exchange_->record_count();
    // Every write to the directory's files ends the wait; a pass that finds
    // nothing new costs one header read.
    g->notify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (g->notify_fd_ < 0 ||
        inotify_add_watch(g->notify_fd_, g->path_.c_str(), IN_MODIFY | IN_ATTRIB) < 0) {
        say(" TCPIP : cannot watch " + g->path_ + ": " + std::strerror(errno));
        return nullptr;
    }
    say("TCPIP gateway on " + g->path_);
    return g;
}

GatewayServer::~GatewayServer() {
    stop();
}

void GatewayServer::stop() {
    for (auto& [n, c] : clients_) c->layer->stop();
    clients_.clear();
    exchange_.reset();
    if (notify_fd_ >= 0) ::close(notify_fd_);
    notify_fd_ = -1;
}

bool GatewayServer::handle_waiting_records() {
    if (!exchange_) return false;
    const std::int64_t count = exchange_->record_count();
    if (count < seen_) seen_ = count;  // the table was packed below the position
    bool any = false;
    while (seen_ < count) {
        ++seen_;
        Record r;
        if (!comm::exchange::read_record(*exchange_, seen_, r)) break;
        handle(r);
        any = true;
    }
    return any;
}

void GatewayServer::handle(const Record& r) {
    if (!comm::exchange::addressed_to(r, kServerName)) return;
    if (r.kind == Kind::Request) return request(r);
    const auto it = clients_.find(r.connection());
    if (it == clients_.end()) return;  // not a connection of this gateway
    Client& c = *it->second;
    out_.push_back(Out::mark_handled(r.number));
    switch (r.kind) {
        case Kind::Data: c.items.push_back(trimmed(r.r3)); break;
        case Kind::Veto: command(c, trimmed(r.r3)); break;
        case Kind::Close:
            c.layer->stop();
            say(" TCPIP : client " + c.id.name + " (" + std::to_string(c.number) + ") closed");
            clients_.erase(it);
            break;
        case Kind::Request:
        case Kind::Unknown: break;
    }
}

void GatewayServer::request(const Record& r) {
    auto c = std::make_unique<Client>();
    c->number = r.number;
    c->id = tcp::Identity{trimmed(r.r1), trimmed(r.r2), trimmed(r.r3)};
    c->sink = std::make_unique<Sink>(*this, *c);
    Client* self = c.get();
    const bool trace = trace_;
    c->layer = std::make_unique<tcp::Layer>(
        *c->sink, [self] { return self->id; },
        [trace]() -> core::Console* { return trace ? &core::console() : nullptr; });
    say(" TCPIP : client " + c->id.name + " (" + std::to_string(c->number) + ")");
    out_.push_back(Out::accept_request(r.number));
    clients_[r.number] = std::move(c);
}

void GatewayServer::command(Client& c, std::string_view word) {
    std::vector<std::string> items;
    items.swap(c.items);
    c.pending.push_back(Client::Pending{std::string(word), std::move(items)});
    run_commands(c);
}

void GatewayServer::run_commands(Client& c) {
    if (!c.connecting.empty() && c.layer->client_state() != tcp::Connecting) {
        if (c.layer->client_state() != tcp::Connected)
            say(" TCPIP : client " + c.id.name + " (" + std::to_string(c.number) +
                "): no connection to " + c.connecting);
        c.connecting.clear();
    }
    while (!c.pending.empty() && c.layer->client_state() != tcp::Connecting) {
        const Client::Pending p = std::move(c.pending.front());
        c.pending.pop_front();
        carry_out(c, p.word, p.items);
    }
}

void GatewayServer::carry_out(Client& c, const std::string& word,
                              const std::vector<std::string>& items) {
    const std::string who =
        " TCPIP : client " + c.id.name + " (" + std::to_string(c.number) + "): ";
    const std::string w = core::upper_ascii(word);
    const auto& words = command_words();
    const auto e =
        std::find_if(words.begin(), words.end(), [&](const CommandWord& x) { return x.name == w; });
    if (e == words.end()) {
        say(who + "unknown command word \"" + std::string(word) + "\"");
        return;
    }
    if (static_cast<int>(items.size()) != e->items) {
        say(who + w + " takes " + std::to_string(e->items) + " data item" +
            (e->items == 1 ? "" : "s") + ", not " + std::to_string(items.size()));
        return;
    }
    if (e->port_item >= 0 && !port_number(items[static_cast<std::size_t>(e->port_item)])) {
        say(who + w + ": port \"" + items[static_cast<std::size_t>(e->port_item)] +
            "\" is not a number from 1 to 65535");
        return;
    }
    if (const auto failure = e->call(*c.layer, items)) say(who + w + ": " + *failure);
    if (w == "CONNECT") {
        c.connecting = trimmed(items[0]) + ":" + trimmed(items[1]);
        run_commands(c);  // a connect that failed at once is reported now
    }
}

void GatewayServer::reply(const Client& c, Kind kind, std::string_view text) {
    out_.push_back(Out::line_for(kind, c.id.name, c.number, text));
}

// A TCP peer's handshake at a client's port: the instance answers it in
// this pass (its verdict is "accept"), and the client gets a request record
// with the peer's name, type and eigenvalue.
void GatewayServer::tell_request(const Client& c, const tcp::Identity& peer) {
    say(" TCPIP : " + peer.name + " connected to the port of " + c.id.name);
    out_.push_back(Out::request_for(c.id.name, peer));
}

void GatewayServer::write_out() {
    if (out_.empty() || !exchange_) return;
    if (!exchange_->lock_table()) {
        say("Lock Process Failed");
        out_.clear();
        return;
    }
    for (const Out& o : out_) {
        switch (o.action) {
            case Out::Action::MarkHandled:
                if (exchange_->go_to(o.record)) exchange_->mark_deleted();
                break;
            case Out::Action::AcceptRequest:
                if (exchange_->go_to(o.record))
                    exchange_->assign(comm::exchange::field::R5, comm::exchange::kTrue);
                break;
            case Out::Action::Append: comm::exchange::append_record(*exchange_, o.appended); break;
        }
    }
    exchange_->unlock();
    out_.clear();
}

void GatewayServer::pass(std::span<pollfd> also) {
    const bool records = handle_waiting_records();
    write_out();
    std::vector<tcp::Layer*> layers;
    layers.reserve(clients_.size());
    for (auto& [n, c] : clients_) layers.push_back(c->layer.get());
    std::vector<pollfd> fds;
    fds.push_back(pollfd{notify_fd_, POLLIN, 0});
    fds.insert(fds.end(), also.begin(), also.end());
    // More records may already wait behind the ones handled: no wait then.
    const bool more = exchange_ && exchange_->records_after(seen_);
    tcp::Layer::pass_all(layers, records || more ? 0 : kPassWaitMs, fds);
    for (std::size_t i = 0; i < also.size(); ++i) also[i].revents = fds[i + 1].revents;
    if (fds[0].revents & POLLIN) {
        char buf[4096];
        while (::read(notify_fd_, buf, sizeof buf) > 0) {
        }
    }
    for (auto& [n, c] : clients_) {
        const std::vector<std::string> failures = c->layer->take_failures();
        if (!trace_)
            for (const std::string& f : failures) say(" Accept Failed : " + f);
        run_commands(*c);
    }
    // What the instances received in this pass goes out now, not a wait later.
    write_out();
}

}  // namespace kv::tcpip
