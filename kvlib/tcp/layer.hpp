// The TCP layer of sharing level 4 as an object: one listening socket and
// its accept thread, the accepted and the client connections, the modes, the
// verdict, and the engine pass that reads lines and hands them to a sink.
// The script globals (VSL4_*) are one instance of it (script_layer.hpp);
// the gateway program makes one per client. It never touches the store and
// never calls the error hook: failures come back to the caller, arrivals go
// to the Sink, and the console lines go to the Console it is given.
//
// Listen state (listen_state()), and what moves it:
//
//   state          meaning                             entered by
//   0 ClientMode   not bound; the pass polls the       construction, start_up(), stop()
//                  client connections
//   1 Bound        listening, no request handled yet   bind(); finish_handshake() after a
//                                                      refusal, when no served connection
//                                                      is left; handshake_step() likewise
//   2 Serving      the pass polls the accepted         finish_handshake() after an
//                  connections whose handshake was     acceptance or a refusal, when no
//                  accepted                            other handshake waits
//   3 Handshake    an accepted connection awaits its   apply_handovers(), for every
//                  handshake (one a pass, oldest       connection the thread hands over;
//                  first); served connections are      finish_handshake() while more wait
//                  still polled and sent to
//
// Client state (client_state()), for the most recent connect:
//
//   0 NotConnected also after a failed, refused or     start_up(); finish_connect()
//                  unanswered handshake
//   1 Connecting   from the start of a connect until   connect_start()
//                  its answer or its waits are over
//   2 Connected    the peer answered "Connection       finish_connect()
//                  Accepted"
//
// Each connection keeps its own phase besides (Conn::phase): a client
// connection connects, waits for its answer, then carries lines; an
// accepted one waits for its three identity lines, then carries lines.
//
// Threads. The instance belongs to the thread that made it; only the accept
// thread runs beside it. That thread does nothing but accept: each new
// descriptor, and each failure as a text, goes into the hand-over queue
// under mu_, then one write to the eventfd wakes the engine's wait. The
// engine applies every queued hand-over as one step at the start of a pass
// (current accepted connection, listen state 3, appended to the list,
// waiting flag) and prints the thread's console lines then. There is at most
// one accept thread; it stays waiting for the next client after each
// hand-over. stop() (and the destructor) wakes it with shutdown() on the
// listening socket, joins it and closes every descriptor.
//
// Waiting. A pass waits in one place (wait_for_io): once, for at most the
// wait its caller gives, for any of its connections, a hand-over or the end
// of a handshake's or connect's time; it does not wait when a line is
// already buffered. pass_all() gives several instances one shared wait.
//
// Connections are known to callers by handle numbers (1, 2, ... for the
// life of the instance), never by descriptors. The descriptor of a
// connection whose peer has gone is closed at once; the connection stays
// listed, and sends to it do nothing but set its error code. Sends never
// block: each connection has a bounded output buffer, and a peer that lets
// it fill is dropped.
#pragma once

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kvlib/tcp/line_splitter.hpp"
#include "kvlib/tcp/wire.hpp"

namespace kv::core {
class Console;
}

namespace kv::tcp {

enum ListenState : int { ClientMode = 0, Bound = 1, Serving = 2, Handshake = 3 };
enum ClientState : int { NotConnected = 0, Connecting = 1, Connected = 2 };

// Where arrivals go. The handlers it runs may call back into the layer
// (send, accept_connection, refuse_connection); they run on the engine's
// thread inside pass().
class Sink {
  public:
    virtual ~Sink() = default;
    // A handshake arrived (or its time ran out: then the missing lines are
    // empty). The verdict is already "accept"; the sink's handlers may
    // change it.
    virtual void connection_request(const Identity& peer) = 0;
    virtual void data(std::string_view line) = 0;
    virtual void veto(std::string_view name) = 0;
};

using Clock = std::chrono::steady_clock;
using Handle = std::int64_t;  // 0: no connection

class Layer {
  public:
    // Times of the layer. The Part's receive waits up to 100 ms for each
    // byte; here that is the wait of a handshake or an answer after its last
    // byte, capped so that a peer trickling bytes cannot hold it for ever.
    static constexpr std::chrono::milliseconds kByteWait{100};
    static constexpr std::chrono::milliseconds kHandshakeCap{1000};
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};
    static constexpr std::size_t kSendBufferLimit = 1024 * 1024;
    static constexpr int kBacklog = 10;

    // `identity` gives the handshake a connect sends; `console` the console
    // that takes the trace lines at the moment (nullptr: none).
    using ConsoleSource = std::function<core::Console*()>;
    Layer(Sink& sink, std::function<Identity()> identity, ConsoleSource console);
    ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Start-up, called again: every variable back to its start-up value
    // except the listening socket and the current client connection; the
    // listed connections it forgets are closed. Prints the greeting.
    void start_up();
    // Listens on every interface on the port written at the start of the
    // port text; the failure (no number, in use, no permission) as a text
    // naming the port and the reason.
    std::optional<std::string> bind(std::string_view port_text);
    // Starts a connect that does not block: its handle, in the client list.
    // It completes or fails in later passes (or in settle()).
    Handle connect_start(std::string_view address, std::string_view port_text);
    // Waits for that connect's handshake answer (or its time-outs) without
    // running any handler: the script's blocking connect.
    void settle(Handle h);
    // Starts a new group of connects: the connections that sends to the
    // connected peers reach (the last KV_CCONNECT's).
    void new_connect_group();

    // Sends a data or veto line as the layer's mode says (the Part's
    // SENDDATA / SENDVETO).
    void send_data(std::string_view text);
    void send_veto(std::string_view name);
    // The same, but in client mode on every connection of the last connect
    // group whose handshake was accepted, each once.
    void send_data_to_peers(std::string_view text);
    void send_veto_to_peers(std::string_view name);

    void accept_connection() { verdict_ = true; }
    void refuse_connection() { verdict_ = false; }
    // Closes the current client connection; it stays listed.
    void client_close();

    // One engine pass, waiting at most `wait_ms` for something to do.
    void pass(int wait_ms);
    // One pass of each instance, with one wait shared by all of them.
    // `also` are the caller's own descriptors, waited for in the same wait
    // (a change of the exchange table, a signal's pipe); their revents are
    // set when it returns.
    static void pass_all(std::span<Layer* const> layers, int wait_ms, std::span<pollfd> also = {});

    // Ends the accept thread and closes every socket; the instance is then
    // as after construction. Safe to call more than once.
    void stop();

    // Failures of the accept thread since the last call, for the caller to
    // report.
    std::vector<std::string> take_failures();

    // The state the script globals show.
    int listen_state() const { return listen_; }
    int client_state() const { return client_; }
    bool waiting() const { return waiting_; }
    bool multisend = false;
    bool feedback = false;
    bool verdict() const { return verdict_; }
    void set_verdict(bool v) { verdict_ = v; }
    Handle listening() const { return listen_handle_; }
    Handle current_accepted() const { return current_accepted_; }
    Handle current_client() const { return current_client_; }
    // A handle that names no connection of this instance gives no connection.
    void set_current_accepted(Handle h) { current_accepted_ = h; }
    void set_current_client(Handle h) { current_client_ = h; }
    const std::vector<Handle>& accepted() const { return accepted_; }
    const std::vector<Handle>& clients() const { return clients_; }
    // A connection's last error (0 after success; the error of an unknown
    // handle is EBADF).
    int error_code(Handle h) const;
    bool is_open(Handle h) const;

  private:
    enum class Phase {
        Connecting,  // client: the non-blocking connect runs
        Answer,      // client: handshake sent, waiting for the answer
        Client,      // client: answered (accepted or not), lines are data
        Greeting,    // server: waiting for the three identity lines
        Served,      // server: handshake accepted, lines are data
    };
    struct Conn {
        Handle handle = 0;
        int fd = -1;
        Phase phase = Phase::Client;
        bool accepted_handshake = false;
        int error = 0;
        LineSplitter in;
        std::string out;  // bytes not yet taken by the kernel
        HandshakeReader greeting;
        Clock::time_point started{}, last_byte{}, deadline{};
        std::string address, port;  // client: for the console lines
    };
    struct Handover {
        int fd = -1;  // -1: a failure, or only console lines
        std::vector<std::string> lines;
        std::string failure;
    };

    // Per pass: the hand-overs, what to poll, the results, the work.
    void begin_pass();
    void prepare_poll(std::vector<pollfd>& fds, Clock::time_point& until);
    void absorb_poll(std::span<const pollfd> fds);
    void run_pass();
    bool work_waiting() const;
    void expire(Clock::time_point now);
    bool eligible(const Conn& c, bool serving) const;
    bool any_served() const;
    void say_identity(const Identity& id);
    void send_handshake(Conn& c);

    void apply_handovers();
    void stop_accepting();
    std::optional<std::string> open_listening(int port, std::string_view port_text);
    void absorb_conn(Conn& c, short revents);
    void start_accept_thread();
    void accept_loop(int listen_fd);
    void handshake_step();
    void finish_handshake(Conn& c);
    void poll_lines(std::vector<Handle>& list, Handle& current, bool serving);
    void dispatch(std::string_view line);
    void advance_connect(Conn& c, short revents);
    void finish_connect(Conn& c, std::optional<std::string> answer);

    void send_line(Handle h, const std::string& line, bool trace);
    void send_to_mode(const std::string& line, std::string_view none_message);
    void send_to_peers(const std::string& line, std::string_view none_message);
    void flush(Conn& c);
    void read_some(Conn& c);
    void close_conn(Conn& c, int error);
    void forget(Handle h);
    Conn* find(Handle h);
    const Conn* find(Handle h) const;
    Handle add(int fd, Phase phase);
    void say(std::string_view line);
    // Whether there is a console to take trace lines (they are not built
    // otherwise).
    bool tracing() const;

    Sink& sink_;
    std::function<Identity()> identity_;
    ConsoleSource console_;

    int listen_ = ClientMode;
    int client_ = NotConnected;
    bool waiting_ = false;
    bool verdict_ = false;
    Handle listen_handle_ = 0;
    Handle current_accepted_ = 0;
    Handle current_client_ = 0;
    std::vector<Handle> accepted_, clients_, group_;
    std::deque<Handle> greetings_;  // accepted connections awaiting a handshake, oldest first
    std::map<Handle, std::unique_ptr<Conn>> conns_;
    Handle next_handle_ = 1;

    int listen_fd_ = -1;
    int wake_fd_ = -1;  // eventfd the accept thread writes after a hand-over
    bool woken_ = false;
    std::thread accept_thread_;
    std::mutex mu_;  // guards queue_ and stopping_
    std::vector<Handover> queue_;
    bool stopping_ = false;
    std::condition_variable room_;  // the queue has room again, or stopping_
    std::vector<std::string> failures_;
    // The slice of a shared poll that is this instance's, and its connections.
    std::size_t poll_base_ = 0;
    std::vector<Conn*> polled_;
};

}  // namespace kv::tcp
