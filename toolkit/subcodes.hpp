// The subcodes of the toolkit's errors, in one table (subsystem TOOLKIT, the
// 3000s): every error of toolkit/ and its backends takes its number here.
#pragma once

namespace kv::toolkit::subcode {

inline constexpr const char* kSubsystem = "TOOLKIT";

inline constexpr int NoWindow = 3001;        // a window name that is not defined
inline constexpr int NoControl = 3002;       // a control name the window does not have
inline constexpr int NoProperty = 3003;      // a property the control does not have
inline constexpr int WrongValue = 3004;      // a property value of the wrong kind
inline constexpr int WrongArgument = 3005;   // an operation's argument of the wrong kind
inline constexpr int NoMethod = 3006;        // a window method that does not exist
inline constexpr int OutsideWindow = 3007;   // a control or menu defined outside a window
inline constexpr int AlreadyDefined = 3008;  // a window or control name already in use
inline constexpr int NoToolkit = 3009;       // an operation while no backend is installed
// The headless backend's injected faults, unless a test names another.
inline constexpr int InjectedFault = 3099;

}  // namespace kv::toolkit::subcode
