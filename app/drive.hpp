// The program's test hook: a short script of user actions run against the
// real window once its message loop is running (velmora --drive SCRIPT).
// Process tests, the README's screenshot and the timing measurements use it.
// Steps are separated by ";"; the table drive_steps() lists them (velmora
// --help prints it). A step that cannot be carried out writes one line to
// stderr and ends the process with status 3.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::toolkit {
class QtToolkit;
}

namespace kv::app {

struct DriveStep {
    std::string command, name, text;
};

// The steps a script may hold: the command, its form and what it does.
struct DriveStepKind {
    const char* command;
    const char* form;  // "type NAME TEXT"
    const char* does;
};
std::span<const DriveStepKind> drive_steps();

// Parses a script; false (with the reason in *why) when a step is unknown.
bool parse_drive(std::string_view script, std::vector<DriveStep>& out, std::string* why);

// Runs the steps on the toolkit's window "win1" once its loop runs.
void drive(kv::toolkit::QtToolkit& toolkit, std::vector<DriveStep> steps);

}  // namespace kv::app
