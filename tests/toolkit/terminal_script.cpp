// A KVLIB script on the terminal backend, for the terminal tests: what the
// counter cannot do on purpose (an action that fails) a script can.
//
//   terminal_script SCRIPT ERRORLOG
//
// The error system is installed as velmora installs it (exit status 0 after
// a report); the log goes to ERRORLOG.
#include <fstream>
#include <memory>
#include <sstream>

#include "errors/errorsys.hpp"
#include "errors/html_log.hpp"
#include "kvlib/core/ending.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/kvlib.hpp"
#include "toolkit/routines.hpp"
#include "toolkit/terminal/terminal_toolkit.hpp"
#include "toolkit/toolkit.hpp"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream in(argv[1]);
    std::stringstream source;
    source << in.rdbuf();
    kv::toolkit::set_toolkit(std::make_unique<kv::toolkit::TerminalToolkit>());
    kv::errors::configure_error_log_file(argv[2]);
    kv::install_routines();
    kv::errors::install();
    kv::toolkit::register_toolkit_routines();
    kv::errors::errorsys();
    kv::core::ProgramRef script = kv::core::parse_script(source.str());
    if (!script) return 2;
    kv::core::run_script(*script, "MAIN");
    kv::core::end_program(0);
}
