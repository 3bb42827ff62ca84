// The program's test hook: a short script of user actions run against the
// real window once its message loop is running (velmora --drive SCRIPT).
// Process tests, the README's screenshot and the timing measurements use it.
// Steps are separated by ";":
//   click NAME          click a button                 (btn3)
//   type NAME TEXT      replace a text box's text      (type text3 10)
//   menu POPUP/ITEM     choose a menu item             (menu File/Exit)
//   answer BUTTON       press a button of the modal box that is open or about
//                       to open: Yes, No, OK
//   wait MS             let the program run
//   print NAME          write "NAME=VALUE" (a control's Value) to stdout
//   clock               write "clock=MS" (the monotonic clock) to stdout
//   cpu                 write "cpu=MS" (processor time used so far) to stdout
//   screenshot PATH     save the window as a PNG file
//   close               the title-bar close box
//   fail [WHAT]         raise a runtime error, as a failing statement would:
//                       the error handler reports it and ends the program
// A step that cannot be carried out writes one line to stderr and ends the
// process with status 3.
#pragma once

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

// Parses a script; false (with the reason in *why) when a step is unknown.
bool parse_drive(std::string_view script, std::vector<DriveStep>& out, std::string* why);

// Runs the steps on the toolkit's window "win1" once its loop runs.
void drive(kv::toolkit::QtToolkit& toolkit, std::vector<DriveStep> steps);

}  // namespace kv::app
