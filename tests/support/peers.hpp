// kvrun processes for the tests of the exchange table between processes:
// each runs a script made of the common prelude below and a scenario's own
// lines, in a temporary shared directory, with its standard output read
// line by line. Every process is ended by its id when the test ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace kv::comm::testing {

// The prelude every peer script starts with. It sets sharing level 2 with
// the shared directory KVX_DIR and defines:
//   SERVER(name, targets)  a server with matter DATA/K/S, the receiving veto
//                          ARRIVAL, the vetoes PING, PONG and STOP, the
//                          channel IN and a connection chosen by CONNECT()
//                          that lists `targets`
//   RUN()                  fires the server; TICK counts passes, prints
//                          "NAME ready POSITION" at the first, runs
//                          ON_PASS() at each and stops at `limit` passes,
//                          at the pass `stop_at`, or five passes after its
//                          reading position reached `stop_position`
//   ARRIVED                prints "NAME KIND pass N [from PEER]" and calls
//                          ON_REQUEST() (KV_ACCCON by default), ON_DATA() or
//                          ON_VETO(); PING prints "NAME PING" and calls
//                          ON_PING(), PONG prints "NAME PONG" and calls
//                          ON_PONG(), STOP ends the server
//   TEXTS(), DUMP()        the data texts of the channel IN
extern const char* const kPrelude;

class Peer {
  public:
    // `env` adds variables ("NAME=value") to the ones the process inherits.
    Peer(const std::string& kvrun, const std::string& dir, const std::string& name,
         const std::string& script, const std::vector<std::string>& env = {});
    ~Peer();  // kills the process by its id if it still runs
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Waits for a line of output equal to `line`; false at the deadline.
    bool wait_for(const std::string& line, std::chrono::seconds limit = std::chrono::seconds(20));
    // The same for a line that begins with `prefix`.
    bool wait_for_prefix(const std::string& prefix,
                         std::chrono::seconds limit = std::chrono::seconds(20));
    // Waits for the end of the process; its whole output and exit status.
    // Killed at the deadline (status -1).
    int finish(std::chrono::seconds limit = std::chrono::seconds(30));
    const std::string& output() const { return out_; }
    std::vector<std::string> lines() const;

  private:
    bool read_some(std::chrono::steady_clock::time_point deadline);
    bool wait_until(const std::string& text, bool whole_line, std::chrono::seconds limit);
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string out_;
    std::size_t scanned_ = 0;
};

// The records of a table as dbfread reads them: "L" or "D" (deleted), then
// every field trimmed, joined by "|"; live records first, in record order.
std::vector<std::string> dbfread_records(const std::string& table);

}  // namespace kv::comm::testing
