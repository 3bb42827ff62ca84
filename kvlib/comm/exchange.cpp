// The exchange table (see exchange.hpp).
//
// Each server reads the table from its own position (server field 27), one
// record per step. The position is taken at the server's first use of the
// table: at its first step, the record count then; at its first append, if
// that comes first, the number of its own record, taken under that append's
// lock so that no reply can land before it. Records written before are
// never examined. A step that finds the header's count where it was costs
// the open, which keeps its descriptor from step to step and reads the
// header once: it neither locks nor reads a record. When another
// program has packed the table below the position, the position follows the
// count down, so that the records appended afterwards are examined.
//
// A connection listing several servers gets one request record per server,
// and each addressee's later records carry the number of its own request.
// The numbers are kept in KV_SYSMEM slot 55 beside the server list of slot
// 24, one per listed name, in the same order; 0 for a name whose request
// could not be appended, which is then sent nothing.
//
// Text read from the table is only compared with stored names and stored as
// a value: a veto name selects one of the server's own vetoes, whose own
// resistance is called.
//
// The record itself (fields, kinds, answers, the addressee match) is
// exchange_record.hpp's.
#include "kvlib/comm/exchange.hpp"

#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "kvlib/comm/arrival.hpp"
#include "kvlib/comm/exchange_record.hpp"
#include "kvlib/comm/medium.hpp"
#include "kvlib/core/console.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/dbf/dbf.hpp"
#include "kvlib/dbf/shared_table.hpp"

namespace kv::comm {

namespace sf = core::server_field;
namespace slot = core::slot;
using exchange::Kind;
using exchange::Record;

namespace {

// The work area's alias of the exchange table (its file name without the
// extension).
constexpr std::string_view kAlias = "KV2";
constexpr std::string_view kLockFailed = "Lock Process Failed";

// Opens the table as KV_OVFILE does; false when the exchange table is not
// the current work area afterwards (the open was refused and reported, or
// another shared table was open already).
bool open_table() {
    static const Value file = Value::text(exchange::kTableFile);  // made once: every step opens
    dbf::kv_ovfile(file);
    const dbf::Table* t = dbf::current_table();
    return t && core::equal_nocase(dbf::current_alias(), kAlias);
}

void close_table() {
    dbf::kv_cvfile();
}

void lock_failed() {
    core::console().line(kLockFailed);
}

// The reading position is taken at the first use of the table.
bool first_use() {
    return core::server(sf::FirstExchangePass).is_true();
}
void take_position(std::int64_t position) {
    core::set_server(sf::ExchangeSeen, Value::integer(position));
    core::set_server(sf::FirstExchangePass, Value::logical(false));
}

// Appends one record under the table lock (the open table is current);
// its number, or 0 after "Lock Process Failed". A record `marked` carries
// this process's sign of life, taken before the record is written: a reader
// (the gateway) that sees the record, which it reads without a lock, never
// finds its requester without the mark and takes it for ended.
std::int64_t append(const Record& r, bool marked = false) {
    if (!dbf::lock_table()) {
        lock_failed();
        return 0;
    }
    dbf::Table* const table = dbf::current_table();
    const std::int64_t number = exchange::append_record(*table, r);
    if (number != 0) {
        if (marked) dbf::mark_alive(table->path(), number);
        dbf::write_all();
        if (first_use()) take_position(number);
    }
    dbf::unlock();
    return number;
}

// The connection number for the name at position i (1-based) of the server
// list: its own request's number from slot 55; the own connection number
// for direct sends and when slot 55 does not reach that far (an application
// replaced the list).
std::int64_t connection_number(std::size_t i, bool direct) {
    const Value numbers = core::sysmem(slot::ConnectionNumbers);
    if (!direct && numbers.is_list() && i <= numbers.as_list().size())
        return core::whole_or_zero(numbers.as_list().at(i));
    return core::whole_or_zero(core::server(sf::OwnConnection));
}

// The server list becomes the sender of the record being handled, and its
// number the one of the connection.
void answer_to(const Value& sender, std::int64_t number) {
    core::set_server(sf::OwnConnection, Value::integer(number));
    core::set_sysmem(slot::ConnectionServers, Value::list({sender}));
    core::set_sysmem(slot::ConnectionNumbers, Value::list({Value::integer(number)}));
}

// ---- one step ----

bool addressed_here(const Record& r) {
    const Value name = core::server(sf::Name);
    return name.is_text() && exchange::addressed_to(r, name.as_text());
}

bool accepted(std::int64_t number) {
    const Value accepted = core::server(sf::AcceptedConnections);
    if (!accepted.is_list()) return false;
    for (const Value& n : accepted.as_list().items)
        if (core::whole_or_zero(n) == number && n.is_number()) return true;
    return false;
}

// Marks the record deleted under its own lock; the record is read once,
// under the lock.
void mark_handled(std::int64_t number) {
    dbf::Table* t = dbf::current_table();
    const std::int64_t count = t ? t->record_count() : 0;
    if (!t || number < 1 || number > count) {
        dbf::go_to(number);  // past the table: no record is current
        return;
    }
    t->point_at(number, count);
    if (!dbf::lock_record()) {
        lock_failed();
        return;
    }
    dbf::mark_deleted();
    dbf::unlock();
}

// The table is closed while a resistance runs (it may send, or use tables
// of its own) and opened again on the record afterwards.
CallFence reopening_on(std::int64_t number, bool& open) {
    return CallFence{[&open] {
                         close_table();
                         open = false;
                     },
                     [&open, number] {
                         open = open_table();
                         if (open) dbf::current_table()->point_at(number);
                     }};
}

void request(const Record& r) {
    core::set_sysmem(slot::PeerName, Value::text(r.r1));
    core::set_sysmem(slot::PeerType, Value::text(r.r2));
    core::set_sysmem(slot::PeerEigenvalue, Value::text(r.r3));
    core::set_server(sf::RequestRecord, Value::integer(r.number));
    close_table();
    signal_arrival(Medium::Table, arrival_kind::Request);
}

void veto_or_data(const Record& r, std::int64_t number) {
    answer_to(Value::text(r.r1), number);
    bool open = true;
    const CallFence fence = reopening_on(r.number, open);
    const Value text = Value::text(core::trim_blanks(r.r3));
    if (r.kind == Kind::Veto) {
        signal_arrival(Medium::Table, arrival_kind::Veto, Value(), &fence);
        deliver_veto(Medium::Table, text, &fence);
    } else {
        signal_arrival(Medium::Table, arrival_kind::Data, Value(), &fence);
        store_data(Medium::Table, text);
    }
    // A resistance that left a table of its own open keeps it: only the
    // exchange table is marked and closed.
    if (!open) return;
    mark_handled(r.number);
    close_table();
}

void close_connection(const Record& r, std::int64_t number) {
    exchange_forget(Value::integer(number));
    mark_handled(r.number);
    close_table();
}

// The position, moved to the header's count when the table shrank below it.
std::int64_t reading_position() {
    std::int64_t seen = core::whole_or_zero(core::server(sf::ExchangeSeen));
    const std::int64_t count = dbf::record_count();
    if (count < seen) {
        seen = count;
        core::set_server(sf::ExchangeSeen, Value::integer(seen));
    }
    return seen;
}

}  // namespace

void exchange_connect(const std::vector<Value>& names) {
    if (!open_table()) return;
    Value numbers = Value::list();
    for (const Value& name : names) {
        const std::int64_t number =
            append(Record::request(core::trace_text(core::sysmem(slot::PeerName)),
                                   core::trace_text(core::sysmem(slot::PeerType)),
                                   core::trace_text(core::sysmem(slot::PeerEigenvalue)),
                                   core::trace_text(name)),
                   // The request shows, for as long as this process lives, that its
                   // requester does: the gateway lets go of a connection whose
                   // client has ended, however it ended.
                   true);
        numbers.as_list().append(Value::integer(number));
        if (number == 0) continue;
        core::set_server(sf::OwnConnection, Value::integer(number));
        Value list = core::server(sf::AcceptedConnections);
        if (list.is_list()) list.as_list().append(Value::integer(number));
    }
    core::set_sysmem(slot::ConnectionNumbers, numbers);
    close_table();
}

namespace {

// The records waiting for the outermost SendsTogether; nullptr when none lives.
std::vector<Record>* g_together = nullptr;

// Appends the records under one table lock of one open; "Lock Process
// Failed" once when the lock is refused.
void append_all(const std::vector<Record>& records) {
    if (records.empty() || !open_table()) return;
    if (!dbf::lock_table()) {
        lock_failed();
        close_table();
        return;
    }
    for (const Record& r : records) {
        const std::int64_t number = exchange::append_record(*dbf::current_table(), r);
        if (number == 0) break;  // refused and reported: the later ones would stand alone
        dbf::write_all();
        if (first_use()) take_position(number);
    }
    dbf::unlock();
    close_table();
}

}  // namespace

SendsTogether::SendsTogether()
    : outermost_(g_together == nullptr), exceptions_(std::uncaught_exceptions()) {
    if (outermost_) g_together = new std::vector<Record>();
}

SendsTogether::~SendsTogether() noexcept(false) {
    if (!outermost_) return;
    const std::unique_ptr<std::vector<Record>> records(g_together);
    g_together = nullptr;
    if (std::uncaught_exceptions() > exceptions_) return;  // unwinding: the group is dropped
    append_all(*records);
}

void exchange_send(Kind kind, const std::vector<Value>& names, const Value& payload, bool direct) {
    const std::string sender = core::trace_text(core::server(sf::Name));
    const std::string text = kind == Kind::Close ? std::string() : core::trace_text(payload);
    std::vector<Record> records;
    for (std::size_t i = 1; i <= names.size(); ++i) {
        const std::int64_t number = connection_number(i, direct);
        if (number == 0) continue;  // its request was never written
        records.push_back(
            Record::on_connection(kind, sender, core::trace_text(names[i - 1]), text, number));
    }
    if (g_together) {
        g_together->insert(g_together->end(), records.begin(), records.end());
        return;
    }
    if (records.empty() || !open_table()) return;
    for (const Record& r : records) append(r);
    close_table();
}

void exchange_step() {
    if (!open_table()) return;
    // The count the open has just read: a step that finds nothing new
    // reads nothing more.
    const std::int64_t opened = dbf::current_table()->header().count;
    if (first_use()) take_position(dbf::record_count());
    std::int64_t seen = core::whole_or_zero(core::server(sf::ExchangeSeen));
    if (opened < seen) seen = reading_position();
    // The whole records there as the open found them: no read.
    const std::int64_t count = opened <= seen ? seen : dbf::current_table()->whole_count_at_open();
    if (count <= seen) {
        close_table();
        return;
    }
    core::set_server(sf::ExchangeSeen, Value::integer(seen + 1));
    Record r;
    exchange::read_counted_record(*dbf::current_table(), seen + 1, count, r);
    if (addressed_here(r)) {
        if (r.kind == Kind::Request) return request(r);
        const std::int64_t number = r.connection();
        if (accepted(number)) {
            if (r.kind == Kind::Close) return close_connection(r, number);
            return veto_or_data(r, number);
        }
    }
    close_table();
}

void exchange_answer(bool accept) {
    const std::int64_t number = core::whole_or_zero(core::server(sf::RequestRecord));
    if (number <= 0) return;  // no request has been examined
    if (!open_table()) return;
    if (!dbf::go_to(number)) {
        close_table();
        return;
    }
    if (dbf::lock_record())
        dbf::assign(exchange::field::R5, accept ? exchange::kTrue : exchange::kFalse);
    else
        lock_failed();
    if (accept) {
        Value list = core::server(sf::AcceptedConnections);
        if (list.is_list()) list.as_list().append(Value::integer(number));
        answer_to(Value::text(dbf::read(exchange::field::R1)), number);
    }
    close_table();
}

void exchange_forget(const Value& number) {
    Value list = core::server(sf::AcceptedConnections);
    if (list.is_list()) {
        auto& items = list.as_list().items;
        const auto removed = std::erase_if(items, [&](const Value& n) {
            return n.is_number() && number.is_number() && n.as_number() == number.as_number();
        });
        // A list a script can hold: a cache that took keys from it must see the removal.
        if (removed != 0) core::note_write(list.as_list());
    }
    // The request record is marked in the exchange table only, never in a
    // table of the application's that happens to be current.
    if (!core::equal_nocase(dbf::current_alias(), kAlias)) return;
    const std::int64_t here = dbf::record_number();
    mark_handled(core::whole_or_zero(number));
    dbf::go_to(here);
}

}  // namespace kv::comm
