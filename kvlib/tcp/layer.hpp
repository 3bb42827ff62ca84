// The TCP layer of sharing level 4 as an object: one listening socket and
// its accept thread, the accepted and the client connections, the modes, the
// verdict, and the engine pass that reads lines and hands them to a sink.
// The script globals (VSL4_*) are one instance of it (script_layer.hpp);
// the gateway program makes one per client. It never touches the store and
// never calls the error hook: failures come back to the caller, arrivals go
// to the Sink, and the console lines go to the Console it is given.
//
// Listen state (listen_state()), and what moves it. Once bound, every
// change goes through next_listen_state(): the next waiting handshake, else
// serving while a served connection is left, else listening as after the
// bind.
//
//   state          meaning                             entered by
//   0 ClientMode   not bound; the pass polls the       construction, start_up(), stop()
//                  client connections
//   1 Bound        listening, no connection served     bind(); next_listen_state() when no
//                                                      handshake waits and none is served
//   2 Serving      the pass polls the served           next_listen_state() when no
//                  connections                         handshake waits and one is served
//   3 Handshake    an accepted connection awaits its   apply_handovers(), for every
//                  handshake (one a pass, oldest       connection the acceptor hands over;
//                  first); served connections are      next_listen_state() while more wait
//                  still polled and sent to
//
// "Serving now" (serving_now()): state 2, or state 3 with a served
// connection. Then the pass polls the served connections and the mode's
// sends reach them; in state 0 the pass polls the answered client
// connections; in state 1, and in state 3 with none served, neither.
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
// Each connection has its own phase (Conn::phase):
//
//   phase        side    meaning                           entered by
//   Connecting   client  the connect runs, not blocking    connect_start()
//   Answer       client  handshake sent, awaiting the      send_handshake(), once the connect
//                        answer                            succeeds
//   Accepted     client  the peer accepted: lines are      finish_connect() on "Connection
//                        data, sends to the peers reach it Accepted"
//   Unaccepted   client  refused, unanswered or never      finish_connect() on any other answer
//                        connected: lines that still come  or none; fail_connect() (no port,
//                        are data (a late answer too)      no host, refused, timed out)
//   Handshake    server  awaits its three identity lines   apply_handovers()
//   Served       server  handshake accepted: lines are     finish_handshake() on acceptance
//                        data
//
// A server connection whose handshake is refused is answered, closed and
// forgotten (finish_handshake()). A connection whose peer goes keeps its
// phase with its descriptor closed.
//
// Threads. The instance belongs to the thread that made it; only the accept
// thread runs beside it (acceptor.hpp has its contract). The engine applies
// every queued hand-over as one step at the start of a pass (current
// accepted connection, listen state 3, appended to the list, waiting flag)
// and prints the thread's console lines then.
//
// Waiting. A pass waits in one place (event_loop.hpp): once, for at most the
// wait its caller gives, for any of its connections, a hand-over or the end
// of a handshake's or connect's time; it does not wait when a line is
// already buffered, and does not poll at all when every line it can take is
// buffered and no connection needs the wait. pass_all() gives several
// instances one shared wait. Whatever the buffers hold, a pass takes at
// most one line from each connection.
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
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/tcp/acceptor.hpp"
#include "kvlib/tcp/event_loop.hpp"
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

using Handle = std::int64_t;  // 0: no connection

class Layer {
  public:
    // Times of the layer. A receive waits up to 100 ms for each byte; here
    // that is the wait of a handshake or an answer after its last byte,
    // capped so that a peer trickling bytes cannot hold it for ever. A
    // handshake's wait starts when its turn comes (one a pass, oldest
    // first), not when it was accepted. The listening socket's backlog is
    // the system's largest (system_backlog(), sockets.hpp), and every
    // connection notices a peer gone without a word within kDeadPeerBound
    // (keep-alive and a user time-out, sockets.hpp).
    static constexpr std::chrono::milliseconds kByteWait{100};
    static constexpr std::chrono::milliseconds kHandshakeCap{1000};
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};
    static constexpr std::size_t kSendBufferLimit = 1024 * 1024;

    // `identity` gives the handshake a connect sends; `console` the console
    // that takes the trace lines at the moment (nullptr: none).
    using ConsoleSource = std::function<core::Console*()>;
    Layer(Sink& sink, std::function<Identity()> identity, ConsoleSource console);
    ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    // Start-up, called again: every variable back to its start-up value
    // except the listening socket and the current client connection; the
    // listed connections it forgets are closed. Prints the welcome lines.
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

    // Sends a data or veto line as the layer's mode says (KV_VSL4SENDDATA,
    // KV_VSL4SENDVETO).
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
    // One pass of each instance, with one wait shared by all of them
    // (EventLoop::pass). `also` are the caller's own descriptors, waited for
    // in the same wait (a change of the exchange table, a signal's pipe);
    // their revents are set when it returns.
    static void pass_all(std::span<Layer* const> layers, int wait_ms, std::span<pollfd> also = {});

    // Ends the accept thread and closes every socket; the instance is then
    // as after construction. Safe to call more than once.
    void stop();

    // Failures of the accept thread since the last call, for the caller to
    // report.
    std::vector<std::string> take_failures();

    // The state the script globals show.
    ListenState listen_state() const { return listen_; }
    ClientState client_state() const { return client_; }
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
    friend class EventLoop;

    // The phases of the table above.
    enum class Phase { Connecting, Answer, Accepted, Unaccepted, Handshake, Served };
    struct Conn {
        Handle handle = 0;
        int fd = -1;
        Phase phase = Phase::Connecting;
        int error = 0;
        LineSplitter in;
        std::string out;  // bytes not yet taken by the kernel
        HandshakeReader handshake;
        Clock::time_point started{}, last_byte{}, deadline{};
        bool turn_started = false;  // server: its handshake's turn has come
        std::string address, port;  // client: for the console lines
    };

    // A pass, as the event loop runs it: the hand-overs, what to wait for
    // (its wake and the connections that need the wait, entered into `fds`;
    // the end of a handshake's or a connect's wait, lowering `until`), and
    // whether work is waiting already; what the wait reported, at `now`;
    // the work.
    void begin_pass();
    bool prepare_poll(std::vector<pollfd>& fds, Clock::time_point& until);
    // Whether this pass polls any connection (after prepare_poll()).
    bool polls_connections() const { return !polled_.empty(); }
    // Whether anything of this instance can end a wait (a connection or the
    // listening socket).
    bool can_be_woken() const;
    void absorb_poll(std::span<const pollfd> fds, Clock::time_point now);
    void run_pass();

    // The state machine's transitions and predicates.
    ListenState next_listen_state() const;
    bool serving_now() const;
    bool any_served() const;
    bool is_served(Handle h) const;
    // Whether the pass takes lines from the connection: a served one when
    // serving, an answered client connection in client mode.
    bool takes_lines(const Conn& c, bool serving) const;
    void apply_handovers();
    void expire(Clock::time_point now);
    void advance_connect(Conn& c, short revents);
    void send_handshake(Conn& c);
    void fail_connect(Conn& c, int error);
    void finish_connect(Conn& c, std::optional<std::string> answer);
    void handshake_step();
    void finish_handshake(Conn& c);
    void poll_lines(std::vector<Handle>& list, Handle& current, bool serving);
    void dispatch(std::string_view line, bool trace);

    // Sends.
    void send_line(Handle h, const std::string& line, bool trace);
    void send_to_mode(const std::string& line, std::string_view none_message);
    void send_to_peers(const std::string& line, std::string_view none_message);
    // Every served connection in list order, each the current accepted
    // connection while the line goes to it.
    void send_to_served(const std::string& line);

    // Bytes in and out, and the connection list.
    void absorb_conn(Conn& c, short revents);
    void flush(Conn& c);
    void read_some(Conn& c);
    void close_conn(Conn& c, int error);
    void forget(Handle h);
    Conn* find(Handle h);
    const Conn* find(Handle h) const;
    Handle add(int fd, Phase phase);

    void say(std::string_view line);
    // A trace line of two parts, put together in a buffer that keeps its
    // room.
    void say(std::string_view head, std::string_view tail);
    void say_identity(const Identity& id);
    // Whether there is a console to take trace lines (they are not built
    // otherwise).
    bool tracing() const;

    Sink& sink_;
    std::function<Identity()> identity_;
    ConsoleSource console_;

    ListenState listen_ = ClientMode;
    ClientState client_ = NotConnected;
    bool waiting_ = false;
    bool verdict_ = false;
    Handle listen_handle_ = 0;
    Handle current_accepted_ = 0;
    Handle current_client_ = 0;
    std::vector<Handle> accepted_, clients_, group_;
    std::deque<Handle> handshakes_;  // accepted connections awaiting their handshake, oldest first
    std::map<Handle, std::unique_ptr<Conn>> conns_;
    Handle next_handle_ = 1;

    Acceptor acceptor_;
    bool woken_ = false;  // the last wait reported a hand-over
    std::vector<std::string> failures_;
    // This pass's polled connections, in the order of its slice of the wait.
    std::vector<Conn*> polled_;
    // Whether a connect or an answer was under way when the pass began.
    bool connects_pending_ = false;
    // The time of this pass (or of this wait of settle()).
    Clock::time_point now_{};
    // Buffers that keep their room from line to line: the line being
    // handled and the trace line being written.
    std::string line_, trace_;
};

}  // namespace kv::tcp
