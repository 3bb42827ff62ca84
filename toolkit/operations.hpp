// The toolkit's operations, listed once: the enum the interface, its hook
// and the headless backend's faults speak of, and the one table of the names
// scripts call them by and reports and faults name them with.
#pragma once

#include <string_view>

namespace kv::toolkit {

enum class Operation {
    IsWindowDefined,
    DefineWindow,
    EndWindow,
    DefineTextBox,
    DefineOwnerButton,
    DefineLabel,
    DefineTimer,
    DefineMainMenu,
    DefineMenuPopup,
    DefineMenuItem,
    EndMenuPopup,
    EndMenu,
    ActivateWindow,
    DoMethod,
    SetProperty,
    GetProperty,
    MsgBox,
    MsgYesNo,
    MsgStop,
    ShellAbout,
    ProcessMessages,
    ReleaseHotKey,
    EraseFontDef,
};

// The routine name of an operation ("SETPROPERTY", "_DEFINEWINDOW").
std::string_view operation_name(Operation op);
// The operation a routine name stands for, letter case ignored; false for a
// name that is none of them.
bool operation_named(std::string_view name, Operation& out);

}  // namespace kv::toolkit
