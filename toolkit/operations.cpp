// The one table of the toolkit's operation names (see operations.hpp).
#include "toolkit/operations.hpp"

#include <array>
#include <utility>

#include "kvlib/core/text.hpp"

namespace kv::toolkit {

namespace {

// In the enum's order; the static_assert below keeps the two in step.
constexpr std::array<std::pair<Operation, std::string_view>, 23> kNames = {{
    {Operation::IsWindowDefined, "_ISWINDOWDEFINED"},
    {Operation::DefineWindow, "_DEFINEWINDOW"},
    {Operation::EndWindow, "_ENDWINDOW"},
    {Operation::DefineTextBox, "_DEFINETEXTBOX"},
    {Operation::DefineOwnerButton, "_DEFINEOWNERBUTTON"},
    {Operation::DefineLabel, "_DEFINELABEL"},
    {Operation::DefineTimer, "_DEFINETIMER"},
    {Operation::DefineMainMenu, "_DEFINEMAINMENU"},
    {Operation::DefineMenuPopup, "_DEFINEMENUPOPUP"},
    {Operation::DefineMenuItem, "_DEFINEMENUITEM"},
    {Operation::EndMenuPopup, "_ENDMENUPOPUP"},
    {Operation::EndMenu, "_ENDMENU"},
    {Operation::ActivateWindow, "_ACTIVATEWINDOW"},
    {Operation::DoMethod, "DOMETHOD"},
    {Operation::SetProperty, "SETPROPERTY"},
    {Operation::GetProperty, "GETPROPERTY"},
    {Operation::MsgBox, "MSGBOX"},
    {Operation::MsgYesNo, "MSGYESNO"},
    {Operation::MsgStop, "MSGSTOP"},
    {Operation::ShellAbout, "SHELLABOUT"},
    {Operation::ProcessMessages, "PROCESSMESSAGES"},
    {Operation::ReleaseHotKey, "RELEASEHOTKEY"},
    {Operation::EraseFontDef, "_ERASEFONTDEF"},
}};

// Compares each entry's position with its enum value. An entry left out of the list would leave a
// zero-valued pair at the end of the array, which fails this test as well.
constexpr bool in_enum_order() {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (static_cast<std::size_t>(kNames[i].first) != i) return false;
    // Ties the table's size to the last enumerator: 22 + 1 = 23 entries. An operation added after
    // EraseFontDef must take its place in this expression too.
    return static_cast<std::size_t>(Operation::EraseFontDef) + 1 == kNames.size();
}
// Checked while compiling, because operation_name() indexes the table without a search and would
// return a neighbour's name if the order slipped.
static_assert(in_enum_order(), "one name for every operation, in the enum's order");

}  // namespace

// There is no range check, so op must be one of the enumerators. The view points at a string
// literal and stays valid for the whole run.
std::string_view operation_name(Operation op) {
    return kNames[static_cast<std::size_t>(op)].second;
}

// On false, out is left as it was, so callers must test the result before using it.
bool operation_named(std::string_view name, Operation& out) {
    for (const auto& [op, op_name] : kNames)
        if (kv::core::equal_nocase(op_name, name)) {
            out = op;
            return true;
        }
    return false;
}

}  // namespace kv::toolkit
