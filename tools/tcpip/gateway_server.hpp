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
#pragma once

#include <poll.h>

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
    GatewayServer() = default;

    // Reads every record past the position and handles each one; false
    // when there was none.
    bool handle_waiting_records();
    void handle(const Record& r);
    void request(const Record& r);
    void command(Client& c, std::string_view word);
    void run_commands(Client& c);
    void carry_out(Client& c, const std::string& word, const std::vector<std::string>& items);
    void write_out();
    void reply(const Client& c, comm::exchange::Kind kind, std::string_view text);
    void tell_request(const Client& c, const tcp::Identity& peer);

    std::string path_;
    std::unique_ptr<dbf::Table> exchange_;
    int notify_fd_ = -1;
    std::int64_t seen_ = 0;
    bool trace_ = false;
    std::map<std::int64_t, std::unique_ptr<Client>> clients_;
    // Writes waiting for the pass's table lock (see gateway_server.cpp).
    std::vector<Out> out_;
};

}  // namespace kv::tcpip
