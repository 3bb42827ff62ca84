// What kvwatch knows of a shared directory (see model.hpp).
//
// A connection's state, read from the records alone:
//   closed    a close record of its number was seen, or its request record
//             is marked handled (the addressee deletes it on a close);
//   accepted  its request answers TRUE;
//   refused   the addressee has handled a record written after the request:
//             an addressee examines records one by one in number order, so
//             it has seen the request and left it unanswered;
//   waiting   none of these.
#include "tools/kvwatch/model.hpp"

#include <algorithm>

#include "kvlib/core/text.hpp"
#include "kvlib/layer3/gateway.hpp"

namespace kv::kvwatch {

namespace {

std::string trimmed(std::string_view s) {
    return std::string(core::trim_blanks(s));
}

// Clamped at zero, so a moment taken slightly after `to` gives no negative age.
double seconds_between(Clock::time_point from, Clock::time_point to) {
    return std::max(0.0, std::chrono::duration<double>(to - from).count());
}

}  // namespace

// The words also go into the JSON and graph outputs, so changing one changes what scripts read.
// With no default label, a compiler's switch warnings can point out an enumerator that was added
// without a name.
const char* life_name(Life l) {
    switch (l) {
        case Life::Alive: return "alive";
        case Life::Gone: return "gone";
        case Life::Unknown: break;
    }
    return "unknown";
}

const char* state_name(State s) {
    switch (s) {
        case State::Waiting: return "waiting";
        case State::Accepted: return "accepted";
        case State::Refused: return "refused";
        case State::Closed: break;
    }
    return "closed";
}

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::Request: return "request";
        case Kind::Veto: return "veto";
        case Kind::Data: return "data";
        case Kind::Close: return "close";
        case Kind::Unknown: break;
    }
    return "unknown";
}

// The maps and comparisons by name in this model go through this key, so "Srv " and "SRV" are one
// server. Applying it to a key again changes nothing.
std::string name_key(std::string_view name) {
    return core::upper_ascii(core::trim_blanks(name));
}

void Model::reset_registry() {
    registry_.clear();
    alive_registrations_.clear();
}

// Forgets all that came from KV2.DBF together. A leftover handled_up_to_ would make new requests
// look refused, and a leftover requests_asked_ would keep requests_wanted() from naming the same
// numbers again. epoch_ stays, so the seconds count on.
void Model::reset_exchange() {
    connections_.clear();
    waiting_.clear();
    handled_up_to_.clear();
    pairs_.clear();
    gateway_.clear();
    first_seen_.clear();
    shown_name_.clear();
    messages_.clear();
    alive_requests_.clear();
    requests_asked_.clear();
}

// Keeps registry_ sorted by record number whatever the order of reading; snapshot() relies on that
// to let the latest registration of a name win. A number already held is ignored, so its first
// reading stands.
void Model::add_registration(std::int64_t number, const std::string& name, const std::string& type,
                             const std::string& eigenvalue) {
    const auto at =
        std::lower_bound(registry_.begin(), registry_.end(), number,
                         [](const Registration& r, std::int64_t n) { return r.number < n; });
    if (at != registry_.end() && at->number == number) return;
    registry_.insert(at, Registration{number, trimmed(name), trimmed(type), trimmed(eigenvalue)});
}

// Whole seconds since this model was made; they number the slots of the traffic rings.
std::int64_t Model::second_of(Clock::time_point t) const {
    return std::chrono::duration_cast<std::chrono::seconds>(t - epoch_).count();
}

// Keeps the highest handled record of an addressee, so the order of the calls does not matter. A
// new entry starts from 0.
void Model::note_handled(const std::string& addressee_key, std::int64_t number) {
    std::int64_t& upto = handled_up_to_[addressee_key];
    upto = std::max(upto, number);
}

// Pairs have a direction: A to B and B to A are counted apart. The totals take in old and new
// records, but the per-second slots only fresh ones, because nothing tells when a record found at
// start-up was written.
void Model::count_traffic(const Record& r, Clock::time_point seen, bool fresh) {
    const std::string sender = trimmed(r.r1), addressee = trimmed(r.addressee());
    Pair& p = pairs_[{name_key(sender), name_key(addressee)}];
    if (p.sender.empty()) {
        p.sender = sender;
        p.addressee = addressee;
    }
    (r.kind == Kind::Data ? p.data : p.vetoes) += 1;
    if (!fresh) return;
    const std::int64_t second = second_of(seen);
    // Moves the ring forward to this second. From second 100 to 103 the slots 41, 42 and 43 are
    // cleared, since they still hold the counts of a minute before. After a long gap the loop
    // stops once all 60 slots are cleared.
    if (second > p.slot_second) {
        // Slots of the seconds in between held nothing.
        for (std::int64_t s = p.slot_second + 1; s <= second && s <= p.slot_second + kMinuteSlots;
             ++s)
            p.slots[static_cast<std::size_t>(s % kMinuteSlots)] = 0;
        p.slot_second = second;
    }
    // A second that has left the ring must not be counted: with slot_second at 103, second 43
    // shares slot 43 with 103 and is dropped, while 44 still has its own slot.
    if (second > p.slot_second - kMinuteSlots)
        ++p.slots[static_cast<std::size_t>(second % kMinuteSlots)];
}

// Takes one record into the sums, sets and latest values. A data or veto record must come here
// once, as each call adds to its pair's totals; a record read again goes to recheck() instead.
void Model::absorb(const Record& r, Clock::time_point seen, bool fresh, bool message) {
    if (r.kind == Kind::Unknown) return;
    const std::string addressee = trimmed(r.addressee());
    const std::string addressee_key = name_key(addressee);
    for (const std::string* name : {&r.r1, &r.addressee()}) {
        const std::string key = name_key(*name);
        if (key.empty()) continue;
        // The record with the lowest number decides the spelling shown. If record 50 says "Srv"
        // and the older record 20, read later, says "SRV", the name shown becomes "SRV".
        auto [it, added] = first_seen_.try_emplace(key, r.number);
        if (added || r.number < it->second) {
            it->second = r.number;
            shown_name_[key] = trimmed(*name);
        }
    }

    if (r.kind == Kind::Request) {
        // A connection's number is that of its request record. The entry may exist already, made
        // by a later record that was read first, so the fields are set one by one: replacing the
        // whole entry would lose a close already seen.
        Connection& c = connections_[r.number];
        c.known = true;
        c.requester = trimmed(r.r1);
        c.requester_type = trimmed(r.r2);
        c.eigenvalue = trimmed(r.r3);
        c.addressee = addressee;
        c.answered_true = name_key(r.r5) == comm::exchange::kTrue;
        c.request_deleted = r.deleted;
        c.seen = seen;
        c.fresh = fresh;
        // A deleted request also shows how far its addressee has come: once request 40 is handled,
        // an unanswered request 30 to the same addressee counts as refused.
        if (r.deleted) note_handled(addressee_key, r.number);
        // This may erase the entry `c` refers to, so `c` must not be used after it.
        bound_connections();
    } else {
        const std::int64_t number = r.connection();
        // Makes an entry with `known` false when the request has not been read. requests_wanted()
        // finds it, and snapshot() leaves it out until the request arrives.
        Connection& c = connections_[number];
        if (r.kind == Kind::Close) c.closed = true;
        if (r.kind == Kind::Data || r.kind == Kind::Veto) count_traffic(r, seen, fresh);
        // A deletion mark means the addressee has handled the record; without one it waits, close
        // records included. Once waiting_ holds limits_.followed records, a further one is not
        // added and so is missing from the backlog counts.
        if (r.deleted)
            note_handled(addressee_key, r.number);
        else if (waiting_.size() < limits_.followed)
            waiting_[r.number] = Waiting{addressee_key, addressee, name_key(r.r1), seen, fresh};
        if (r.kind == Kind::Veto && addressee_key == layer3::kGatewayServer) {
            GatewayClient& g = gateway_[number];
            const std::string word = core::upper_ascii(core::trim_blanks(r.r3));
            // Record numbers, not reading order, decide which command is the latest: after record
            // 120, the older record 90 changes nothing.
            if (r.number > g.command_record) {
                g.command_record = r.number;
                g.command = word;
                g.command_handled = r.deleted;
            }
            // A newer endpoint command clears endpoint_found, so that endpoints_wanted() asks for
            // its address and port again.
            if ((word == "CONNECT" || word == "BIND") && r.number > g.endpoint_record) {
                g.endpoint_record = r.number;
                g.endpoint_command = word;
                g.endpoint_found = false;
            }
        }
    }

    // While the list is full, a record found at start-up or later among the older ones is skipped
    // if it lies before the oldest row kept, which saves building a row that would be dropped at
    // once.
    if (message &&
        (fresh || messages_.size() < limits_.messages || r.number > messages_.front().number)) {
        MessageRow m{r.number,
                     r.kind,
                     trimmed(r.r1),
                     addressee,
                     r.kind == Kind::Request ? trimmed(r.r2) + " " + trimmed(r.r3) : trimmed(r.r3),
                     r.kind == Kind::Request ? r.number : r.connection()};
        const auto at =
            std::lower_bound(messages_.begin(), messages_.end(), r.number,
                             [](const MessageRow& x, std::int64_t n) { return x.number < n; });
        // The list stays sorted by number and holds a number once, so trimming from the front
        // removes the oldest rows.
        if (at == messages_.end() || at->number != r.number) messages_.insert(at, std::move(m));
        while (messages_.size() > limits_.messages) messages_.pop_front();
    }
}

// Called after a request is taken. The map runs in number order, so both passes start with the
// oldest. An entry whose request is still unread counts as open here unless its close was seen.
void Model::bound_connections() {
    if (connections_.size() <= limits_.connections) return;
    // Closed connections go first, the oldest of them; then the oldest.
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (connections_.size() <= limits_.connections) return;
        if (it->second.closed || it->second.request_deleted)
            it = connections_.erase(it);
        else
            ++it;
    }
    while (connections_.size() > limits_.connections) connections_.erase(connections_.begin());
}

// Not const: it remembers what it hands out, so a request that cannot be read is not asked for
// again until reset_exchange().
std::vector<std::int64_t> Model::requests_wanted() {
    std::vector<std::int64_t> out;
    // The insertion must come last in the condition, so that only numbers really handed out are
    // marked as asked. Numbers below 1 name no record and are passed over.
    for (const auto& [n, c] : connections_)
        if (!c.known && n > 0 && requests_asked_.insert(n).second) out.push_back(n);
    return out;
}

// Accepted connections stay in the list, because the deletion of their request is a sign of
// closing. No number comes twice: waiting_ holds no requests, and the connections are listed by
// their request records.
std::vector<std::int64_t> Model::followed() const {
    std::vector<std::int64_t> out;
    out.reserve(waiting_.size() + connections_.size());
    for (const auto& [n, w] : waiting_) out.push_back(n);
    for (const auto& [n, c] : connections_)
        if (c.known && !c.closed && !c.request_deleted) out.push_back(n);
    std::sort(out.begin(), out.end());
    return out;
}

// Updates marks and answers without touching totals or messages, so a record may be read again any
// number of times. A request whose connection has been dropped meanwhile is ignored.
void Model::recheck(const Record& r) {
    if (r.kind == Kind::Request) {
        const auto it = connections_.find(r.number);
        if (it == connections_.end()) return;
        it->second.answered_true = name_key(r.r5) == comm::exchange::kTrue;
        if (r.deleted && !it->second.request_deleted) {
            it->second.request_deleted = true;
            note_handled(name_key(r.r4), r.number);
        }
        return;
    }
    const auto it = waiting_.find(r.number);
    if (it == waiting_.end() || !r.deleted) return;
    // Must come before the erase, which ends the life of the entry the key is read from.
    note_handled(it->second.addressee_key, r.number);
    waiting_.erase(it);
    // Only the client's latest command counts: the handling of an earlier one leaves
    // command_handled as it is.
    const auto g = gateway_.find(r.connection());
    if (g != gateway_.end() && g->second.command_record == r.number)
        g->second.command_handled = true;
}

// A client stays listed until set_endpoint() is called for it; endpoint_record 0 means that no
// CONNECT or BIND was seen.
std::vector<std::pair<std::int64_t, std::int64_t>> Model::endpoints_wanted() const {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& [n, g] : gateway_)
        if (g.endpoint_record && !g.endpoint_found) out.emplace_back(n, g.endpoint_record);
    return out;
}

// Reads from the end: {"x", "host", "80"} gives address "host" and port "80", a single item gives
// only the port, and no items leave both empty. The search counts as done in each case, so it is
// not repeated.
void Model::set_endpoint(std::int64_t connection, std::vector<std::string> items) {
    GatewayClient& g = gateway_[connection];
    g.endpoint_found = true;
    g.address = items.size() >= 2 ? items[items.size() - 2] : std::string();
    g.port = items.empty() ? std::string() : items.back();
}

std::vector<std::int64_t> Model::registrations() const {
    std::vector<std::int64_t> out;
    for (const Registration& r : registry_) out.push_back(r.number);
    return out;
}

std::vector<std::int64_t> Model::open_requests() const {
    std::vector<std::int64_t> out;
    for (const auto& [n, c] : connections_)
        if (c.known && !c.closed && !c.request_deleted) out.push_back(n);
    return out;
}

// Replaces both sets whole: a number absent from the new ones no longer counts as alive.
void Model::set_alive(std::set<std::int64_t> alive_registrations,
                      std::set<std::int64_t> alive_requests) {
    alive_registrations_ = std::move(alive_registrations);
    alive_requests_ = std::move(alive_requests);
}

// The order of the tests matters. A close outweighs an earlier TRUE, and a TRUE outweighs later
// handled records. An unanswered request 30 is refused once its addressee has handled record 35,
// but waits while 20 is the highest.
State Model::state_of(std::int64_t number, const Connection& c) const {
    if (c.closed || c.request_deleted) return State::Closed;
    if (c.answered_true) return State::Accepted;
    const auto h = handled_up_to_.find(name_key(c.addressee));
    if (h != handled_up_to_.end() && h->second > number) return State::Refused;
    return State::Waiting;
}

// Builds the whole picture anew from the state kept and changes nothing in it, so it may be called
// at any time between records.
Snapshot Model::snapshot(Clock::time_point now) const {
    Snapshot s;

    // Servers: the registrations in their order (one row a name, the latest
    // registration's type and eigenvalue), then the names only the exchange
    // table shows, in the order they first appear there.
    std::map<std::string, std::size_t> row_of;
    std::map<std::string, bool> has_request;
    for (const auto& [n, c] : connections_)
        if (c.known) has_request[name_key(c.requester)] = true;
    // Finds or adds the row of a name. The reference is good only until the next call, because a
    // new row may move the vector; row_of therefore keeps indexes.
    auto row = [&](const std::string& name) -> ServerRow& {
        const std::string key = name_key(name);
        auto [it, added] = row_of.try_emplace(key, s.servers.size());
        if (added) s.servers.push_back(ServerRow{name, "", "", Life::Unknown, false});
        return s.servers[it->second];
    };
    // In ascending order, so a later registration overwrites type and eigenvalue. A mark on any of
    // a name's registrations is enough to make it alive.
    for (const Registration& r : registry_) {
        if (r.name.empty()) continue;
        ServerRow& sr = row(r.name);
        sr.type = r.type;
        sr.eigenvalue = r.eigenvalue;
        sr.registered = true;
        if (alive_registrations_.count(r.number)) sr.life = Life::Alive;
    }
    std::vector<std::pair<std::int64_t, std::string>> others;
    for (const auto& [key, first] : first_seen_)
        if (!row_of.count(key)) others.emplace_back(first, key);
    std::sort(others.begin(), others.end());
    for (const auto& [first, key] : others) row(shown_name_.at(key));
    // Numbers ascend here too, so a server without a registration shows the type and eigenvalue of
    // its latest known request.
    for (const auto& [n, c] : connections_) {
        if (!c.known) continue;
        ServerRow& sr = row(c.requester);
        if (!sr.registered) {
            sr.type = c.requester_type;
            sr.eigenvalue = c.eigenvalue;
        }
        if (alive_requests_.count(n)) sr.life = Life::Alive;
    }
    // A registration or a request the runtime marked, and no mark held: the
    // process has ended. A name with neither shows no sign either way.
    for (ServerRow& sr : s.servers)
        if (sr.life != Life::Alive && (sr.registered || has_request.count(name_key(sr.name))))
            sr.life = Life::Gone;

    for (const auto& [n, c] : connections_) {
        if (!c.known) continue;
        s.connections.push_back(ConnectionRow{n, c.requester, c.addressee, state_of(n, c),
                                              seconds_between(c.seen, now), !c.fresh});
    }

    const std::int64_t second = second_of(now);
    // At least one second, so that the rate is not divided by almost nothing just after the start.
    const double elapsed = std::max(1.0, seconds_between(epoch_, now));
    std::map<std::pair<std::string, std::string>, std::int64_t> waiting_by_pair;
    // The key has the same order as in pairs_, sender first, so that the lookup below meets it.
    for (const auto& [n, w] : waiting_) ++waiting_by_pair[{w.sender_key, w.addressee_key}];
    for (const auto& [key, p] : pairs_) {
        TrafficRow t{p.sender, p.addressee, p.data, p.vetoes, waiting_by_pair[key], 0, {}};
        int recent = 0;
        for (int i = 0; i < kMinuteSlots; ++i) {
            const std::int64_t sec = second - (kMinuteSlots - 1) + i;
            // At second 100, i = 0 is second 41 and i = 59 is second 100. If the pair's ring
            // stopped at 95, seconds 96 to 100 are skipped: their slots still hold the counts of
            // 36 to 40.
            if (sec < 0 || sec > p.slot_second || sec <= p.slot_second - kMinuteSlots) continue;
            t.last_minute[static_cast<std::size_t>(i)] =
                p.slots[static_cast<std::size_t>(sec % kMinuteSlots)];
            if (i >= kMinuteSlots - kRateSeconds)
                recent += t.last_minute[static_cast<std::size_t>(i)];
        }
        // Twenty records in the first 4 seconds give 5 a second; from 10 seconds on the divisor
        // stays 10.
        t.per_second = recent / std::min<double>(kRateSeconds, elapsed);
        s.traffic.push_back(t);
    }

    std::map<std::string, BacklogRow> backlog;
    for (const auto& [n, w] : waiting_) {
        BacklogRow& b = backlog[w.addressee_key];
        // waiting_ runs in number order, so the first record met for an addressee is its oldest.
        if (b.waiting == 0) {
            b.addressee = w.addressee;
            b.oldest = n;
            b.oldest_age = seconds_between(w.seen, now);
            b.age_at_least = !w.fresh;
        }
        ++b.waiting;
    }
    for (auto& [key, b] : backlog) s.backlog.push_back(b);
    // Addressees with equally many waiting records keep the map's order by name, so rows do not
    // jump about between snapshots.
    std::stable_sort(
        s.backlog.begin(), s.backlog.end(),
        [](const BacklogRow& a, const BacklogRow& b) { return a.waiting > b.waiting; });

    for (const auto& [n, c] : connections_) {
        if (!c.known || name_key(c.addressee) != layer3::kGatewayServer) continue;
        GatewayRow g{n, c.requester, state_of(n, c), "", "", "", "", false};
        // A connection to the gateway gets its row before any command was sent; its texts then
        // stay empty.
        const auto it = gateway_.find(n);
        if (it != gateway_.end()) {
            g.endpoint_command = it->second.endpoint_command;
            g.address = it->second.address;
            g.port = it->second.port;
            g.last_command = it->second.command;
            g.answered = it->second.command_handled;
        }
        s.gateway.push_back(g);
    }

    s.messages.assign(messages_.begin(), messages_.end());
    return s;
}

}  // namespace kv::kvwatch
