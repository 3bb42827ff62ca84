// Resistances: the registry of call texts found by address (KV_NEWR,
// KV_GRFUNC, KV_CALLR) and the idle list (KV_ADDRES, KV_DOEVENTS).
//
// KV_CALLR takes the first record of KV_RESISTANCES that belongs to the
// active server and whose address, trimmed and upper-cased, equals the
// target's. An index over the table gives that answer without the walk: it
// follows the table's change stamp (table_stamp.hpp), is extended for
// appended records (a later registration under an address in use is never
// the first) and built again after any other change of the table or of a
// record in it. Each entry keeps the parsed call text, so a call costs one
// native call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kvlib/core/table_stamp.hpp"
#include "kvlib/core/value.hpp"

namespace kv::core {

void kv_newr(const Value& call_text, const Value& address);
Value kv_grfunc(const Value& address);
Value kv_callr(std::string_view target);
Value kv_callr(const Value& target);

namespace detail {
struct Program;
}
// What KV_CALLR found for one target, kept by a caller that calls the same
// target over and over (the firing loop keeps one per slot): a repeated
// call then skips the lookup. A memo answers for the
// one target it was filled with; the caller keeps it with that target and
// resets it (to a default CallMemo) when the target changes. The answer
// holds for the same active server while KV_RESISTANCES's stamp says that
// nothing but appends happened and, when nothing was found, nothing at all:
// a record appended later is never the first match of an address that
// already has one. Targets with an argument list are not remembered.
struct CallMemo {
    std::int64_t server = 0;
    TableStamp stamp{Table::Resistances};  // taken: the memo is filled
    std::size_t position = 0;              // 0: no resistance has this address
    std::shared_ptr<const detail::Program> program;
};
// KV_CALLR through a memo: the same result as kv_callr(target).
Value kv_callr(std::string_view target, CallMemo& memo);
// The same for a caller that carries the active server (the firing loop):
// `server` is what active_server() would answer now.
Value kv_callr(std::string_view target, CallMemo& memo, std::int64_t server);
void kv_addres(const Value& address);
void kv_doevents();

// KV_CALLR's lookup by the plain walk of the table, for comparisons with the
// index: the position of the first matching record, or 0.
std::size_t find_resistance_by_walk(std::string_view address, std::int64_t server);
// The same through the index.
std::size_t find_resistance(std::string_view address, std::int64_t server);

// The work areas of the table layer, as far as the resistance call, the
// firing loop and the error handler (which closes every table before it ends
// the process) need them. Until a table layer installs itself there are no
// work areas: no current alias, and restoring and closing do nothing.
struct WorkAreas {
    std::function<std::string()> current_alias;
    std::function<std::int64_t()> current_record;
    std::function<void(std::string_view alias, std::int64_t record)> restore;
    std::function<void()> close_all;
};
void set_work_areas(WorkAreas w);
const WorkAreas& work_areas();
// While request processing runs (slot 42 true) and slot 38 names a work
// area: makes it current again at the record in slot 39.
void restore_saved_work_area();
// Closes every open table (nothing until a table layer is installed).
void close_all_tables();

void register_resistance_routines();

}  // namespace kv::core
