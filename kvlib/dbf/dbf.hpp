// The dBase table layer as the runtime uses it: work areas, one of them
// current, each holding one open table under an alias. Every operation
// below acts on the current work area. These are C++ functions for the
// runtime's own use; no evaluated text can reach them.
//
// What the layer promises (the details, beside the lock code, in table.hpp):
//  - locks exclude other processes and other opens in this process; a
//    refused lock is tried again for about two seconds (lock_wait()) before
//    lock_table() or lock_record() give false;
//  - a process holding the table lock sees every record appended before it
//    was granted; record_count() reads the header each time;
//  - write_all() is a write(2) of the changed bytes: other processes see
//    them at once and a kill loses nothing written (a power loss may);
//  - an append survives a kill at any moment: the record is written before
//    the header's count, so the table holds every record whose commit
//    (write_all, unlock, go_to, close) has returned.
//
// Errors (a file that cannot be opened, a table that is not one, an unknown
// field, no table in the current work area) go to the error hook, naming
// the file and what is wrong; the operation then gives false, 0 or "".
//
// A typical append, as the exchange does it:
//
//     if (dbf::lock_table()) {
//         dbf::append_blank();
//         dbf::assign("OP_CODE", "1");
//         dbf::write_all();
//         std::int64_t number = dbf::record_number();
//         dbf::unlock();
//     }
//
// and the cheap check of a reader at position p:
//
//     if (dbf::new_records_since(p)) { dbf::go_to(p + 1); ... }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "kvlib/dbf/format.hpp"
#include "kvlib/dbf/table.hpp"

namespace kv::dbf {

// Opens the table at `path` in shared read-write mode in a free work area,
// which becomes current, under the alias of the file name without its
// extension ("/srv/x/KV1.DBF" opens as KV1). With `create`, a missing table
// is first created with the layout's fields; the layout's fields must exist
// (type C, at least their minimum width) in any case. False after
// reporting; the free work area is current all the same.
bool open_shared(const std::string& path, const Layout& layout = {}, bool create = false);

// Makes the work area of that alias (case ignored) current; false when no
// open table has it.
bool select(std::string_view alias);
// The alias of the current work area, "" when it holds no table.
std::string current_alias();

bool lock_table();
bool lock_record();
void unlock();

bool append_blank();
bool assign(std::string_view field, std::string_view text);
std::string read(std::string_view field);  // blank-padded to the width
bool go_to(std::int64_t record);
std::int64_t record_number();
std::int64_t record_count();
// Whether records were added after position p; costs the same whatever the
// size of the table (the header's count, read at once).
bool new_records_since(std::int64_t position);
bool deleted();
void mark_deleted();

// Writes the changes of every open table.
void write_all();
void close_current();
// Closes every table, writing what changed. The program's one ending does
// it too, whenever a table is open.
void close_all();

// The table of the current work area, nullptr when it holds none.
Table* current_table();

}  // namespace kv::dbf
