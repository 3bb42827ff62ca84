// The end of the program after a fatal lookup of the object model: the
// message lines go to the console, every table is closed, and the program
// ends through core's one ending with the status of an ending on an error.
#pragma once

#include <initializer_list>
#include <string_view>

namespace kv::objects::detail {

[[noreturn]] void end_after_lookup(std::initializer_list<std::string_view> lines);

}  // namespace kv::objects::detail
