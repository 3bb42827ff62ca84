// What kvwatch knows of a shared directory, built from the records of its
// two tables as they are read: the registrations of KV1.DBF and, from
// KV2.DBF, the connections, the traffic of each pair, the records waiting
// for each addressee, the gateway's clients and the latest messages. No
// files here (watcher.hpp reads them); a Snapshot is what the outputs show.
//
// Records may be taken in any order (the newest first at start-up, older
// ones later), so everything kept is a sum, a set or a "latest of": the
// same records give the same picture whatever the order. Memory is bounded
// by the limits below, not by the tables' sizes.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kvlib/comm/exchange_record.hpp"

namespace kv::kvwatch {

using Clock = std::chrono::steady_clock;
using comm::exchange::Kind;
using comm::exchange::Record;

enum class Life { Alive, Gone, Unknown };
enum class State { Waiting, Accepted, Refused, Closed };
const char* life_name(Life l);
const char* state_name(State s);
const char* kind_name(Kind k);

// A name as the tables compare it: trimmed and upper-cased.
std::string name_key(std::string_view name);

// The records a pair's bar shows: one slot a second for the last minute.
inline constexpr int kMinuteSlots = 60;
// How many records the rate is taken over, in seconds.
inline constexpr int kRateSeconds = 10;

struct Limits {
    std::size_t messages = 200;        // latest messages kept
    std::size_t connections = 100000;  // connections kept (closed ones go first)
    std::size_t followed = 200000;     // waiting records whose marks are read again
};

// --- what the outputs show

struct ServerRow {
    std::string name, type, eigenvalue;
    Life life = Life::Unknown;
    bool registered = false;  // has a record in KV1.DBF
};
struct ConnectionRow {
    std::int64_t number = 0;
    std::string requester, addressee;
    State state = State::Waiting;
    double age = 0;             // seconds since kvwatch first saw the request
    bool age_at_least = false;  // it was there when kvwatch started
};
struct TrafficRow {
    std::string sender, addressee;
    std::int64_t data = 0, vetoes = 0;
    std::int64_t waiting = 0;                     // of the pair's records, not marked handled
    double per_second = 0;                        // data and vetoes over the last kRateSeconds
    std::array<int, kMinuteSlots> last_minute{};  // oldest second first
};
struct BacklogRow {
    std::string addressee;
    std::int64_t waiting = 0;
    std::int64_t oldest = 0;  // its record number
    double oldest_age = 0;
    bool age_at_least = false;
};
struct GatewayRow {
    std::int64_t connection = 0;
    std::string client;
    State state = State::Waiting;
    std::string endpoint_command;  // "CONNECT" or "BIND"; empty before either
    std::string address, port;
    std::string last_command;  // the latest command word sent
    bool answered = false;     // the gateway has handled that command's record
};
struct MessageRow {
    std::int64_t number = 0;
    Kind kind = Kind::Unknown;
    std::string sender, addressee, text;
    std::int64_t connection = 0;
};

struct TableStatus {
    std::string file;     // "KV1.DBF"
    std::string problem;  // what is wrong, empty when nothing is
    std::int64_t records = 0;
    std::int64_t read_from = 0;  // the oldest record read so far (1: all of them)
};

struct Snapshot {
    std::string shared;
    TableStatus registry, exchange;
    std::vector<ServerRow> servers;
    std::vector<ConnectionRow> connections;
    std::vector<TrafficRow> traffic;
    std::vector<BacklogRow> backlog;  // the most waiting first
    std::vector<GatewayRow> gateway;
    std::vector<MessageRow> messages;  // newest last
    bool anything_waits() const { return !backlog.empty(); }
};

// --- the state kept

class Model {
  public:
    explicit Model(Limits limits = {}) : limits_(limits) {}

    void reset_registry();
    void reset_exchange();

    // A registration of KV1.DBF (record `number`).
    void add_registration(std::int64_t number, const std::string& name, const std::string& type,
                          const std::string& eigenvalue);
    // A record of KV2.DBF. `fresh`: it arrived while kvwatch watched (it
    // counts in the rates and its age is known); otherwise it was there at
    // start-up.
    // `message`: it may stand among the latest messages (a request read
    // on its own, for a connection of the window, does not).
    void absorb(const Record& r, Clock::time_point seen, bool fresh, bool message = true);
    // The connections that records read so far name but whose request was
    // not read yet (it lies before what was read), each once.
    std::vector<std::int64_t> requests_wanted();
    // The records whose mark or answer may still change, for reading again,
    // in ascending order.
    std::vector<std::int64_t> followed() const;
    // A followed record as it reads now.
    void recheck(const Record& r);

    // The gateway clients whose CONNECT or BIND record was seen and whose
    // address and port are still to be found: {connection, that record}.
    std::vector<std::pair<std::int64_t, std::int64_t>> endpoints_wanted() const;
    // The data items found before that record (the last two, in order), or
    // none found within reach.
    void set_endpoint(std::int64_t connection, std::vector<std::string> items);

    // Liveness, from outside: marks of registrations and of requests.
    std::vector<std::int64_t> registrations() const;
    std::vector<std::int64_t> open_requests() const;  // requests not closed
    void set_alive(std::set<std::int64_t> alive_registrations,
                   std::set<std::int64_t> alive_requests);

    Snapshot snapshot(Clock::time_point now) const;

  private:
    struct Registration {
        std::int64_t number;
        std::string name, type, eigenvalue;
    };
    struct Connection {
        bool known = false;  // its request record was read
        std::string requester, requester_type, eigenvalue, addressee;
        bool answered_true = false, request_deleted = false, closed = false;
        Clock::time_point seen{};
        bool fresh = false;
    };
    struct Waiting {
        std::string addressee_key, addressee, sender_key;
        Clock::time_point seen{};
        bool fresh = false;
    };
    struct Pair {
        std::string sender, addressee;
        std::int64_t data = 0, vetoes = 0;
        std::array<int, kMinuteSlots> slots{};
        std::int64_t slot_second = 0;  // the second slots[... % 60] last moved to
    };
    struct GatewayClient {
        std::int64_t endpoint_record = 0;  // the latest CONNECT or BIND
        std::string endpoint_command, address, port;
        bool endpoint_found = false;
        std::int64_t command_record = 0;  // the latest command word
        std::string command;
        bool command_handled = false;
    };

    void note_handled(const std::string& addressee_key, std::int64_t number);
    void bound_connections();
    State state_of(std::int64_t number, const Connection& c) const;
    std::int64_t second_of(Clock::time_point t) const;
    void count_traffic(const Record& r, Clock::time_point seen, bool fresh);

    Limits limits_;
    Clock::time_point epoch_ = Clock::now();
    std::vector<Registration> registry_;
    std::map<std::int64_t, Connection> connections_;
    std::set<std::int64_t> requests_asked_;              // requests_wanted() gave them
    std::map<std::int64_t, Waiting> waiting_;            // records not marked handled
    std::map<std::string, std::int64_t> handled_up_to_;  // addressee key -> record
    std::map<std::pair<std::string, std::string>, Pair> pairs_;
    std::map<std::int64_t, GatewayClient> gateway_;
    std::map<std::string, std::int64_t> first_seen_;  // name key -> lowest record
    std::map<std::string, std::string> shown_name_;   // name key -> name as first written
    std::deque<MessageRow> messages_;
    std::set<std::int64_t> alive_registrations_, alive_requests_;
};

}  // namespace kv::kvwatch
