// The gateway server "TCPIP" (see gateway_server.hpp).
//
// Records are read from the gateway's own position without a lock: a record
// is in the table once the header's count says so. What the pass writes
// (the answers to requests, the marks of handled records, the records for
// the clients) is written after the reading, under one table lock per pass,
// so that a burst of lines costs one lock and not one a line. A lock that is
// refused keeps every write waiting, in order, for the next pass.
//
// The late words of a lost connection: a client that reacts to
// CONNECTION_LOST by connecting again appends its new request in its
// handler, before it marks the notice read. So once the notice is seen read,
// reading the table to its end reaches that request, and every word written
// on the old connection before it is one the client wrote before it heard:
// those are not answered again. Words after it, or from a client that did
// not connect again, get one more notice.
//
// Text that arrived, from the table or over TCP, is only compared with the
// words of a fixed table and passed on as a value: it is never evaluated
// and never joined into a call text.
//
// The records themselves (fields, kinds, answers, the addressee match) are
// kvlib/comm/exchange_record.hpp's, the same the clients' exchange uses.
#include "tools/tcpip/gateway_server.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

#include "kvlib/comm/exchange_record.hpp"
#include "kvlib/core/console.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/core/value.hpp"
#include "kvlib/dbf/dbf.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "kvlib/tcp/sockets.hpp"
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
// An appended record names the client it is for (its connection number),
// so that nothing is written for a client that has been let go meanwhile.
struct GatewayServer::Out {
    enum class Action { MarkHandled, AcceptRequest, Append };
    Action action = Action::Append;
    std::int64_t record = 0;  // the record to mark or answer
    Record appended;          // the record to append
    std::int64_t client = 0;  // the connection it is written for
    bool counted = false;     // a record the client reads and marks: counted as unread
    bool notice = false;      // a CONNECTION_LOST notice

    static Out mark_handled(std::int64_t record) { return on_record(Action::MarkHandled, record); }
    static Out accept_request(std::int64_t record) {
        return on_record(Action::AcceptRequest, record);
    }
    // A TCP peer's handshake at the client's port: a request from the peer
    // to the client.
    static Out request_for(const std::string& client, std::int64_t connection,
                           const tcp::Identity& peer) {
        Out o = append(Record::request(peer.name, peer.type, peer.eigenvalue, client));
        o.client = connection;
        return o;
    }
    // A line that arrived for the client over TCP: a veto or data record on
    // the client's connection, sent by the gateway.
    static Out line_for(Kind kind, const std::string& client, std::int64_t connection,
                        std::string_view text) {
        Out o = append(Record::on_connection(kind, std::string(kServerName), client,
                                             std::string(text), connection));
        o.client = connection;
        o.counted = true;
        return o;
    }
    // The client's connection is gone.
    static Out notice_for(const std::string& client, std::int64_t connection) {
        Out o = line_for(Kind::Veto, client, connection, kConnectionLost);
        o.notice = true;
        return o;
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
// the data items since its last command word (with their records), and its
// TCP instance.
//
// Command words are carried out in the order they arrive; while the
// client's connect has not been answered, its later words wait here (the
// connect does not block, so the other clients go on meanwhile). A word's
// records are marked handled once it has been carried out.
struct GatewayServer::Client {
    std::int64_t number = 0;
    tcp::Identity id;
    std::vector<std::string> items;
    std::vector<std::int64_t> item_records;
    struct Pending {
        std::string word;
        std::vector<std::string> items;
        std::vector<std::int64_t> records;  // the items' and the word's
    };
    std::deque<Pending> pending;
    std::string connecting;                // "address:port" of a connect not yet answered
    std::string peer;                      // "address:port" of the answered connect
    bool connected = false;                // its connect was answered: losing it is news
    bool lost = false;                     // the connection is gone, and the client told
    std::int64_t notice = 0;               // the record of the last notice written
    bool notice_waiting = false;           // a notice not yet written
    std::vector<std::int64_t> late_words;  // words on the lost connection
    std::deque<std::int64_t> unread;       // records written for it, oldest first
    Clock::time_point stuck_since{};       // at the unread bound, reading none
    std::unique_ptr<Sink> sink;
    std::unique_ptr<tcp::Layer> layer;
};

std::string GatewayServer::who(const Client& c) {
    return " TCPIP : client " + c.id.name + " (" + std::to_string(c.number) + ")";
}

namespace {

// The KV1.DBF entry of a gateway that serves the directory now, or 0.
std::int64_t running_gateway(const std::string& registry) {
    struct stat st {};
    if (::stat(registry.c_str(), &st) != 0) return 0;
    const std::unique_ptr<dbf::Table> t = dbf::Table::open(registry, dbf::registry_layout());
    if (!t) return 0;
    for (std::int64_t n = t->record_count(); n >= 1; --n)
        if (t->go_to(n) && core::equal_nocase(trimmed(t->read("KV_F1")), kServerName) &&
            t->holder_alive(n))
            return n;
    return 0;
}

}  // namespace

std::unique_ptr<GatewayServer> GatewayServer::open(const std::string& dir, bool trace) {
    std::unique_ptr<GatewayServer> g(new GatewayServer());
    g->trace_ = trace;
    const std::string shared = dir.empty() ? std::string(".") : dir;
    // A second gateway would take the first one's connections for an
    // earlier gateway's and tell their clients they are gone.
    if (const std::int64_t other = running_gateway(shared + "/KV1.DBF")) {
        say(" TCPIP : another gateway serves " + shared + " (entry " + std::to_string(other) +
            " of KV1.DBF); this one does not start");
        return nullptr;
    }
    g->path_ = shared + "/" + std::string(comm::exchange::kTableFile);
    if (!dbf::Table::create(g->path_, dbf::exchange_layout())) return nullptr;
    g->exchange_ = dbf::Table::open(g->path_, dbf::exchange_layout());
    if (!g->exchange_) return nullptr;
    // The first pass examines every record from the first (see finish_start).
    g->seen_ = 0;
    // Every write to the directory's files ends the wait; a pass that finds
    // nothing new costs one header read.
    g->notify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (g->notify_fd_ < 0 || !g->watch_table()) {
        say(" TCPIP : cannot watch " + g->path_ + ": " + std::strerror(errno));
        return nullptr;
    }
    if (!g->register_alive(shared))
        say(" TCPIP : cannot enter the gateway in " + shared + "/KV1.DBF; clients will not see it");
    say("TCPIP gateway on " + g->path_);
    return g;
}

// The gateway's own entry in KV1.DBF, marked alive for as long as it runs.
bool GatewayServer::register_alive(const std::string& dir) {
    const std::string registry = dir + "/" + std::string(dbf::kRegistryFile);
    if (!dbf::Table::create(registry, dbf::registry_layout())) return false;
    const std::unique_ptr<dbf::Table> t = dbf::Table::open(registry, dbf::registry_layout());
    if (!t || !t->lock_table() || !t->append_blank()) return false;
    t->assign("KV_F1", kServerName);
    t->assign("KV_F2", "Gateway");
    t->assign("KV_F3", std::to_string(::getpid()));
    t->write_changes();
    const std::int64_t record = t->record_number();
    t->unlock();
    return dbf::mark_alive(registry, record);
}

GatewayServer::~GatewayServer() {
    stop();
}

bool GatewayServer::watch_table() {
    if (watch_ >= 0) inotify_rm_watch(notify_fd_, watch_);
    watch_ = inotify_add_watch(notify_fd_, path_.c_str(), IN_MODIFY | IN_ATTRIB);
    return watch_ >= 0;
}

// A table packed into a new file renamed into place, or removed and made
// anew, is another file: the gateway opens it (making it when it is
// missing, as at the start) and watches it instead. Its position follows
// the count down, as after a pack in place.
void GatewayServer::follow_the_file() {
    if (exchange_->path_names_this_file()) return;
    exchange_.reset();
    if (!dbf::Table::create(path_, dbf::exchange_layout())) return;
    exchange_ = dbf::Table::open(path_, dbf::exchange_layout());
    if (!exchange_) return;
    if (!watch_table()) say(" TCPIP : cannot watch " + path_ + ": " + std::strerror(errno));
    notified_ = true;  // whatever the old watch missed
}

void GatewayServer::stop() {
    for (auto& [n, c] : clients_)
        if (c->layer) c->layer->stop();
    clients_.clear();
    exchange_.reset();
    if (notify_fd_ >= 0) ::close(notify_fd_);
    notify_fd_ = -1;
}

bool GatewayServer::handle_waiting_records() {
    if (!exchange_) return false;
    follow_the_file();
    if (!exchange_) return false;
    // The header once a pass: the records up to its count are read without it.
    const std::int64_t count = exchange_->record_count();
    if (count < seen_) seen_ = count;  // the table was packed below the position
    bool any = false;
    while (seen_ < count) {
        ++seen_;
        Record r;
        if (!comm::exchange::read_counted_record(*exchange_, seen_, count, r)) break;
        handle(r);
        any = true;
    }
    if (starting_) finish_start();
    return any;
}

void GatewayServer::handle(const Record& r) {
    // A record marked deleted was handled, by this gateway or an earlier one.
    if (r.deleted || !comm::exchange::addressed_to(r, kServerName)) return;
    if (r.kind == Kind::Request) {
        std::int64_t& newest = newest_request_[core::upper_ascii(trimmed(r.r1))];
        newest = std::max(newest, r.number);
        if (starting_ && core::upper_ascii(trimmed(r.r5)) == comm::exchange::kTrue)
            return earlier_connection(r);
        if (starting_ && !exchange_->holder_alive(r.number)) {
            say(" TCPIP : client " + trimmed(r.r1) + " (" + std::to_string(r.number) +
                ") has ended before it was served");
            out_.push_back(Out::mark_handled(r.number));
            return;
        }
        return request(r);
    }
    const auto it = clients_.find(r.connection());
    if (it == clients_.end()) return;  // not a connection of this gateway
    Client& c = *it->second;
    if (c.lost) return handle_on_lost(c, r);
    switch (r.kind) {
        case Kind::Data:
            c.items.push_back(trimmed(r.r3));
            c.item_records.push_back(r.number);
            break;
        case Kind::Veto: command(c, r); break;
        case Kind::Close:
            // The close record and the connection's request: the connection
            // is over. Words still waiting for a connect were not carried
            // out and stay unmarked.
            out_.push_back(Out::mark_handled(r.number));
            out_.push_back(Out::mark_handled(c.number));
            if (c.layer) c.layer->stop();
            say(who(c) + " closed");
            clients_.erase(it);
            break;
        case Kind::Request:
        case Kind::Unknown: break;
    }
}

// A record on a connection that is gone: a close ends it; a command word
// waits to be answered (answer_late_words); data items go with their word.
void GatewayServer::handle_on_lost(Client& c, const Record& r) {
    if (r.kind == Kind::Close) {
        out_.push_back(Out::mark_handled(r.number));
        say(who(c) + " closed");
        clients_.erase(c.number);
    } else if (r.kind == Kind::Veto) {
        c.late_words.push_back(r.number);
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
    say(who(*c));
    out_.push_back(Out::accept_request(r.number));
    clients_[r.number] = std::move(c);
}

// A request an earlier gateway accepted: its TCP connection went with that
// gateway. Decided once the whole table has been read (finish_start).
void GatewayServer::earlier_connection(const Record& r) {
    auto c = std::make_unique<Client>();
    c->number = r.number;
    c->id = tcp::Identity{trimmed(r.r1), trimmed(r.r2), trimmed(r.r3)};
    c->lost = true;
    clients_[r.number] = std::move(c);
}

// The end of the first reading: every connection of an earlier gateway is
// over; a client that still runs is told so, one that has ended is let go.
void GatewayServer::finish_start() {
    starting_ = false;
    std::vector<std::int64_t> ended;
    for (auto& [n, c] : clients_) {
        if (!c->lost) continue;
        c->late_words.clear();  // the notice below answers them
        out_.push_back(Out::mark_handled(n));
        if (!exchange_->holder_alive(n)) {
            say(who(*c) + " has ended with the earlier gateway");
            ended.push_back(n);
            continue;
        }
        say(who(*c) + ": its connection went with an earlier gateway; told " +
            std::string(kConnectionLost));
        tell_lost(*c);
    }
    for (const std::int64_t n : ended) clients_.erase(n);
}

void GatewayServer::command(Client& c, const Record& r) {
    Client::Pending p;
    p.word = trimmed(r.r3);
    p.items.swap(c.items);
    p.records.swap(c.item_records);
    p.records.push_back(r.number);
    c.pending.push_back(std::move(p));
    run_commands(c);
}

void GatewayServer::run_commands(Client& c) {
    while (!c.lost) {
        if (!c.connecting.empty()) {
            if (c.layer->client_state() == tcp::Connecting) return;
            const std::string target = std::exchange(c.connecting, std::string());
            if (c.layer->client_state() != tcp::Connected)
                return lose(c, "no connection to " + target);
            c.connected = true;
            c.peer = target;
        }
        if (c.pending.empty()) return;
        Client::Pending p = std::move(c.pending.front());
        c.pending.pop_front();
        // A word whose connection turned out gone was not carried: its
        // records stay unmarked, answered by the notice.
        if (!carry_out(c, p.word, p.items)) return;
        for (const std::int64_t record : p.records) out_.push_back(Out::mark_handled(record));
    }
}

bool GatewayServer::carry_out(Client& c, const std::string& word,
                              const std::vector<std::string>& items) {
    const std::string prefix = who(c) + ": ";
    const std::string w = core::upper_ascii(word);
    const auto& words = command_words();
    const auto e =
        std::find_if(words.begin(), words.end(), [&](const CommandWord& x) { return x.name == w; });
    if (e == words.end()) {
        say(prefix + "unknown command word \"" + std::string(word) + "\"");
        return true;
    }
    if (static_cast<int>(items.size()) != e->items) {
        say(prefix + w + " takes " + std::to_string(e->items) + " data item" +
            (e->items == 1 ? "" : "s") + ", not " + std::to_string(items.size()));
        return true;
    }
    // The port is read as the TCP layer reads it, so that what passes here
    // is what the instance can use.
    if (e->port_item >= 0 && tcp::port_number(items[static_cast<std::size_t>(e->port_item)]) == 0) {
        say(prefix + w + ": port \"" + items[static_cast<std::size_t>(e->port_item)] +
            "\" is not a number from 1 to 65535");
        return true;
    }
    if (const auto failure = e->call(*c.layer, items)) say(prefix + w + ": " + *failure);
    if (w == "CONNECT") {
        c.connecting = trimmed(items[0]) + ":" + trimmed(items[1]);
        c.connected = false;
    } else if (w == "CLOSE") {
        c.connected = false;  // the client's own close: no news
    } else if (c.connected && !c.layer->is_open(c.layer->current_client())) {
        lose(c, "connection to " + c.peer + " lost");
        return false;
    }
    return true;
}

// A connection that was answered and is no longer open: the peer closed
// it, or a send or a time-out ended it.
void GatewayServer::check_connection(Client& c) {
    if (c.lost || !c.connected || !c.connecting.empty()) return;
    const tcp::Handle h = c.layer->current_client();
    if (c.layer->is_open(h)) return;
    const int code = c.layer->error_code(h);
    lose(c, "connection to " + c.peer + " lost (" +
                (code ? std::string(std::strerror(code)) : std::string("closed by the peer")) +
                ")");
}

void GatewayServer::lose(Client& c, const std::string& why) {
    say(who(c) + ": " + why + "; told " + std::string(kConnectionLost));
    c.lost = true;
    c.connected = false;
    c.pending.clear();
    c.items.clear();
    c.item_records.clear();
    c.layer->stop();
    out_.push_back(Out::mark_handled(c.number));  // the connection is over
    tell_lost(c);
}

void GatewayServer::tell_lost(Client& c) {
    out_.push_back(Out::notice_for(c.id.name, c.number));
    c.notice_waiting = true;
}

// `read_notices`: the lost clients whose last notice was seen read before
// this pass read the table (see the top of this file).
void GatewayServer::answer_late_words(const std::vector<std::int64_t>& read_notices) {
    for (const std::int64_t n : read_notices) {
        const auto it = clients_.find(n);
        if (it == clients_.end()) continue;
        Client& c = *it->second;
        const std::int64_t newest = newest_request_[core::upper_ascii(c.id.name)];
        std::erase_if(c.late_words, [newest](std::int64_t word) { return word < newest; });
        if (!c.late_words.empty()) tell_lost(c);
        c.late_words.clear();
    }
}

bool GatewayServer::record_deleted(std::int64_t record) {
    return exchange_->go_to(record) && exchange_->deleted();
}

// Forgets the records the client has read (marked deleted). It reads in
// record order, so they are the oldest: the newest one read is found by
// halving. True when it read any.
bool GatewayServer::refresh_unread(Client& c) {
    if (c.unread.empty()) return false;
    if (record_deleted(c.unread.back())) {
        c.unread.clear();
        return true;
    }
    if (!record_deleted(c.unread.front())) return false;
    std::size_t read = 0, unread = c.unread.size() - 1;  // [read] deleted, [unread] not
    while (unread - read > 1) {
        const std::size_t mid = read + (unread - read) / 2;
        (record_deleted(c.unread[mid]) ? read : unread) = mid;
    }
    c.unread.erase(c.unread.begin(), c.unread.begin() + static_cast<std::ptrdiff_t>(read + 1));
    return true;
}

// Whether the client's instance is read in this pass: not while the records
// waiting for the client are at the bound.
bool GatewayServer::readable(Client& c) {
    if (c.lost || !c.layer) return false;
    if (c.unread.size() >= kUnreadLimit) refresh_unread(c);
    if (c.unread.size() < kUnreadLimit) {
        c.stuck_since = {};
        return true;
    }
    if (c.stuck_since == Clock::time_point{}) c.stuck_since = Clock::now();
    return false;
}

// Every kLivenessEvery: the clients that have ended are let go; those that
// read nothing at the bound for kStuckAfter lose their connection and are
// told, like any client whose connection ends (they still run, and may
// read the notice and connect again).
void GatewayServer::check_clients() {
    std::vector<std::int64_t> ended;
    std::vector<Client*> stuck;
    const Clock::time_point now = Clock::now();
    for (auto& [n, c] : clients_) {
        if (!exchange_->holder_alive(n))
            ended.push_back(n);
        else if (!c->lost && c->stuck_since != Clock::time_point{} &&
                 now - c->stuck_since >= kStuckAfter && !refresh_unread(*c))
            stuck.push_back(c.get());
    }
    for (Client* c : stuck)
        lose(*c, "does not read: " + std::to_string(c->unread.size()) +
                     " records wait for it; its connection is let go");
    for (const std::int64_t n : ended) let_go(n, "has ended");
}

void GatewayServer::let_go(std::int64_t number, const std::string& why) {
    const auto it = clients_.find(number);
    if (it == clients_.end()) return;
    Client& c = *it->second;
    say(who(c) + " " + why + "; let go");
    if (c.layer) c.layer->stop();
    out_.push_back(Out::mark_handled(number));  // the connection is over
    clients_.erase(it);
}

void GatewayServer::reply(const Client& c, Kind kind, std::string_view text) {
    out_.push_back(Out::line_for(kind, c.id.name, c.number, text));
}

// A TCP peer's handshake at a client's port: the instance answers it in
// this pass (its verdict is "accept"), and the client gets a request record
// with the peer's name, type and eigenvalue.
void GatewayServer::tell_request(const Client& c, const tcp::Identity& peer) {
    say(" TCPIP : " + peer.name + " connected to the port of " + c.id.name);
    out_.push_back(Out::request_for(c.id.name, c.number, peer));
}

void GatewayServer::write_out() {
    if (out_.empty() || !exchange_) return;
    if (!exchange_->lock_table_within(kLockWait)) {
        if (!lock_refused_) say("Lock Process Failed");
        lock_refused_ = true;
        return;  // everything waits for the next pass
    }
    lock_refused_ = false;
    for (const Out& o : out_) {
        switch (o.action) {
            case Out::Action::MarkHandled:
                if (exchange_->go_to(o.record)) exchange_->mark_deleted();
                break;
            case Out::Action::AcceptRequest:
                if (exchange_->go_to(o.record))
                    exchange_->assign(comm::exchange::field::R5, comm::exchange::kTrue);
                break;
            case Out::Action::Append: {
                const auto it = clients_.find(o.client);
                if (it == clients_.end()) break;  // let go: nothing more for it
                Client& c = *it->second;
                const std::int64_t n = comm::exchange::append_record(*exchange_, o.appended);
                if (n == 0) break;
                if (o.counted) c.unread.push_back(n);
                if (o.notice) {
                    c.notice = n;
                    c.notice_waiting = false;
                }
                break;
            }
        }
    }
    exchange_->unlock();
    out_.clear();
}

void GatewayServer::pass(std::span<pollfd> also) {
    // The changes the last wait reported are taken before the table is
    // read: a write after this still ends the wait below.
    if (notified_) {
        char buf[4096];
        while (::read(notify_fd_, buf, sizeof buf) > 0) {
        }
        notified_ = false;
    }
    std::vector<std::int64_t> read_notices;
    for (auto& [n, c] : clients_)
        if (c->lost && !c->late_words.empty() && !c->notice_waiting && c->notice &&
            record_deleted(c->notice))
            read_notices.push_back(n);
    const bool records = handle_waiting_records();
    answer_late_words(read_notices);
    if (Clock::now() >= next_check_) {
        check_clients();
        next_check_ = Clock::now() + kLivenessEvery;
    }
    write_out();
    std::vector<tcp::Layer*> layers;
    layers.reserve(clients_.size());
    if (out_.size() < kPendingLimit)
        for (auto& [n, c] : clients_)
            if (readable(*c)) layers.push_back(c->layer.get());
    std::vector<pollfd> fds;
    fds.push_back(pollfd{notify_fd_, POLLIN, 0});
    fds.insert(fds.end(), also.begin(), also.end());
    // A record written since the count was read has ended the wait already;
    // writes waiting for a refused lock ask for it again soon.
    int wait = records ? 0 : kPassWaitMs;
    if (!out_.empty()) wait = std::min(wait, kLockRetryMs);
    tcp::Layer::pass_all(layers, wait, fds);
    for (std::size_t i = 0; i < also.size(); ++i) also[i].revents = fds[i + 1].revents;
    if (fds[0].revents & POLLIN) notified_ = true;
    for (auto& [n, c] : clients_) {
        if (c->lost) continue;
        const std::vector<std::string> failures = c->layer->take_failures();
        if (!trace_)
            for (const std::string& f : failures) say(" Accept Failed : " + f);
        run_commands(*c);
        check_connection(*c);
    }
    // What the instances received in this pass goes out now, not a wait later.
    write_out();
}

}  // namespace kv::tcpip
