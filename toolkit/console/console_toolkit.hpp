// The console backend: nothing drawn. Windows and controls live in the
// control model like everywhere, activation runs the init actions and
// returns (there is no message loop), releasing the main window ends the
// program (tables closed, exit code 0), message boxes are written to the
// process console (a Yes/No box answers Yes) and the stop box to standard
// error. Used by kvrun.
#pragma once

#include "toolkit/toolkit.hpp"

namespace kv::toolkit {

class ConsoleToolkit : public Toolkit {
  protected:
    bool show_box(const BoxRequest& box) override;
};

}  // namespace kv::toolkit
