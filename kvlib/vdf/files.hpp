// Virtual data file definitions, opening and closing: KV_NVDF appends a
// definition to KV_VDFSA, KV_OVDF finds a definition and its two subshells
// and fills the open-file slots (the field list parsed from the details
// electrons' names, the record count), KV_CVDF closes; the area number and
// the trace screens of defining and opening.
#pragma once

#include <string>
#include <string_view>

#include "kvlib/core/routines.hpp"
#include "kvlib/core/value.hpp"

namespace kv::vdf {

using core::Args;
using core::Value;

// A details electron's name split at its first two "_": the field name
// before the first, the type between them, the length after the second
// (further "_" included). A part the name lacks is empty.
struct FieldDefinition {
    std::string name;
    std::string type;
    std::string length;
};
FieldDefinition parse_field_definition(std::string_view electron_name);

// KV_NVDF(name, details atom, shell, subshell, data atom, shell, subshell).
void kv_nvdf(Args args);
void kv_ovdf(const Value& name);
void kv_cvdf();
void kv_sarea(const Value& number);
Value kv_gaanum();
Value kv_gavdfname();

void register_file_routines();

}  // namespace kv::vdf
