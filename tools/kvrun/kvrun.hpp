// kvrun as a function, so that a test can run it in a child process with
// clean-up steps of its own registered (see kvrun.cpp for the command line).
#pragma once

namespace kv::kvrun {

// Runs kvrun with this command line and ends the program through core's one
// ending; returns only when a test replaced the ending's exit.
int run(int argc, char** argv);

}  // namespace kv::kvrun
