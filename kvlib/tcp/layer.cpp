// The connection state machine of the TCP layer: start-up, bind, connects,
// handshakes, lines and sends (see layer.hpp for its states and phases).
// Sockets, the accept thread and the wait are in their own files.
#include "kvlib/tcp/layer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "kvlib/core/console.hpp"
#include "kvlib/tcp/sockets.hpp"

namespace kv::tcp {

namespace {

// Upper bound of one recv and size of the stack buffer in read_some, so raising it raises the
// stack use of each read.
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

Layer::Layer(Sink& sink, std::function<Identity()> identity, ConsoleSource console)
    : sink_(sink), identity_(std::move(identity)), console_(console) {}

Layer::~Layer() {
    stop();
}

bool Layer::tracing() const {
    return console_ && console_();
}

// The console is asked for on each call, and without one the line is dropped.
void Layer::say(std::string_view line) {
    if (core::Console* c = console_ ? console_() : nullptr) c->line(line);
}

void Layer::say(std::string_view head, std::string_view tail) {
    trace_.assign(head);
    trace_.append(tail);
    say(trace_);
}

void Layer::say_identity(const Identity& id) {
    say("Send Server Name : " + id.name);
    say("Send Server Type : " + id.type);
    say("Send Server Eigen Value : " + id.eigenvalue);
}

// The pointer stays good while other connections are added, since the map owns each Conn through a
// unique_ptr. It dies when forget() or stop() erases the entry, so look the handle up again after
// calling out to a handler.
Layer::Conn* Layer::find(Handle h) {
    auto it = conns_.find(h);
    return it == conns_.end() ? nullptr : it->second.get();
}

const Layer::Conn* Layer::find(Handle h) const {
    auto it = conns_.find(h);
    return it == conns_.end() ? nullptr : it->second.get();
}

// Handles come from the counter that also numbers listening sockets and is not reset by stop(), so
// an old handle does not come to mean a newer connection. A descriptor of -1 is allowed;
// connect_start fills it in later.
Handle Layer::add(int fd, Phase phase) {
    auto c = std::make_unique<Conn>();
    c->handle = next_handle_++;
    c->fd = fd;
    c->phase = phase;
    c->started = c->last_byte = Clock::now();
    const Handle h = c->handle;
    conns_.emplace(h, std::move(c));
    return h;
}

void Layer::forget(Handle h) {
    if (Conn* c = find(h)) {
        if (c->fd >= 0) ::close(c->fd);
        conns_.erase(h);
    }
    handshakes_.erase(std::remove(handshakes_.begin(), handshakes_.end(), h), handshakes_.end());
}

// A closed connection keeps its entry and its last error, so the code can still be read after the
// close. An unknown handle gives EBADF.
int Layer::error_code(Handle h) const {
    const Conn* c = find(h);
    return c ? c->error : EBADF;
}

bool Layer::is_open(Handle h) const {
    const Conn* c = find(h);
    return c && c->fd >= 0;
}

// ---- start-up, bind, stop ------------------------------------------------

void Layer::start_up() {
    if (core::Console* c = console_ ? console_() : nullptr) {
        c->set_colour("W/B");
        c->clear();
    }
    say("Welcome To");
    say("TCP/IP Server ");
    // The listed connections are forgotten; forgetting one closes it, so a
    // second start-up leaks no descriptor. The current client connection
    // keeps its value, and with it its connection.
    for (const std::vector<Handle>* list : {&accepted_, &clients_})
        for (Handle h : *list)
            if (h != current_client_) forget(h);
    accepted_.clear();
    clients_.clear();
    group_.clear();
    handshakes_.clear();
    current_accepted_ = 0;
    listen_ = ClientMode;
    client_ = NotConnected;
    waiting_ = false;
    multisend = false;
    feedback = false;
    verdict_ = false;
}

std::optional<std::string> Layer::bind(std::string_view port_text) {
    const Listening l = open_listening(port_text, system_backlog());
    // A second bind replaces the first listening socket and its thread.
    if (l.fd >= 0) {
        acceptor_.listen_on(l.fd);
        listen_handle_ = next_handle_++;
    }
    // Printed once the socket listens, so a peer that waits for the lines
    // can connect.
    say(" BIND ");
    say(" Port         : " + std::string(port_text));
    if (l.fd < 0) return l.failure;
    waiting_ = true;
    listen_ = Bound;
    return std::nullopt;
}

void Layer::stop() {
    acceptor_.stop();
    for (auto& [h, c] : conns_)
        if (c->fd >= 0) ::close(c->fd);
    conns_.clear();
    accepted_.clear();
    clients_.clear();
    group_.clear();
    handshakes_.clear();
    listen_handle_ = current_accepted_ = current_client_ = 0;
    listen_ = ClientMode;
    client_ = NotConnected;
    waiting_ = verdict_ = multisend = feedback = false;
    failures_.clear();
}

// Hands over the collected failures and leaves the list empty, so each is reported to one caller.
std::vector<std::string> Layer::take_failures() {
    std::vector<std::string> f;
    f.swap(failures_);
    return f;
}

// ---- the state machine's predicates ----------------------------------------

ListenState Layer::next_listen_state() const {
    return !handshakes_.empty() ? Handshake : any_served() ? Serving : Bound;
}

// Listen state 3 serves like 2 the connections whose handshake is done: a
// slow handshake must not silence the others.
bool Layer::serving_now() const {
    return listen_ == Serving || (listen_ == Handshake && any_served());
}

bool Layer::is_served(Handle h) const {
    const Conn* c = find(h);
    return c && c->phase == Phase::Served;
}

bool Layer::any_served() const {
    return std::any_of(accepted_.begin(), accepted_.end(),
                       [this](Handle h) { return is_served(h); });
}

bool Layer::takes_lines(const Conn& c, bool serving) const {
    if (serving) return c.phase == Phase::Served;
    return c.phase == Phase::Accepted || c.phase == Phase::Unaccepted;
}

// ---- hand-overs ----------------------------------------------------------

void Layer::apply_handovers() {
    for (Handover& h : acceptor_.take()) {
        for (const std::string& line : h.lines) say(line);
        if (!h.failure.empty()) {
            say(" Accept Failed : " + h.failure);
            failures_.push_back(h.failure);
        }
        if (h.fd < 0) continue;
        const Handle handle = add(h.fd, Phase::Handshake);
        Conn& c = *find(handle);
        c.deadline = c.started + kByteWait;
        current_accepted_ = handle;
        listen_ = Handshake;
        accepted_.push_back(handle);
        handshakes_.push_back(handle);
        waiting_ = true;
    }
}

// ---- connect -------------------------------------------------------------

void Layer::new_connect_group() {
    // Starts a new set of peers for send_to_peers(): connections started from here on join it. The
    // earlier ones stay open and are only no longer addressed as a group.
    group_.clear();
}

Handle Layer::connect_start(std::string_view address, std::string_view port_text) {
    client_ = Connecting;
    const Handle h = add(-1, Phase::Connecting);
    Conn& c = *find(h);
    c.address = address;
    c.port = port_text;
    c.deadline = c.started + kConnectTimeout;
    current_client_ = h;
    clients_.push_back(h);
    group_.push_back(h);
    say(" Connect ");
    say(" Address : " + c.address);
    say(" Port         : " + c.port);

    const Dialled d = start_connect(address, port_text);
    c.fd = d.fd;
    if (d.fd < 0)
        fail_connect(c, d.error);
    else if (d.connected)
        send_handshake(c);
    return h;
}

void Layer::send_handshake(Conn& c) {
    const Identity id = identity_();
    say_identity(id);
    // The clock restarts here, so time spent connecting does not count against the wait for the
    // answer. What flush() cannot send stays in c.out and follows on POLLOUT.
    c.phase = Phase::Answer;
    c.started = c.last_byte = Clock::now();
    c.deadline = c.started + kByteWait;
    c.out += handshake_text(id);
    flush(c);
}

void Layer::advance_connect(Conn& c, short revents) {
    if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
    if (const int error = connect_error(c.fd))
        fail_connect(c, error);
    else
        send_handshake(c);
}

// A connect that never got as far as its handshake: the handshake it would
// have sent is still shown, and the answer is none.
void Layer::fail_connect(Conn& c, int error) {
    close_conn(c, error);
    say_identity(identity_());
    finish_connect(c, std::nullopt);
}

void Layer::finish_connect(Conn& c, std::optional<std::string> answer) {
    say("Connection Status : " + answer.value_or(""));
    const bool accepted = answer && answer_accepts(*answer);
    c.phase = accepted ? Phase::Accepted : Phase::Unaccepted;
    client_ = accepted ? Connected : NotConnected;
}

void Layer::settle(Handle h) {
    for (;;) {
        Conn* c = find(h);
        if (!c || (c->phase != Phase::Connecting && c->phase != Phase::Answer)) return;
        std::vector<pollfd> fds;
        if (c->fd >= 0) {
            short events = c->phase == Phase::Connecting ? POLLOUT : POLLIN;
            if (!c->out.empty()) events |= POLLOUT;
            fds.push_back(pollfd{c->fd, events, 0});
        }
        wait_for_io(fds, c->deadline);
        now_ = Clock::now();
        if (!fds.empty() && fds[0].revents) absorb_conn(*c, fds[0].revents);
        expire(now_);
    }
}

void Layer::client_close() {
    // Only the socket goes: the entry and client_ stay as they are, so a later send finds the
    // connection and records ENOTCONN.
    if (Conn* c = find(current_client_); c && c->fd >= 0) close_conn(*c, 0);
}

// ---- bytes in and out ----------------------------------------------------

void Layer::close_conn(Conn& c, int error) {
    // The entry stays in conns_ with its error and its input, so whole lines received before the
    // close can still be taken. Unsent output is dropped.
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
    c.error = error;
    c.out.clear();
}

// Sends as much as the kernel takes without blocking: a full socket buffer leaves the rest for a
// later POLLOUT, an interrupted call is repeated, and another failure closes the connection.
// MSG_NOSIGNAL matters because a peer that is gone would otherwise raise SIGPIPE and could end the
// process.
void Layer::flush(Conn& c) {
    std::size_t sent = 0;
    while (c.fd >= 0 && sent < c.out.size()) {
        const ssize_t n =
            ::send(c.fd, c.out.data() + sent, c.out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (errno != EINTR) break;
        } else {
            close_conn(c, n < 0 ? errno : EPIPE);
            return;
        }
    }
    c.out.erase(0, sent);
}

void Layer::read_some(Conn& c) {
    if (c.fd < 0 || c.in.has_line()) return;
    char buf[kReadChunk];
    const std::size_t want = std::min(kReadChunk, c.in.room());
    const ssize_t n = ::recv(c.fd, buf, want, MSG_DONTWAIT);
    if (n > 0) {
        c.in.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        c.last_byte = now_;
        if (c.phase == Phase::Answer || c.phase == Phase::Handshake)
            c.deadline = std::min(c.last_byte + kByteWait, c.started + kHandshakeCap);
    } else if (n == 0) {
        close_conn(c, 0);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        close_conn(c, errno);
    }
}

void Layer::absorb_conn(Conn& c, short revents) {
    if (c.phase == Phase::Connecting) {
        advance_connect(c, revents);
        return;
    }
    if (revents & POLLOUT) flush(c);
    if (revents & (POLLIN | POLLHUP | POLLERR)) read_some(c);
    if (c.phase == Phase::Answer) {
        // The answer is looked for before the closed socket, so a peer that answers and hangs up
        // at once still gets its answer counted.
        if (std::optional<std::string> answer = c.in.take())
            finish_connect(c, std::move(answer));
        else if (c.fd < 0)
            finish_connect(c, std::nullopt);
    }
}

// ---- sends ---------------------------------------------------------------

void Layer::send_line(Handle h, const std::string& line, bool trace) {
    if (Conn* c = find(h)) {
        if (c->fd < 0) {
            c->error = ENOTCONN;
        } else if (c->out.size() + line.size() > kSendBufferLimit) {
            say(" Connection Dropped : its peer does not read");
            close_conn(*c, ENOBUFS);
        } else {
            c->out += line;
            flush(*c);
        }
    }
    if (trace && tracing()) {
        say(" Send Data :", std::string_view(line).substr(0, line.size() - kLineEnd.size()));
        say(" Error Code : ", std::to_string(error_code(h)));
    }
}

void Layer::send_to_served(const std::string& line) {
    for (std::size_t i = 0; i < accepted_.size(); ++i) {
        if (!is_served(accepted_[i])) continue;
        current_accepted_ = accepted_[i];
        send_line(current_accepted_, line, true);
    }
}

void Layer::send_to_mode(const std::string& line, std::string_view none_message) {
    if (serving_now()) {
        if (multisend)
            send_to_served(line);
        else if (is_served(current_accepted_))
            send_line(current_accepted_, line, true);
    } else if (listen_ == ClientMode) {
        if (client_ == Connected)
            send_line(current_client_, line, true);
        else
            say(none_message);
    }
}

void Layer::send_to_peers(const std::string& line, std::string_view none_message) {
    if (listen_ != ClientMode) {
        send_to_mode(line, none_message);
        return;
    }
    bool any = false;
    for (std::size_t i = 0; i < group_.size(); ++i) {
        const Conn* c = find(group_[i]);
        if (!c || c->phase != Phase::Accepted) continue;
        any = true;
        send_line(group_[i], line, true);
    }
    if (!any) say(none_message);
}

void Layer::send_data(std::string_view text) {
    send_to_mode(data_line(text), " No Connection To Send Data ");
}
void Layer::send_veto(std::string_view name) {
    send_to_mode(veto_line(name), " No Connection To Send Veto ");
}
void Layer::send_data_to_peers(std::string_view text) {
    send_to_peers(data_line(text), " No Connection To Send Data ");
}
void Layer::send_veto_to_peers(std::string_view name) {
    send_to_peers(veto_line(name), " No Connection To Send Veto ");
}

// ---- the engine pass -----------------------------------------------------

void Layer::pass(int wait_ms) {
    Layer* self = this;
    pass_all(std::span<Layer* const>(&self, 1), wait_ms);
}

void Layer::pass_all(std::span<Layer* const> layers, int wait_ms, std::span<pollfd> also) {
    // One loop a thread, so that its poll list keeps its room from pass to
    // pass. A handler that runs a pass of its own reuses it safely: the
    // outer pass has done with the list by the time handlers run.
    static thread_local EventLoop loop;
    loop.pass(layers, wait_ms, also);
}

void Layer::begin_pass() {
    apply_handovers();
    if (waiting_) {
        acceptor_.start();
        waiting_ = false;
    }
}

bool Layer::can_be_woken() const {
    return !polled_.empty() || acceptor_.listening();
}

// One walk over the connections: what each needs from the wait, when the
// handshake and connect waits end, and whether an answer waits already.
bool Layer::prepare_poll(std::vector<pollfd>& fds, Clock::time_point& until) {
    fds.push_back(pollfd{acceptor_.wake_fd(), POLLIN, 0});
    polled_.clear();
    connects_pending_ = false;
    bool ready = false;
    for (auto& [h, c] : conns_) {
        if (c->phase == Phase::Connecting || c->phase == Phase::Answer) {
            connects_pending_ = true;
            until = std::min(until, c->deadline);
            if (c->phase == Phase::Answer && (c->in.has_line() || c->fd < 0)) ready = true;
        }
        if (c->fd < 0) continue;
        short events = 0;
        if (c->phase == Phase::Connecting) {
            events = POLLOUT;
        } else {
            if (!c->in.has_line()) events |= POLLIN;
            if (!c->out.empty()) events |= POLLOUT;
        }
        if (events == 0) continue;
        fds.push_back(pollfd{c->fd, events, 0});
        polled_.push_back(c.get());
    }
    if (listen_ == Handshake && !handshakes_.empty()) {
        const Conn* c = find(handshakes_.front());
        if (c) until = std::min(until, c->deadline);
        if (!c || c->fd < 0 || c->in.has_line()) ready = true;
    }
    if (ready) return true;
    const bool serving = serving_now();
    if (!serving && listen_ != ClientMode) return false;
    for (Handle h : serving ? accepted_ : clients_)
        if (const Conn* c = find(h); c && takes_lines(*c, serving) && c->in.has_line()) return true;
    return false;
}

void Layer::absorb_poll(std::span<const pollfd> fds, Clock::time_point now) {
    now_ = now;
    if (fds.empty()) return;
    woken_ = (fds[0].revents & POLLIN) != 0;
    for (std::size_t i = 1; i < fds.size() && i - 1 < polled_.size(); ++i)
        if (fds[i].revents) absorb_conn(*polled_[i - 1], fds[i].revents);
    polled_.clear();
}

void Layer::expire(Clock::time_point now) {
    for (auto& [h, c] : conns_) {
        if (now < c->deadline) continue;
        if (c->phase == Phase::Connecting)
            fail_connect(*c, ETIMEDOUT);
        else if (c->phase == Phase::Answer)
            finish_connect(*c, std::nullopt);  // a late answer stays buffered: a data line
    }
}

void Layer::run_pass() {
    if (woken_) {
        // A client handed over during the wait: its handshake has often
        // arrived with it, so this pass can answer it already.
        woken_ = false;
        acceptor_.clear_wake();
        apply_handovers();
        for (Handle h : handshakes_)
            if (Conn* c = find(h)) read_some(*c);
    }
    if (connects_pending_) expire(now_);
    if (listen_ == Handshake) handshake_step();
    if (serving_now())
        poll_lines(accepted_, current_accepted_, true);
    else if (listen_ == ClientMode && !clients_.empty())
        poll_lines(clients_, current_client_, false);
}

// ---- handshakes ----------------------------------------------------------

// One handshake a pass, oldest accepted connection first. It is answered
// once its three lines are there, or once no byte came for a byte wait (or
// the cap passed, or the peer went): the missing lines are then empty.
void Layer::handshake_step() {
    while (!handshakes_.empty() && !find(handshakes_.front())) handshakes_.pop_front();
    if (handshakes_.empty()) {
        listen_ = next_listen_state();
        return;
    }
    Conn& c = *find(handshakes_.front());
    if (!c.turn_started) {
        // Its wait starts with its turn, not with its accept: behind a queue
        // of handshakes a connection would find its wait over before its
        // lines were even read. What the kernel holds for it is read now.
        c.turn_started = true;
        c.started = now_;
        c.deadline = now_ + kByteWait;
        read_some(c);
    }
    const bool complete = c.handshake.read(c.in);
    if (!complete && c.fd >= 0 && now_ < c.deadline) return;
    handshakes_.pop_front();
    finish_handshake(c);
}

void Layer::finish_handshake(Conn& c) {
    const Handle h = c.handle;
    const Identity peer = c.handshake.peer;
    say("Sender Server Name : " + peer.name);
    say("Sender Server Type : " + peer.type);
    say("Sender Server Eigen Value : " + peer.eigenvalue);
    current_accepted_ = h;
    verdict_ = true;
    sink_.connection_request(peer);
    Conn* now = find(h);  // the handlers may have forgotten it (a new start-up)
    if (!now) return;
    if (verdict_) {
        now->phase = Phase::Served;
        send_line(h, data_line(kAccepted), false);
    } else {
        say("Connection Refused");
        send_line(h, data_line(kRefused), false);
        if (now->fd >= 0) ::shutdown(now->fd, SHUT_WR);
        forget(h);
        accepted_.erase(std::remove(accepted_.begin(), accepted_.end(), h), accepted_.end());
        current_accepted_ = accepted_.empty() ? 0 : accepted_.back();
    }
    listen_ = next_listen_state();
}

// ---- lines ---------------------------------------------------------------

void Layer::dispatch(std::string_view line, bool trace) {
    if (std::optional<std::string_view> name = veto_name(line)) {
        if (trace) say("Veto : ", *name);
        sink_.veto(*name);
    } else {
        if (trace) say("Data : ", line);
        sink_.data(line);
    }
}

// At most one line of each listed connection, in list order; `current`
// names the connection a line came from while it is handled, and the last
// of the list afterwards.
void Layer::poll_lines(std::vector<Handle>& list, Handle& current, bool serving) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        current = list[i];
        Conn* c = find(current);
        if (!c || !takes_lines(*c, serving)) continue;
        // The line goes into line_'s room and gives it back after, so that
        // moving a line allocates nothing; a pass run by a handler meanwhile
        // finds line_ empty and uses a room of its own.
        std::string line = std::move(line_);
        if (c->in.take(line) && !blank_line(line)) {
            const bool trace = tracing();
            dispatch(line, trace);
            if (trace) {
                say(" Data Arrival :", line);
                say(" Error Code : ", std::to_string(error_code(current)));
            }
            if (serving && feedback) {
                const Handle keep = current_accepted_;
                send_to_served(data_line(line));
                current_accepted_ = keep;
            }
        }
        line_ = std::move(line);
    }
}

}  // namespace kv::tcp
