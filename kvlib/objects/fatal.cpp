// The end of the program after a fatal lookup (see fatal.hpp).
#include "kvlib/objects/fatal.hpp"

#include <cstdlib>

#include "kvlib/core/console.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/core/resistances.hpp"

namespace kv::objects::detail {

void end_after_lookup(std::initializer_list<std::string_view> lines) {
    for (std::string_view l : lines) core::console().line(l);
    core::close_all_tables();
    const int status = core::error_status();
    core::end_program(status);
    std::exit(status);  // a test's replacement of the exit that returned
}

}  // namespace kv::objects::detail
