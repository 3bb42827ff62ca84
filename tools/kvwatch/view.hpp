// The full-screen view in a terminal: the lines of output.hpp on the
// alternate screen, refreshed when the directory changes and every second.
// Keys: q quits; arrows, PgUp, PgDn, Home and End scroll; / types a filter
// by server name (Enter keeps it, Esc clears it). The terminal is given back
// as it was on every way out: q, Ctrl-C, SIGINT, SIGTERM, SIGHUP, an error.
#pragma once

#include "tools/kvwatch/watcher.hpp"

namespace kv::kvwatch {

// Runs the view until it is quit; the exit status (0 after q, 128 + the
// signal's number after a signal, 2 when standard input or output is no
// terminal).
int run_view(Watcher& watcher);

}  // namespace kv::kvwatch
