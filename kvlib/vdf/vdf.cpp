// Registration of the virtual data files' operations.
#include "kvlib/vdf/vdf.hpp"

#include "kvlib/vdf/files.hpp"
#include "kvlib/vdf/records.hpp"
#include "kvlib/vdf/search.hpp"

namespace kv::vdf {

void register_vdf_routines() {
    register_file_routines();
    register_record_routines();
    register_search_routines();
}

}  // namespace kv::vdf
