// Registration of the matter model's operations.
#include "kvlib/matter/matter.hpp"

#include "kvlib/matter/copy_move.hpp"
#include "kvlib/matter/events.hpp"
#include "kvlib/matter/reactions.hpp"
#include "kvlib/matter/structure.hpp"

namespace kv::matter {

// Hands registration on to the four groups of operations in turn; a further group would need its
// own call added here.
void register_matter_routines() {
    register_structure_routines();
    register_reaction_routines();
    register_event_routines();
    register_copy_move_routines();
}

}  // namespace kv::matter
