// The end of the program after a fatal lookup (see fatal.hpp).
#include "kvlib/objects/fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include "kvlib/core/console.hpp"
#include "kvlib/core/resistances.hpp"

namespace kv::objects::detail {

namespace {
// The status of a program that ended on an error.
constexpr int kFatalStatus = 1;
}  // namespace

void end_after_lookup(std::initializer_list<std::string_view> lines) {
    for (std::string_view l : lines) core::console().line(l);
    core::close_all_tables();
    std::fflush(stdout);
    std::fflush(stderr);
    std::exit(kFatalStatus);
}

}  // namespace kv::objects::detail
