// The records of the open virtual data file: adding and deleting, the four
// moves of the current record and its number and count, and loading the
// current record into the field globals and writing them back. A record is
// an electron of the data subshell; record k is found through the electron
// index, so reaching it costs the same whatever k is.
#pragma once

#include <cstddef>
#include <vector>

#include "kvlib/core/value.hpp"
#include "kvlib/vdf/open_file.hpp"

namespace kv::vdf {

using core::Value;

void kv_addnr();
void kv_deltr();
void kv_gotofr();
void kv_gotolr();
void kv_gotonr();
void kv_gotopr();
Value kv_grn();
Value kv_grc();
void kv_lr();
void kv_ur();

// Loads the electron at a position of KV_VARS into the field globals: entry
// i of its value goes to field i's global, and a field the value has no
// entry for (a value that is no list, or a shorter one) gets the field's
// blank value, so that nothing of another record is left standing in it.
void load_record_at(std::size_t position);
// The same for some fields only: those at the given indexes (0-based,
// rising) of `fs`, which is fields() as it stands (passed in by a caller
// that loads many records while nothing changes it).
void load_fields_at(std::size_t position, const std::vector<Field>& fs,
                    const std::vector<std::size_t>& which);

void register_record_routines();

}  // namespace kv::vdf
