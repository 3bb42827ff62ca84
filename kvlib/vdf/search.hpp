// Searching the open virtual data file: KV_SEARABOUT evaluates a condition
// text over the field globals of every record from the first, KV_SEAROTHER
// goes on after the current record with the same condition, KV_TAR tells
// whether the last search found a record. The condition is parsed once per
// search; each record costs a load of its fields and one evaluation. A plain
// condition (comparisons of fields and constants, see eval.hpp) costs less:
// only the fields it reads are loaded and it is decided in place, with the
// whole record loaded wherever the search stops or hands a record to the
// general evaluation.
#pragma once

#include "kvlib/core/value.hpp"

namespace kv::vdf {

using core::Value;

void kv_searabout(const Value& condition);
void kv_searother();
Value kv_tar();

void register_search_routines();

}  // namespace kv::vdf
