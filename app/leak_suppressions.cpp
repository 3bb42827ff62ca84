// Built into the program only under the sanitizers. fontconfig, which Qt's
// font database uses, keeps a small configuration block it never frees when
// the process ends without destroying its QApplication, as the counter does
// when it ends from inside an event handler (after a reported error). On a
// real X display the platform plugin also opens a D-Bus connection, whose
// library keeps a buffer it never frees. The leak check passes over
// allocations made inside those two libraries, and nothing else.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so.1\n"
           "leak:libdbus-1.so.3\n";
}
