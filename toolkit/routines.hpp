// The window toolkit operations as routines, so that any evaluated text can
// call them on the installed toolkit. Arguments, in order (colours are lists
// {red, green, blue}; actions are callables or nothing; a font is a name and a
// size):
//
//   _ISWINDOWDEFINED(name)                                  -> logical
//   _DEFINEWINDOW(name, title, col, row, width, height, style, init action,
//                 background, main window, icon)
//       style: {minimize box, maximize box, resizable, system menu, title bar}
//   _ENDWINDOW()
//   _DEFINETEXTBOX(name, col, row, width, height, font, size, numeric,
//                  back, text colour [, max length [, value]])
//   _DEFINEOWNERBUTTON(name, col, row, caption, action, width, height, font, size)
//   _DEFINELABEL(name, col, row, caption, width, height, font, size,
//                transparent, back, text colour)
//   _DEFINETIMER(name, interval ms, action)
//   _DEFINEMAINMENU(), _DEFINEMENUPOPUP(caption), _DEFINEMENUITEM(caption,
//   action), _ENDMENUPOPUP(), _ENDMENU()
//   _ACTIVATEWINDOW(names: a text or a list of texts, no wait)
//   DOMETHOD(window, "Center" | "Release")
//   SETPROPERTY(window, control, "Value" | "Enabled", value)
//   GETPROPERTY(window, control, "Value" | "Enabled")         -> value
//   MSGBOX(text, title), MSGYESNO(text, title, system modal) -> logical,
//   MSGSTOP(text, title, system modal), SHELLABOUT(title, text)
//   PROCESSMESSAGES()
//   RELEASEHOTKEY(key, modifiers), _ERASEFONTDEF(name)
//
// (INIT and _SETERRORLOGFILE, the error log's settings, are the error
// system's: errors/html_log.hpp.)
//
// An argument of the wrong kind is reported through the error hook, naming
// the operation and the argument; the operation then does nothing.
#pragma once

namespace kv::toolkit {

void register_toolkit_routines();

}  // namespace kv::toolkit
