// The start-up of a console program (see console_start.hpp).
#include "errors/console_start.hpp"

#include <memory>

#include "errors/errorsys.hpp"
#include "errors/html_log.hpp"
#include "kvlib/core/console.hpp"
#include "toolkit/console/console_toolkit.hpp"
#include "toolkit/toolkit.hpp"

namespace kv::errors {

ConsoleProgram start_console_program(const ConsoleStart& start) {
    ConsoleProgram p;
    p.console = core::install_console(start.program, start.console_path, start.keys_from_stdin);
    if (!p.console) return p;
    // Boxes go to the console; there are no windows to draw.
    toolkit::set_toolkit(std::make_unique<toolkit::ConsoleToolkit>());
    if (!start.error_log.empty()) configure_error_log_file(start.error_log);
    static kv::Runtime runtime;
    p.runtime = &runtime;
    set_exit_code(start.exit_code);
    set_call_chain_on_stderr(start.call_chain_on_stderr);
    errorsys();
    install();
    return p;
}

}  // namespace kv::errors
