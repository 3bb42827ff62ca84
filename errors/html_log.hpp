// The HTML error log: the file is created with its header the first time an
// error is logged, and every reported error appends one entry after the
// previous entry's closing tags. Lines end in CR LF.
//
// A handle is a file this module opened for the log (a descriptor above 0);
// any other number, -1 included, is no handle and writes nothing. Nothing is
// written either while logging is switched off in the toolkit's error-log
// settings.
#pragma once

#include <string>
#include <string_view>

namespace kv::errors {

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
// entities, so it reads as the text it is and cannot open or close tags.
// A lone ">" starts nothing and stays, so the program's own step texts
// ("IF ( nMaxspeed > 0 )") are logged byte for byte.
std::string html_text(std::string_view outside);

// Registers HTML_ERRORLOG, HTML_INI, HTML_LINETEXT, HTML_LINE and HTML_END as
// routines. A handle argument is a whole number; any other number is no
// handle and writes nothing.
void register_html_log_routines();

}  // namespace kv::errors
