// The gateway server "TCPIP": carries the TCP work of level-3 clients. It
// reads the exchange table of a shared directory for the records addressed
// to "TCPIP", keeps one TCP layer instance per client (a client is its
// connection number, the number of its request record), turns the command
// words each client sends into calls of its instance, and writes what
// arrives over TCP back to the client as data and veto records.
//
// One pass (GatewayServer::pass) handles every record waiting, then runs one
// engine pass of every instance with one shared wait (Layer::pass_all) that
// also covers the exchange table's change and the caller's descriptors; the
// wait is at most 100 ms, and none while a record or a line waits.
//
// What the gateway promises when something fails:
//
//  * Nothing is marked handled that was not carried out. A client's
//    command word and its data items are marked deleted once the word has
//    been carried out, not when they are read.
//  * A client is told when its TCP connection ends or fails (the connect
//    refused or unanswered, the peer closed, a send failed): a veto record
//    CONNECTION_LOST (kConnectionLost) on its connection, which a script
//    reacts to by defining that veto. The connection's request is then
//    marked deleted: the connection is over. Command words that arrive
//    later on it are answered the same way and stay unmarked, one more
//    notice once the client has read the last one, and none for the words
//    it wrote before it connected again.
//  * A gateway that starts examines every record not marked deleted:
//    requests to TCPIP not yet answered are served (their data items and
//    command words with them), and the clients of connections an earlier
//    gateway accepted are told CONNECTION_LOST, so that they connect again.
//  * Clients that have ended are let go: every kLivenessEvery the sign of
//    life of each client's request record is tested (the lock the client's
//    process holds, dbf/table.hpp); a client found gone has its TCP
//    instance stopped and nothing more is written for it.
//  * Clients that do not read are let go: while kUnreadLimit records
//    written for a client wait unread, its instance is not read (the far
//    side is held back by TCP); a client that reads none of them for
//    kStuckAfter loses its connection, with a console line, and is told
//    CONNECTION_LOST like any client whose connection ends.
//  * A refused table lock drops nothing: answers, marks and records wait,
//    in order, for a later pass (a pass tries for the lock kLockWait, not
//    the table layer's two seconds, so the TCP side goes on being served);
//    while more than kPendingLimit wait, the instances are not read.
//  * The gateway shows that it is alive by its own entry "TCPIP" in the
//    shared directory's KV1.DBF, which level-3 clients test when they
//    connect, and which a second gateway finds and then does not start.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/comm/exchange_record.hpp"
#include "kvlib/dbf/table.hpp"
#include "kvlib/tcp/layer.hpp"

namespace kv::tcpip {

inline constexpr std::string_view kServerName = "TCPIP";
inline constexpr int kPassWaitMs = 100;

// The veto that tells a client its TCP connection is gone.
inline constexpr std::string_view kConnectionLost = "CONNECTION_LOST";
// Records written for a client and not yet read by it, at most, before its
// instance is no longer read; and how long it may then read none of them
// before it is let go.
inline constexpr std::size_t kUnreadLimit = 1000;
inline constexpr std::chrono::seconds kStuckAfter{2};
// How long a pass tries for the table lock (an appender holds it for
// microseconds; a lock held longer is asked for again by the next pass);
// writes waiting for it, at most, before the instances are no longer read;
// and the wait of a pass while writes wait for the lock.
inline constexpr std::chrono::milliseconds kLockWait{5};
inline constexpr std::size_t kPendingLimit = 100000;
inline constexpr int kLockRetryMs = 10;
// How often the clients' signs of life are tested.
inline constexpr std::chrono::milliseconds kLivenessEvery{500};

class GatewayServer {
  public:
    // `dir` is the shared directory; the exchange table is created there
    // when missing. `trace` gives the instances the console for their trace
    // lines. nullptr after reporting on the console.
    static std::unique_ptr<GatewayServer> open(const std::string& dir, bool trace);
    ~GatewayServer();

    // One pass; `also` are the caller's descriptors, waited for in the same
    // wait (their revents set afterwards).
    void pass(std::span<pollfd> also = {});
    // Ends every instance and closes the table (also from the destructor).
    void stop();

    std::size_t clients() const { return clients_.size(); }

  private:
    struct Client;
    using Record = comm::exchange::Record;
    class Sink;
    struct Out;
    using Clock = std::chrono::steady_clock;
    GatewayServer() = default;

    bool register_alive(const std::string& dir);
    // Reads every record past the position and handles each one; false
    // when there was none.
    bool handle_waiting_records();
    bool watch_table();
    void follow_the_file();
    void handle(const Record& r);
    void handle_on_lost(Client& c, const Record& r);
    void request(const Record& r);
    void earlier_connection(const Record& r);
    void finish_start();
    void command(Client& c, const Record& r);
    void run_commands(Client& c);
    bool carry_out(Client& c, const std::string& word, const std::vector<std::string>& items);
    void check_connection(Client& c);
    void lose(Client& c, const std::string& why);
    void tell_lost(Client& c);
    void answer_late_words(const std::vector<std::int64_t>& read_notices);
    void check_clients();
    bool refresh_unread(Client& c);
    void let_go(std::int64_t number, const std::string& why);
    bool readable(Client& c);
    void write_out();
    void reply(const Client& c, comm::exchange::Kind kind, std::string_view text);
    void tell_request(const Client& c, const tcp::Identity& peer);
    bool record_deleted(std::int64_t record);
    static std::string who(const Client& c);

    std::string path_;
    std::unique_ptr<dbf::Table> exchange_;
    int notify_fd_ = -1;
    int watch_ = -1;         // the table's watch on notify_fd_
    bool notified_ = false;  // the last wait saw a change not yet taken
    std::int64_t seen_ = 0;
    bool trace_ = false;
    bool starting_ = true;  // the first pass examines the whole table
    bool lock_refused_ = false;
    Clock::time_point next_check_{};
    std::map<std::int64_t, std::unique_ptr<Client>> clients_;
    // The newest request of each client name (upper-cased), to tell the
    // words a client wrote before it connected again.
    std::map<std::string, std::int64_t> newest_request_;
    // Writes waiting for the pass's table lock (see gateway_server.cpp).
    std::vector<Out> out_;
};

}  // namespace kv::tcpip
