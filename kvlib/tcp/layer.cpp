// The TCP layer object (see layer.hpp for its states, threads and waits).
#include "kvlib/tcp/layer.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kvlib/core/console.hpp"
#include "kvlib/core/text.hpp"

namespace kv::tcp {

namespace {

// Hand-overs the engine has not taken yet; beyond this the thread waits
// for room instead of accepting, and the kernel's backlog holds the rest.
constexpr std::size_t kQueueLimit = 256;
// Upper bound of one recv and size of the stack buffer in read_some, so raising it raises the
// stack use of each read.
constexpr std::size_t kReadChunk = 64 * 1024;

// The port number written at the start of a port text: 0 when there is
// none or it is no port.
int port_number(std::string_view port_text) {
    // Callers treat 0 as the failure value: open_listening turns it into a message and
    // connect_start into EINVAL. The bounds keep the later cast to uint16_t exact; "65535" passes,
    // while "0" and "65536" both give 0.
    std::int64_t n = 0;
    if (!core::text_to_number(port_text).whole_number(n) || n < 1 || n > 65535) return 0;
    return static_cast<int>(n);
}

// Used for accepted and for client sockets, so that a peer that vanished silently ends up as a
// recv error, which read_some turns into a close. The result is ignored because a socket without
// keepalive still works.
void set_keepalive(int fd) {
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
}

// Cuts by length alone without looking at the characters, so the caller must pass a line that ends
// in kLineEnd.
std::string strip_line_end(const std::string& line) {
    return line.substr(0, line.size() - kLineEnd.size());
}

// The one place where the engine waits: for any of the descriptors, until
// `until` at the latest.
void wait_for_io(std::vector<pollfd>& fds, Clock::time_point until) {
    // Rounding up matters: 0.4 ms left becomes a wait of 1 ms, where rounding down would give 0
    // and make the callers spin until the deadline. The cap of 60000 keeps the cast to int in
    // range.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const int ms = left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
    if (::poll(fds.data(), fds.size(), ms) < 0) {
        for (pollfd& p : fds) p.revents = 0;  // EINTR: nothing happened
    }
}

}  // namespace

// The eventfd is non-blocking because apply_handovers reads it on each pass, mostly with no wake
// pending, and must not hang there.
Layer::Layer(Sink& sink, std::function<Identity()> identity, ConsoleSource console)
    : sink_(sink), identity_(std::move(identity)), console_(console) {
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

// stop() joins the accept thread first; only then may the eventfd that the thread writes to be
// closed.
Layer::~Layer() {
    stop();
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool Layer::tracing() const {
    return console_ && console_();
}

// The console is asked for on each call, and without one the line is dropped.
void Layer::say(std::string_view line) {
    if (core::Console* c = console_ ? console_() : nullptr) c->line(line);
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

// Only conns_ and greetings_ are cleaned here. The handle may remain in accepted_, clients_ or
// group_, whose users skip handles that find() no longer knows.
void Layer::forget(Handle h) {
    if (Conn* c = find(h)) {
        if (c->fd >= 0) ::close(c->fd);
        conns_.erase(h);
    }
    greetings_.erase(std::remove(greetings_.begin(), greetings_.end(), h), greetings_.end());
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
    greetings_.clear();
    current_accepted_ = 0;
    listen_ = ClientMode;
    client_ = NotConnected;
    waiting_ = false;
    multisend = false;
    feedback = false;
    verdict_ = false;
}

// The accept thread does not start here: waiting_ makes the next begin_pass() start it, and until
// then the kernel's backlog holds arriving clients. On failure the lines are still printed, but
// listen_ and waiting_ keep their values.
std::optional<std::string> Layer::bind(std::string_view port_text) {
    std::optional<std::string> failed = open_listening(port_number(port_text), port_text);
    // Printed once the socket listens, so a peer that waits for the lines
    // can connect.
    say(" BIND ");
    say(" Port         : " + std::string(port_text));
    if (failed) return failed;
    waiting_ = true;
    listen_ = Bound;
    return std::nullopt;
}

// The new socket must be listening before the old one is given up, so a failed bind returns its
// message and leaves an earlier listener running.
std::optional<std::string> Layer::open_listening(int port, std::string_view port_text) {
    if (port == 0) return "port \"" + std::string(port_text) + "\" has no port number";
    const std::string name = "port " + std::to_string(port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "cannot make a socket for " + name + ": " + std::strerror(errno);
    // Lets the port be bound again while old connections of it linger in TIME_WAIT after a
    // restart.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 ||
        ::listen(fd, kBacklog) < 0) {
        // Saved first because close() may overwrite errno before the message is built.
        const int e = errno;
        ::close(fd);
        return "cannot listen on " + name + ": " + std::strerror(e);
    }
    // A second bind replaces the first listening socket and its thread.
    if (listen_fd_ >= 0) {
        std::vector<std::string> keep = failures_;
        stop_accepting();
        failures_ = std::move(keep);
    }
    listen_fd_ = fd;
    listen_handle_ = next_handle_++;
    return std::nullopt;
}

// Order matters: raise the flag, wake the thread, join it, and only then close the descriptor and
// drain the queue. Does no harm when there is no thread or no listening socket.
void Layer::stop_accepting() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    // Wakes a thread that waits for queue room or pauses after running out of descriptors;
    // shutdown() reaches only one blocked in accept.
    room_.notify_all();
    // A thread blocked in accept() returns at once after shutdown(); closing
    // the descriptor alone would not wake it.
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
    if (accept_thread_.joinable()) accept_thread_.join();
    // Closed after the join, because the number could otherwise be reused while the thread still
    // accepts on it.
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    std::vector<Handover> left;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Queued descriptors have no Conn yet, so nothing else would close them. Resetting
        // stopping_ lets a thread started by a later bind run.
        left.swap(queue_);
        stopping_ = false;
    }
    for (Handover& h : left)
        if (h.fd >= 0) ::close(h.fd);
}

void Layer::stop() {
    // With the thread joined first, no new hand-over can arrive while the connections and states
    // below are cleared.
    stop_accepting();
    for (auto& [h, c] : conns_)
        if (c->fd >= 0) ::close(c->fd);
    conns_.clear();
    accepted_.clear();
    clients_.clear();
    group_.clear();
    greetings_.clear();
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

// ---- the accept thread ---------------------------------------------------

void Layer::start_accept_thread() {
    // A thread that ended by itself still counts as joinable, so it is replaced only after
    // stop_accepting() has joined it. The descriptor is copied into the lambda so the thread never
    // reads listen_fd_, which belongs to the engine.
    if (accept_thread_.joinable() || listen_fd_ < 0) return;
    accept_thread_ = std::thread([this, fd = listen_fd_] { accept_loop(fd); });
}

// Runs on the accept thread: touches only its own descriptors, queue_ and
// stopping_ (under mu_), and the eventfd.
void Layer::accept_loop(int listen_fd) {
    // Passes one accepted descriptor to the engine, waiting while the queue is full. It returns
    // false once stopping, after closing the descriptor, which has no other owner at that point.
    auto hand_over = [this](Handover h) {
        std::unique_lock<std::mutex> lock(mu_);
        room_.wait(lock, [this] { return stopping_ || queue_.size() < kQueueLimit; });
        if (stopping_) {
            if (h.fd >= 0) ::close(h.fd);
            return false;
        }
        queue_.push_back(std::move(h));
        lock.unlock();
        const std::uint64_t one = 1;
        // Ends a poll the engine may be sleeping in. The result can be ignored: the write would
        // fail with EAGAIN only when the counter is full, and then the eventfd is readable anyway.
        [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
        return true;
    };
    // What the thread queues besides connections (its console lines, its
    // failures) stays within the queue's bound too, and a failure that
    // repeats is reported once, until an accept succeeds again.
    bool announce = true;
    std::string last_failure;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (stopping_) return;
            // Queued without a wake, as are the failures below, so such entries show up at the
            // next apply_handovers() rather than ending a wait. With a full queue the line is
            // skipped.
            if (announce && queue_.size() < kQueueLimit)
                queue_.push_back(Handover{-1, {"before accept"}, {}});
            announce = false;
        }
        // The listening socket itself blocks, which is where this thread normally sleeps; the
        // accepted one is non-blocking because the engine must not wait on it.
        const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            std::unique_lock<std::mutex> lock(mu_);
            if (stopping_) return;
            // These say nothing about the listening socket, for instance a client that left before
            // it was accepted, so the loop retries without a report.
            if (e == EINTR || e == ECONNABORTED || e == EAGAIN) continue;
            std::string failure = std::string("accept failed: ") + std::strerror(e);
            if (failure != last_failure && queue_.size() < kQueueLimit) {
                last_failure = failure;
                queue_.push_back(Handover{-1, {}, std::move(failure)});
            }
            // Out of descriptors or memory passes; anything else (the socket
            // is no longer listening) ends the thread.
            const bool passes = e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
            // Pauses so that a lasting shortage does not turn into a busy loop. Waiting on room_
            // releases mu_ and lets stop_accepting() end the pause early, while a mere notice of
            // queue room does not.
            if (passes) room_.wait_for(lock, kByteWait, [this] { return stopping_; });
            if (!passes || stopping_) return;
            continue;
        }
        set_keepalive(fd);
        if (!hand_over(Handover{fd, {"after accept", "Send welcome"}, {}})) return;
        announce = true;
        last_failure.clear();
    }
}

void Layer::apply_handovers() {
    // The wake is taken before the queue: a hand-over queued in between
    // writes the eventfd again and ends the next wait, where taking the wake
    // after the queue would swallow its wake and leave it queued for a
    // whole wait (longer than a client waits for its answer).
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
    std::vector<Handover> got;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Swapping keeps the lock short: console output and the set-up of connections happen
        // without it, so the accept thread is not held up by them.
        got.swap(queue_);
    }
    room_.notify_all();
    for (Handover& h : got) {
        for (const std::string& line : h.lines) say(line);
        if (!h.failure.empty()) {
            say(" Accept Failed : " + h.failure);
            failures_.push_back(h.failure);
        }
        if (h.fd < 0) continue;
        const Handle handle = add(h.fd, Phase::Greeting);
        Conn& c = *find(handle);
        // First limit for the peer's greeting; read_some moves it on as bytes arrive. It is
        // enforced in handshake_step(), not in expire().
        c.deadline = c.started + kByteWait;
        current_accepted_ = handle;
        listen_ = Handshake;
        accepted_.push_back(handle);
        greetings_.push_back(handle);
        waiting_ = true;
    }
}

// ---- connect -------------------------------------------------------------

void Layer::new_connect_group() {
    // Starts a new set of peers for send_to_peers(): connections started from here on join it. The
    // earlier ones stay open and are only no longer addressed as a group.
    group_.clear();
}

void Layer::say_identity(const Identity& id) {
    say("Send Server Name : " + id.name);
    say("Send Server Type : " + id.type);
    say("Send Server Eigen Value : " + id.eigenvalue);
}

// Returns a handle in every case; a failed attempt is a connection without a descriptor that
// carries its error. The connect itself does not block, though the name lookup does. The rest
// happens in later passes or in settle().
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

    const int port = port_number(port_text);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int error = 0;
    if (port == 0) {
        error = EINVAL;
    } else if (::getaddrinfo(c.address.c_str(), nullptr, &hints, &found) != 0 || !found) {
        error = EHOSTUNREACH;
    } else {
        // Only the first IPv4 address is tried, and it is copied because freeaddrinfo() releases
        // the list.
        sockaddr_in addr = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
        ::freeaddrinfo(found);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c.fd < 0) {
            error = errno;
        } else {
            set_keepalive(c.fd);
            // An immediate success goes straight to the handshake. EINPROGRESS is no error: the
            // phase stays Connecting until poll reports the socket writable and advance_connect()
            // reads the outcome.
            if (::connect(c.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
                send_handshake(c);
            else if (errno != EINPROGRESS)
                error = errno;
        }
    }
    if (error != 0) {
        // Failure prints the identity and the status just as success does, so the console shows
        // the same lines either way.
        close_conn(c, error);
        say_identity(identity_());
        finish_connect(c, std::nullopt);
    }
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

// Writable only means that the attempt is over; SO_ERROR tells whether it succeeded. POLLERR and
// POLLHUP are accepted too, since a refused connect may be reported that way.
void Layer::advance_connect(Conn& c, short revents) {
    if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len) < 0) error = errno;
    if (error == 0) {
        send_handshake(c);
        return;
    }
    close_conn(c, error);
    say_identity(identity_());
    finish_connect(c, std::nullopt);
}

// No answer prints as an empty status. Failed and refused attempts also enter phase Client, so
// accepted_handshake, not the phase, tells whether the peer agreed. client_ follows whichever
// attempt finished last.
void Layer::finish_connect(Conn& c, std::optional<std::string> answer) {
    say("Connection Status : " + answer.value_or(""));
    c.accepted_handshake = answer && answer_accepts(*answer);
    c.phase = Phase::Client;
    client_ = c.accepted_handshake ? Connected : NotConnected;
}

// Blocks the engine until this one attempt is decided, polling its socket alone. It ends because
// expire() finishes the connection at its deadline. The handle is looked up anew each round rather
// than trusting a pointer across the wait.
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
        if (!fds.empty() && fds[0].revents) absorb_conn(*c, fds[0].revents);
        expire(Clock::now());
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
    // Nothing more is read while a whole line waits, which bounds the memory per connection and
    // lets TCP slow down a fast sender.
    if (c.fd < 0 || c.in.has_line()) return;
    char buf[kReadChunk];
    // c.in.room() must not be 0 here: a recv of zero bytes returns 0, which below means that the
    // peer closed.
    const std::size_t want = std::min(kReadChunk, c.in.room());
    const ssize_t n = ::recv(c.fd, buf, want, MSG_DONTWAIT);
    if (n > 0) {
        c.in.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        c.last_byte = Clock::now();
        // Each byte received renews the wait, but a peer that trickles bytes cannot push it past
        // started + kHandshakeCap.
        if (c.phase == Phase::Answer || c.phase == Phase::Greeting)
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
    // Callers pass false for the handshake verdict, which keeps that line out of the trace. The
    // code is read after the send, so it reflects a close that the send caused.
    if (trace && tracing()) {
        say(" Send Data :" + strip_line_end(line));
        say(" Error Code : " + std::to_string(error_code(h)));
    }
}

// ---- sends ---------------------------------------------------------------

bool Layer::any_served() const {
    // Goes by phase alone: a served connection whose socket has closed still counts until it is
    // forgotten, which lets its buffered lines be handled.
    for (Handle h : accepted_)
        if (const Conn* c = find(h); c && c->phase == Phase::Served) return true;
    return false;
}

// A connection the pass polls and sends reach in the mode: served accepted
// connections when serving, answered client connections in client mode.
bool Layer::eligible(const Conn& c, bool serving) const {
    return serving ? c.phase == Phase::Served : c.phase == Phase::Client;
}

void Layer::send_to_mode(const std::string& line, std::string_view none_message) {
    // Listen state 3 serves like 2 the connections whose handshake is done:
    // a slow handshake must not silence the others.
    if (listen_ == Serving || (listen_ == Handshake && any_served())) {
        // Without multisend only the current connection is addressed. If that one is still in its
        // handshake, nothing is sent and no message appears.
        if (!multisend) {
            const Conn* c = find(current_accepted_);
            if (c && c->phase == Phase::Served) send_line(current_accepted_, line, true);
            return;
        }
        for (std::size_t i = 0; i < accepted_.size(); ++i) {
            const Conn* c = find(accepted_[i]);
            if (!c || c->phase != Phase::Served) continue;
            // Set before each send and not restored, so after the loop the last served connection
            // is the current one.
            current_accepted_ = accepted_[i];
            send_line(current_accepted_, line, true);
        }
    } else if (listen_ == ClientMode) {
        if (client_ == Connected)
            send_line(current_client_, line, true);
        else
            say(none_message);
    }
}

void Layer::send_to_peers(const std::string& line, std::string_view none_message) {
    // Only client mode has a peer group; when listening, this is the same as send_to_mode(). A
    // group member whose socket has closed still counts as a peer, so it gets ENOTCONN rather than
    // the message.
    if (listen_ != ClientMode) {
        send_to_mode(line, none_message);
        return;
    }
    bool any = false;
    for (std::size_t i = 0; i < group_.size(); ++i) {
        const Conn* c = find(group_[i]);
        if (!c || c->phase != Phase::Client || !c->accepted_handshake) continue;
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
    // One poll serves all layers. With layers of 2 and 1 polled sockets, the first fills entries 0
    // to 2 (wake descriptor plus two), the second 3 and 4, so the bases are 0 and 3 and layers_end
    // is 5; entries of `also` follow from 5.
    std::vector<pollfd> fds;
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(wait_ms < 0 ? 0 : wait_ms);
    bool ready = false, waitable = !also.empty();
    for (Layer* l : layers) {
        l->begin_pass();
        l->poll_base_ = fds.size();
        l->prepare_poll(fds, until);
        // With no socket at all there is nothing to wait for.
        ready = ready || l->work_waiting();
        // Each layer adds its wake descriptor in any case, so only entries beyond that one count
        // as sockets to wait for.
        waitable = waitable || fds.size() > l->poll_base_ + 1 || l->listen_fd_ >= 0;
    }
    const std::size_t layers_end = fds.size();
    fds.insert(fds.end(), also.begin(), also.end());
    // Poll still runs with no wait, so that sockets already ready are picked up along with the
    // buffered work.
    if (ready || !waitable) until = Clock::now();
    wait_for_io(fds, until);
    for (std::size_t i = 0; i < also.size(); ++i) also[i].revents = fds[layers_end + i].revents;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const std::size_t end = i + 1 < layers.size() ? layers[i + 1]->poll_base_ : layers_end;
        layers[i]->absorb_poll(std::span<const pollfd>(fds).subspan(layers[i]->poll_base_,
                                                                    end - layers[i]->poll_base_));
    }
    // Handlers run only after every layer has absorbed its results: they may add or forget
    // connections, which would upset the pointers in polled_.
    for (Layer* l : layers) l->run_pass();
}

void Layer::begin_pass() {
    apply_handovers();
    if (waiting_) {
        start_accept_thread();
        waiting_ = false;
    }
}

// Finds work that poll cannot signal: a buffered whole line, whose socket is then not polled for
// input, or a socket already closed. Without this check the pass would sleep on work it already
// holds.
bool Layer::work_waiting() const {
    const bool serving = listen_ == Serving || listen_ == Handshake;
    for (const auto& [h, c] : conns_) {
        if (c->phase == Phase::Answer && (c->in.has_line() || c->fd < 0)) return true;
    }
    if (listen_ == Handshake && !greetings_.empty()) {
        const Conn* c = find(greetings_.front());
        if (!c || c->fd < 0 || c->in.has_line()) return true;
    }
    const std::vector<Handle>& list = serving ? accepted_ : clients_;
    if (!serving && listen_ != ClientMode) return false;
    for (Handle h : list)
        if (const Conn* c = find(h); c && eligible(*c, serving) && c->in.has_line()) return true;
    return false;
}

void Layer::prepare_poll(std::vector<pollfd>& fds, Clock::time_point& until) {
    // The wake descriptor must come first: absorb_poll() relies on entry i belonging to polled_[i
    // - 1].
    fds.push_back(pollfd{wake_fd_, POLLIN, 0});
    polled_.clear();
    for (auto& [h, c] : conns_) {
        if (c->fd < 0) continue;
        short events = 0;
        if (c->phase == Phase::Connecting) {
            events = POLLOUT;
        } else {
            if (!c->in.has_line()) events |= POLLIN;
            if (!c->out.empty()) events |= POLLOUT;
        }
        // Left out entirely, because poll reports POLLHUP and POLLERR even with no events asked
        // for, and a hung-up peer with a waiting line would end each wait at once.
        if (events == 0) continue;
        fds.push_back(pollfd{c->fd, events, 0});
        polled_.push_back(c.get());
    }
    // Shortens the wait to the nearest deadline, so expire() and handshake_step() act on time even
    // when no byte arrives. Of the greetings only the oldest matters, as it is the next to be
    // answered.
    for (auto& [h, c] : conns_)
        if (c->phase == Phase::Connecting || c->phase == Phase::Answer)
            until = std::min(until, c->deadline);
    if (listen_ == Handshake && !greetings_.empty())
        if (const Conn* c = find(greetings_.front())) until = std::min(until, c->deadline);
}

void Layer::absorb_poll(std::span<const pollfd> fds) {
    if (fds.empty()) return;
    // Only noted here; run_pass() collects the hand-overs once all layers have absorbed their
    // events.
    woken_ = (fds[0].revents & POLLIN) != 0;
    for (std::size_t i = 1; i < fds.size() && i - 1 < polled_.size(); ++i)
        if (fds[i].revents) absorb_conn(*polled_[i - 1], fds[i].revents);
    polled_.clear();
}

void Layer::expire(Clock::time_point now) {
    // Phases Client and Served have no time limit here, and a greeting's limit is left to
    // handshake_step(). Nothing is erased, so the iteration stays valid.
    for (auto& [h, c] : conns_) {
        if (now < c->deadline) continue;
        if (c->phase == Phase::Connecting) {
            close_conn(*c, ETIMEDOUT);
            say_identity(identity_());
            finish_connect(*c, std::nullopt);
        } else if (c->phase == Phase::Answer) {
            // A late answer stays buffered and arrives as a data line.
            finish_connect(*c, std::nullopt);
        }
    }
}

void Layer::run_pass() {
    if (woken_) {
        // A client handed over during the wait: its handshake has often
        // arrived with it, so this pass can answer it already.
        woken_ = false;
        apply_handovers();
        for (Handle h : greetings_)
            if (Conn* c = find(h)) read_some(*c);
    }
    expire(Clock::now());
    // May change listen_, so the state is tested again below; a connection accepted just now can
    // have its first line handled in the same pass.
    if (listen_ == Handshake) handshake_step();
    if (listen_ == Serving || (listen_ == Handshake && any_served()))
        poll_lines(accepted_, current_accepted_, true);
    else if (listen_ == ClientMode && !clients_.empty())
        poll_lines(clients_, current_client_, false);
}

// One handshake a pass, oldest accepted connection first. It is answered
// once its three lines are there, or once no byte came for a byte wait (or
// the cap passed, or the peer went): the missing lines are then empty.
void Layer::handshake_step() {
    while (!greetings_.empty() && !find(greetings_.front())) greetings_.pop_front();
    if (greetings_.empty()) {
        listen_ = any_served() ? Serving : Bound;
        return;
    }
    Conn& c = *find(greetings_.front());
    // Read before the deadline and the socket are checked, so lines that arrived just before a
    // close still count. Lines already read stay in c.greeting when the rest must wait for a later
    // pass.
    const bool complete = c.greeting.read(c.in);
    if (!complete && c.fd >= 0 && Clock::now() < c.deadline) return;
    greetings_.pop_front();
    finish_handshake(c);
}

void Layer::finish_handshake(Conn& c) {
    const Handle h = c.handle;
    // A copy, because a handler may forget the connection and free `c` with it; after the request
    // only the freshly found `now` is used.
    const Identity peer = c.greeting.peer;
    say("Sender Server Name : " + peer.name);
    say("Sender Server Type : " + peer.type);
    say("Sender Server Eigen Value : " + peer.eigenvalue);
    current_accepted_ = h;
    // Acceptance is the default: the connection is refused only if verdict_ is cleared during the
    // request.
    verdict_ = true;
    sink_.connection_request(peer);
    Conn* now = find(h);  // the handlers may have forgotten it (a new start-up)
    if (!now) return;
    if (verdict_) {
        now->phase = Phase::Served;
        send_line(h, data_line(kAccepted), false);
        listen_ = greetings_.empty() ? Serving : Handshake;
        return;
    }
    say("Connection Refused");
    send_line(h, data_line(kRefused), false);
    if (now->fd >= 0) ::shutdown(now->fd, SHUT_WR);
    // `now` is dead after this. forget() leaves accepted_ alone, so the handle is taken out next;
    // then the newest remaining connection becomes current, or 0 if there is none.
    forget(h);
    accepted_.erase(std::remove(accepted_.begin(), accepted_.end(), h), accepted_.end());
    current_accepted_ = accepted_.empty() ? 0 : accepted_.back();
    // After a refusal: the next handshake, else serving the others, else
    // listening as after the bind.
    listen_ = !greetings_.empty() ? Handshake : any_served() ? Serving : Bound;
}

void Layer::dispatch(std::string_view line) {
    const bool trace = tracing();
    // The views passed to the sink point into the caller's line, which must outlive the call;
    // poll_lines() keeps it in a local string.
    if (std::optional<std::string_view> name = veto_name(line)) {
        if (trace) say("Veto : " + std::string(*name));
        sink_.veto(*name);
    } else {
        if (trace) say("Data : " + std::string(line));
        sink_.data(line);
    }
}

// At most one line of each listed connection, in list order; `current`
// names the connection a line came from while it is handled, and the last
// of the list afterwards.
void Layer::poll_lines(std::vector<Handle>& list, Handle& current, bool serving) {
    // Walks by index and checks the size each time, since a handler may connect or start up anew
    // and so change the list, which would invalidate iterators.
    for (std::size_t i = 0; i < list.size(); ++i) {
        current = list[i];
        Conn* c = find(current);
        if (!c || !eligible(*c, serving)) continue;
        std::optional<std::string> line = c->in.take();
        // A blank line is consumed and dropped, and it uses up this connection's turn in the pass.
        if (!line || blank_line(*line)) continue;
        dispatch(*line);
        // `c` may be gone after the dispatch, so only the owned line and the handle are used from
        // here on.
        if (tracing()) {
            say(" Data Arrival :" + *line);
            say(" Error Code : " + std::to_string(error_code(current)));
        }
        if (serving && feedback) {
            // Serving, `current` refers to current_accepted_ itself, so it is restored after the
            // echo has moved it. The echo goes to all served connections, the sender among them.
            const Handle keep = current_accepted_;
            const std::string echo = data_line(*line);
            for (std::size_t j = 0; j < accepted_.size(); ++j) {
                const Conn* to = find(accepted_[j]);
                if (!to || to->phase != Phase::Served) continue;
                current_accepted_ = accepted_[j];
                send_line(current_accepted_, echo, true);
            }
            current_accepted_ = keep;
        }
    }
}

}  // namespace kv::tcp
