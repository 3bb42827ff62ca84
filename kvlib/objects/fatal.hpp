// The end of the program after a fatal lookup of the object model: the
// message lines go to the console, then the program ends with every table
// closed.
#pragma once

#include <initializer_list>
#include <string_view>

namespace kv::objects::detail {

[[noreturn]] void end_after_lookup(std::initializer_list<std::string_view> lines);

}  // namespace kv::objects::detail
