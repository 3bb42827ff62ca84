// Built into the program only under the sanitizers. fontconfig, which Qt's
// font database uses, keeps a small configuration block it never frees when
// the process ends without destroying its QApplication, as the counter does
// when it ends from inside an event handler (after a reported error). The
// leak check passes over allocations made inside that library, and nothing
// else.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so.1\n";
}
