// kvrun as a function, so that a test can run it in a child process with
// clean-up steps of its own registered (see kvrun.cpp for the command line).
#pragma once

#include <cstdio>
#include <string>

namespace kv::kvrun {

// The console of `--console PATH`: the file PATH (line-buffered), or
// standard output when PATH is empty, installed as the runtime's console.
// A file that cannot be written ends the program with status 2 after a line
// on standard error naming `program`; nullptr when a test's ending returned.
std::FILE* install_console(const char* program, const std::string& path, bool keys_from_stdin);

// Runs kvrun with this command line and ends the program through core's one
// ending; returns only when a test replaced the ending's exit.
int run(int argc, char** argv);

}  // namespace kv::kvrun
