// One record of the exchange table (see exchange_record.hpp).
#include "kvlib/comm/exchange_record.hpp"

#include "kvlib/core/text.hpp"
#include "kvlib/dbf/reader.hpp"

namespace kv::comm::exchange {

Kind kind_of(std::string_view op_code) {
    // The empty test must precede the look at the first character. Only that character counts, so
    // "2x" is a veto as much as "2" is.
    if (op_code.empty() || op_code[0] < '1' || op_code[0] > '4') return Kind::Unknown;
    // Relies on the enumerators having the values of their digits: '3' - '0' is 3, Kind::Data.
    // Renumbering Kind would change what stored records mean.
    return static_cast<Kind>(op_code[0] - '0');
}

std::string op_code(Kind kind) {
    return std::to_string(static_cast<int>(kind));
}

std::string connection_field(std::int64_t connection) {
    // Connection 42 becomes eight blanks and "42"; connection_of turns that back into 42.
    return core::right_aligned(core::Value::integer(connection));
}

std::int64_t connection_of(std::string_view r4) {
    return core::whole_or_zero(core::text_to_number(r4));
}

Record Record::request(std::string name, std::string type, std::string eigenvalue,
                       std::string addressee) {
    Record r;
    r.kind = Kind::Request;
    r.r1 = std::move(name);
    r.r2 = std::move(type);
    r.r3 = std::move(eigenvalue);
    r.r4 = std::move(addressee);
    r.r5 = kFalse;
    return r;
}

Record Record::on_connection(Kind kind, std::string sender, std::string addressee, std::string text,
                             std::int64_t connection) {
    Record r;
    r.kind = kind;
    r.r1 = std::move(sender);
    r.r2 = std::move(addressee);
    r.r4 = connection_field(connection);
    // For a close record the text passed in is dropped, and r3 and r5 stay empty.
    if (kind != Kind::Close) {
        r.r3 = std::move(text);
        r.r5 = kFalse;
    }
    return r;
}

bool addressed_to(const Record& r, std::string_view server_name) {
    // Tested first because addressee() would otherwise take KV_R2 for the name in a record of
    // unknown kind.
    if (r.kind == Kind::Unknown) return false;
    return core::names_match(r.addressee(), server_name,
                             core::NameRule{core::Match::Prefix, true, true});
}

namespace {

void read_current(dbf::Table& table, Record& out) {
    out.kind = kind_of(table.read(field::OpCode));
    out.r1 = table.read(field::R1);
    out.r2 = table.read(field::R2);
    out.r3 = table.read(field::R3);
    out.r4 = table.read(field::R4);
    out.r5 = table.read(field::R5);
    out.deleted = table.deleted();
}

}  // namespace

bool read_record(dbf::Table& table, std::int64_t number, Record& out) {
    // Set before the move, so a failed read still tells which record was asked for. The kind is
    // then untouched: a fresh Record stays Unknown and is addressed to nobody.
    out.number = number;
    if (!table.go_to(number)) return false;
    read_current(table, out);
    return true;
}

bool read_counted_record(dbf::Table& table, std::int64_t number, std::int64_t count, Record& out) {
    out.number = number;
    if (!table.go_to_counted(number, count)) return false;
    read_current(table, out);
    return true;
}

// Keeps pointers to the header's fields, not copies, so the header must outlive this object.
RecordBytes::RecordBytes(const dbf::Header& h)
    : op_(dbf::find_field(h, field::OpCode)),
      r1_(dbf::find_field(h, field::R1)),
      r2_(dbf::find_field(h, field::R2)),
      r3_(dbf::find_field(h, field::R3)),
      r4_(dbf::find_field(h, field::R4)),
      r5_(dbf::find_field(h, field::R5)) {}

Record RecordBytes::read(std::span<const unsigned char> bytes, std::int64_t number) const {
    // A field the header lacks has a null pointer and gives an empty text; without OP_CODE every
    // record is therefore Unknown.
    auto text = [&](const dbf::Field* f) { return f ? dbf::field_text(bytes, *f) : std::string(); };
    Record r;
    r.number = number;
    r.kind = kind_of(text(op_));
    r.r1 = text(r1_);
    r.r2 = text(r2_);
    r.r3 = text(r3_);
    r.r4 = text(r4_);
    r.r5 = text(r5_);
    // The deletion mark is the record's first byte, looked at only when there is one.
    r.deleted = !bytes.empty() && bytes[0] == dbf::kDeletedFlag;
    return r;
}

std::int64_t append_record(dbf::Table& table, const Record& r) {
    // Stops before the assignments, which would otherwise go to whatever record is current.
    if (!table.append_blank()) return 0;
    table.assign(field::OpCode, op_code(r.kind));
    table.assign(field::R1, r.r1);
    table.assign(field::R2, r.r2);
    table.assign(field::R3, r.r3);
    table.assign(field::R4, r.r4);
    table.assign(field::R5, r.r5);
    // The appended record is still current here. For a request, this number becomes the connection
    // number that later records carry in KV_R4.
    return table.record_number();
}

}  // namespace kv::comm::exchange
