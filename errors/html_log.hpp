// The HTML error log: the file is created with its header the first time an
// error is logged, and every reported error appends one entry after the
// previous entry's closing tags. Lines end in CR LF.
//
// A handle is a file this module opened for the log (a descriptor above 0);
// any other number, -1 included, is no handle and writes nothing. Nothing is
// written either while logging is switched off in the error-log settings.
// The file is opened for appending, and what a handle is given reaches the
// file at its HTML_END in one write (or at the program's end), so an entry
// is whole whoever else appends. A log that cannot be written is said once
// on standard error, with the reason.
//
// The settings (logging on or off, the log's file name) are the error
// system's: the start-up (INIT, run by ERRORSYS) switches logging on and
// names the file.
#pragma once

#include <string>
#include <string_view>

namespace kv::errors {

struct ErrorLogSettings {
    bool logging = false;
    std::string file_name;
};
ErrorLogSettings& error_log();

// Logging on, the file named through set_error_log_file with the name the
// program configured (empty unless it configured one). The routine INIT
// runs it, then the toolkit's own start-up.
void start_error_log();
// _SETERRORLOGFILE: the name if not empty, else "ErrorLog.htm" in the
// directory of the running program.
void set_error_log_file(std::string_view name);
// The name INIT hands to set_error_log_file: empty, so the log lies beside
// the program, unless a program configures another before the start-up runs
// (kvrun: the log where the script runs, so that a script which runs the
// start-up itself keeps it there).
void configure_error_log_file(std::string name);

// The directory of the running program (of /proc/self/exe), without a
// trailing separator.
std::string program_directory();

// The title of the log, used in its header.
inline constexpr std::string_view kLogTitle = "Runtime Errorlog File<br>";
// The style text of the header.
extern const std::string_view kLogStyle;

// HTML_ERRORLOG: the log file of the toolkit's settings opened for one more
// entry, at its end; created with its header (and the first "<HR>") when it
// does not exist. -1 when logging is off or the file cannot be opened.
int html_errorlog();
// HTML_INI: creates (or empties) the file and writes the two header lines;
// when it cannot be created, shows the stop box "Can`t open errorlog file "
// + name with title "Error" and returns -1.
int html_ini(std::string_view file_name, std::string_view title);
// HTML_LINETEXT: the text without its trailing blanks, then "<BR>" CR LF.
void html_linetext(int handle, std::string_view text);
// HTML_LINE: "<HR>" CR LF.
void html_line(int handle);
// HTML_END: "</BODY></HTML>", then closes the file.
void html_end(int handle);

// Text from outside the log's own markup (an error description, a file
// name, a step text) made safe to place in the log: "&" and "<" become
// entities, so it reads as the text it is and cannot open or close tags;
// control bytes are shown as \xHH (see visible_text).
// A lone ">" starts nothing and stays, so the program's own step texts
// ("IF ( nMaxspeed > 0 )") are logged byte for byte.
std::string html_text(std::string_view outside);

// Registers HTML_ERRORLOG, HTML_INI, HTML_LINETEXT, HTML_LINE, HTML_END, INIT
// and _SETERRORLOGFILE as routines. A handle argument is a whole number; any other number is no
// handle and writes nothing.
void register_html_log_routines();

}  // namespace kv::errors
