// The program's icon: a counter's display over its two buttons, 32 × 32, kept
// as XPM source (velmora_icon.xpm) so that it builds into the program and
// needs no image plug-in or file at run time.
#include "app/velmora.hpp"

namespace kv::app {

namespace {
#include "app/velmora_icon.xpm"
}

const char* const* velmora_icon() {
    return velmora_icon_xpm;
}

}  // namespace kv::app
