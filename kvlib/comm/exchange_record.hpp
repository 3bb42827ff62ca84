// One record of the exchange table KV2.DBF, the medium of sharing level 2,
// written down once: its fields, its kinds, the table's file name, the
// answers a request carries, reading and appending a record, whom a record
// is addressed to and which connection it belongs to. The exchange
// (exchange.hpp), the gateway server and any program that watches the table
// use this header; none spells a field, a kind or an answer of its own.
//
// What a record is:
//
//   kind        KV_R1           KV_R2           KV_R3         KV_R4            KV_R5
//   1 Request   requester name  requester type  eigenvalue    addressee name   "FALSE", "TRUE"
//                                                                              once accepted
//   2 Veto      sender name     addressee name  veto name     connection       "FALSE"
//   3 Data      sender name     addressee name  data text     connection       "FALSE"
//   4 Close     sender name     addressee name  (blank)       connection       (blank)
//
// A connection is the number of the request record that opened it, written
// as digits right-aligned in KV_R4's ten characters.
//
// The contract for a reader:
//  - The fields are those of dbf::exchange_layout(), with which KV_OVFILE
//    and the gateway server create a missing table. Texts longer than a
//    field were cut to its width when written.
//  - Record numbers start at 1 and are never reused: the runtime never
//    packs the table, and a handled record is only marked deleted. A reader
//    keeps its own position p (the records it has examined) and asks
//    dbf::Table::records_after(p) whether record p + 1 is there; reading
//    takes no lock, since a record is in the table once the header's count
//    says so (kvlib/dbf/table.hpp).
//  - read_record gives the stored bytes of each field, blank-padded to its
//    width (the exchange keeps the requester's identity padded as read);
//    trim where a name or a text is wanted.
//  - The kind is decided by the first character of OP_CODE alone; a record
//    of any other OP_CODE is Kind::Unknown, and every reader passes over it.
//  - A record may be marked deleted (handled) or answered (KV_R5 of a
//    request) at any moment by its addressee; a reader that shows records
//    reads them again rather than keeping what it read.
//
// The contract for a writer: append_record needs the table lock held (or
// takes it for that one append, as dbf::Table::append_blank does), and the
// record is in the table once the caller has written the changes and let
// the lock go. Marks and answers take a record lock or the table lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "kvlib/dbf/table.hpp"

namespace kv::comm::exchange {

inline constexpr std::string_view kTableFile = "KV2.DBF";

// The fields, in the order of the table's layout.
namespace field {
inline constexpr std::string_view OpCode = "OP_CODE";
inline constexpr std::string_view R1 = "KV_R1";
inline constexpr std::string_view R2 = "KV_R2";
inline constexpr std::string_view R3 = "KV_R3";
inline constexpr std::string_view R4 = "KV_R4";
inline constexpr std::string_view R5 = "KV_R5";
}  // namespace field

// The answer in KV_R5: a request is written not accepted and answered
// accepted; veto and data records carry "FALSE" too.
inline constexpr std::string_view kTrue = "TRUE";
inline constexpr std::string_view kFalse = "FALSE";

enum class Kind : int { Unknown = 0, Request = 1, Veto = 2, Data = 3, Close = 4 };

// The kind an OP_CODE names: its first character "1" to "4"; Unknown
// otherwise (an empty field included).
Kind kind_of(std::string_view op_code);
// The OP_CODE of a kind: "1" to "4".
std::string op_code(Kind kind);

// A connection number as KV_R4 holds it, and back: the number written at the
// start of the field (leading blanks skipped); 0 when there is none.
std::string connection_field(std::int64_t connection);
std::int64_t connection_of(std::string_view r4);

struct Record {
    std::int64_t number = 0;  // its record number; 0 for one not yet appended
    Kind kind = Kind::Unknown;
    std::string r1, r2, r3, r4, r5;
    bool deleted = false;  // marked handled (only when read)

    // A connection request of the requester {name, type, eigenvalue} to the
    // addressee, not yet accepted.
    static Record request(std::string name, std::string type, std::string eigenvalue,
                          std::string addressee);
    // A veto, data or close record of a connection, from the sender to the
    // addressee; a close record carries no text and no answer.
    static Record on_connection(Kind kind, std::string sender, std::string addressee,
                                std::string text, std::int64_t connection);

    // The addressee's name as stored: KV_R4 of a request, KV_R2 otherwise.
    const std::string& addressee() const { return kind == Kind::Request ? r4 : r2; }
    // The connection a veto, data or close record belongs to (0 for none).
    std::int64_t connection() const { return connection_of(r4); }
};

// Whether the record is addressed to the server of that name: the addressee
// begins with the name, both trimmed, letter case ignored (so a record for
// "S10" is addressed to "S1" too). A record of an unknown kind is addressed
// to nobody.
bool addressed_to(const Record& r, std::string_view server_name);

// The record at that number of the table, which becomes its current record;
// false (and `out` untouched but for its number) when there is no such record.
bool read_record(dbf::Table& table, std::int64_t number, Record& out);

// The same for a reader that has just taken the table's record_count()
// and reads the records up to it: the header is not read for each record.
bool read_counted_record(dbf::Table& table, std::int64_t number, std::int64_t count, Record& out);

// Records read from their bytes as the table file holds them, for a reader
// that opens no dbf::Table (kvlib/dbf/reader.hpp). The fields are found by
// name once, in the header given; a field the header lacks reads as empty.
class RecordBytes {
  public:
    explicit RecordBytes(const dbf::Header& h);
    Record read(std::span<const unsigned char> bytes, std::int64_t number) const;

  private:
    const dbf::Field *op_, *r1_, *r2_, *r3_, *r4_, *r5_;
};

// Appends the record as a new current record and sets its fields; its
// number, or 0 when the append was refused (reported by the table layer).
std::int64_t append_record(dbf::Table& table, const Record& r);

}  // namespace kv::comm::exchange
