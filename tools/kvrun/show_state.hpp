// SHOWSTATE(name, position): the state tables read with the names of
// docs/state.md, one slot or field a line, so that a script or a session
// need not count the 38 fields of a server record.
#pragma once

#include <string_view>

namespace kv::kvrun {

// Registers SHOWSTATE with the tables described by `state_doc` (the text of
// docs/state.md).
void register_show_state(std::string_view state_doc);

}  // namespace kv::kvrun
