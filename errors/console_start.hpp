// The start-up of a program that runs KVLIB on a console (kvrun, the gateway
// server tcpip), written once so that each starts in the same order: its
// console, message boxes on that console, the runtime with every KVLIB
// operation, then the error system in place of the runtime's own hook (a
// reported error ends the program, with its log, instead of coming back as
// kv::Error). What a program adds (its own routines) comes after.
#pragma once

#include <cstdio>
#include <string>

#include "kvlib/kvlib.hpp"

namespace kv::errors {

struct ConsoleStart {
    const char* program = "";  // names the program in a line on standard error
    std::string console_path;  // the console file; "" for standard output
    // Whether a trace screen's key wait reads standard input (see
    // core::TerminalConsole).
    bool keys_from_stdin = true;
    int exit_code = 1;                  // after a reported runtime error
    std::string error_log;              // the HTML error log's file; "" for the default
    bool call_chain_on_stderr = false;  // see set_call_chain_on_stderr
};

struct ConsoleProgram {
    std::FILE* console = nullptr;  // the console's stream (the file, or stdout)
    kv::Runtime* runtime = nullptr;
};

// Starts the program as above (once a process: the runtime is one). When
// the console file cannot be written, the program has been ended with
// status 2 (or a test's ending returned) and both are nullptr.
ConsoleProgram start_console_program(const ConsoleStart& start);

}  // namespace kv::errors
