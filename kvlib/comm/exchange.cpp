// The exchange table (see exchange.hpp).
//
// Each server reads the table from its own position (server field 27), one
// record per step. The position is taken at the server's first use of the
// table: at its first step, the record count then; at its first append, if
// that comes first, the number of its own record, taken under that append's
// lock so that no reply can land before it. Records written before are
// never examined. A step that finds the header's count where it was costs
// one open and the header: it neither locks nor reads a record. When another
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
#include "kvlib/comm/exchange.hpp"

#include <string>
#include <string_view>

#include "kvlib/comm/arrival.hpp"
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

namespace {

constexpr std::string_view kTableFile = "KV2.DBF";
constexpr std::string_view kAlias = "KV2";
constexpr std::string_view kLockFailed = "Lock Process Failed";
constexpr std::string_view kTrue = "TRUE";
constexpr std::string_view kFalse = "FALSE";

// The fields of a record.
namespace field {
constexpr std::string_view OpCode = "OP_CODE";
constexpr std::string_view R1 = "KV_R1";
constexpr std::string_view R2 = "KV_R2";
constexpr std::string_view R3 = "KV_R3";
constexpr std::string_view R4 = "KV_R4";
constexpr std::string_view R5 = "KV_R5";
}  // namespace field

// Opens the table as KV_OVFILE does; false when the exchange table is not
// the current work area afterwards (the open was refused and reported, or
// another shared table was open already).
bool open_table() {
    dbf::kv_ovfile(Value::text(kTableFile));
    return core::equal_nocase(dbf::current_alias(), kAlias);
}

void close_table() {
    dbf::kv_cvfile();
}

void lock_failed() {
    core::console().line(kLockFailed);
}

std::string text_of(const Value& v) {
    return v.is_text() ? std::string(v.as_text()) : core::trace_text(v);
}

std::string number_field(std::int64_t n) {
    return core::right_aligned(Value::integer(n));
}

std::int64_t whole(const Value& v) {
    std::int64_t n = 0;
    return v.whole_number(n) ? n : 0;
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
// its number, or 0 after "Lock Process Failed".
std::int64_t append(int kind, const Value& r1, const Value& r2, const std::string& r3,
                    const std::string& r4, std::string_view r5) {
    if (!dbf::lock_table()) {
        lock_failed();
        return 0;
    }
    std::int64_t number = 0;
    if (dbf::append_blank()) {
        dbf::assign(field::OpCode, std::to_string(kind));
        dbf::assign(field::R1, text_of(r1));
        dbf::assign(field::R2, text_of(r2));
        dbf::assign(field::R3, r3);
        dbf::assign(field::R4, r4);
        dbf::assign(field::R5, r5);
        dbf::write_all();
        number = dbf::record_number();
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
        return whole(numbers.as_list().at(i));
    return whole(core::server(sf::OwnConnection));
}

// The server list becomes the sender of the record being handled, and its
// number the one of the connection.
void answer_to(const Value& sender, std::int64_t number) {
    core::set_server(sf::OwnConnection, Value::integer(number));
    core::set_sysmem(slot::ConnectionServers, Value::list({sender}));
    core::set_sysmem(slot::ConnectionNumbers, Value::list({Value::integer(number)}));
}

// ---- one step ----

struct Record {
    std::int64_t number = 0;
    int kind = 0;  // 0: not a kind this runtime knows
    std::string r1, r2, r3, r4;
};

Record read_record(std::int64_t number) {
    Record r;
    r.number = number;
    if (!dbf::go_to(number)) return r;
    const std::string op = dbf::read(field::OpCode);
    if (!op.empty() && op[0] >= '1' && op[0] <= '4') r.kind = op[0] - '0';
    r.r1 = dbf::read(field::R1);
    r.r2 = dbf::read(field::R2);
    r.r3 = dbf::read(field::R3);
    r.r4 = dbf::read(field::R4);
    return r;
}

// Whether the addressee begins with this server's name, both trimmed,
// letter case ignored.
bool addressed_here(const Record& r) {
    const Value name = core::server(sf::Name);
    if (!name.is_text()) return false;
    const std::string& addressee = r.kind == exchange_kind::Request ? r.r4 : r.r2;
    return core::names_match(addressee, name.as_text(),
                             core::NameRule{core::Match::Prefix, true, true});
}

std::int64_t record_connection(const Record& r) {
    return whole(core::text_to_number(r.r4));
}

bool accepted(std::int64_t number) {
    const Value accepted = core::server(sf::AcceptedConnections);
    if (!accepted.is_list()) return false;
    for (const Value& n : accepted.as_list().items)
        if (whole(n) == number && n.is_number()) return true;
    return false;
}

// Marks the record deleted under its own lock.
void mark_handled(std::int64_t number) {
    if (!dbf::go_to(number)) return;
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
                         if (open) dbf::go_to(number);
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
    if (r.kind == exchange_kind::Veto) {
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
    std::int64_t seen = whole(core::server(sf::ExchangeSeen));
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
        const std::int64_t number = append(
            exchange_kind::Request, core::sysmem(slot::PeerName), core::sysmem(slot::PeerType),
            text_of(core::sysmem(slot::PeerEigenvalue)), text_of(name), kFalse);
        numbers.as_list().append(Value::integer(number));
        if (number == 0) continue;
        // The request shows, for as long as this process lives, that its
        // requester does: the gateway lets go of a connection whose client
        // has ended, however it ended.
        if (const dbf::Table* t = dbf::current_table()) dbf::mark_alive(t->path(), number);
        core::set_server(sf::OwnConnection, Value::integer(number));
        Value list = core::server(sf::AcceptedConnections);
        if (list.is_list()) list.as_list().append(Value::integer(number));
    }
    core::set_sysmem(slot::ConnectionNumbers, numbers);
    close_table();
}

void exchange_send(int kind, const std::vector<Value>& names, const Value& payload, bool direct) {
    if (!open_table()) return;
    const Value sender = core::server(sf::Name);
    const bool close = kind == exchange_kind::Close;
    for (std::size_t i = 1; i <= names.size(); ++i) {
        const std::int64_t number = connection_number(i, direct);
        if (number == 0) continue;  // its request was never written
        append(kind, sender, names[i - 1], close ? std::string() : text_of(payload),
               number_field(number), close ? std::string_view() : kFalse);
    }
    close_table();
}

void exchange_step() {
    if (!open_table()) return;
    if (first_use()) take_position(dbf::record_count());
    const std::int64_t seen = reading_position();
    if (!dbf::new_records_since(seen)) {
        close_table();
        return;
    }
    core::set_server(sf::ExchangeSeen, Value::integer(seen + 1));
    const Record r = read_record(seen + 1);
    if (r.kind != 0 && addressed_here(r)) {
        if (r.kind == exchange_kind::Request) return request(r);
        const std::int64_t number = record_connection(r);
        if (accepted(number)) {
            if (r.kind == exchange_kind::Close) return close_connection(r, number);
            return veto_or_data(r, number);
        }
    }
    close_table();
}

void exchange_answer(bool accept) {
    const std::int64_t number = whole(core::server(sf::RequestRecord));
    if (number <= 0) return;  // no request has been examined
    if (!open_table()) return;
    if (!dbf::go_to(number)) {
        close_table();
        return;
    }
    if (dbf::lock_record())
        dbf::assign(field::R5, accept ? kTrue : kFalse);
    else
        lock_failed();
    if (accept) {
        Value list = core::server(sf::AcceptedConnections);
        if (list.is_list()) list.as_list().append(Value::integer(number));
        answer_to(Value::text(dbf::read(field::R1)), number);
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
    mark_handled(whole(number));
    dbf::go_to(here);
}

}  // namespace kv::comm
