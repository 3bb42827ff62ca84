// The table layer's one report of an error about a file (subsystem DBF):
// the file's path, and the system's error number when there is one. For the
// table and the shared-table code; not for other folders.
#pragma once

#include <string>

#include "kvlib/core/value.hpp"

namespace kv::dbf {

core::Value report(int gencode, int subcode, std::string description, const std::string& path,
                   int oscode = 0, bool candefault = false);

}  // namespace kv::dbf
