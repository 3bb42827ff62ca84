// Test helpers (see support.hpp).
#include "tests/errors/support.hpp"

#include <regex>

namespace kv::errors::test {

const std::string kLogStyleText =
    "<style> body{ font-family: sans-serif;background-color: #ffffff;font-size: 75%;color: "
    "#000000;}h1{font-family: sans-serif;font-size: 150%;color: #0000cc;font-weight: "
    "bold;background-color: #f0f0f0;}.updated{font-family: sans-serif;color: #cc0000;font-size: "
    "110%;}.normaltext{font-family: sans-serif;font-size: 100%;color: #000000;font-weight: "
    "normal;text-transform: none;text-decoration: none;}</style>";

// Joined at start-up from kLogStyleText, which must stay defined above it: constants in one source
// file are initialized in order of definition.
const std::string kLogHeader =
    "<HTML><HEAD><TITLE>Runtime Errorlog File<br></TITLE></HEAD>" + kLogStyleText + "<BODY>\r\n" +
    "<H1 Align=Center>Runtime Errorlog File<br></H1><BR>\r\n" + "<HR>\r\n";

std::string mask_dates(const std::string& log) {
    // Compiled once, at the first call. It bounds single digits, not the calendar: 19/39/24 would
    // match too.
    static const std::regex stamp(
        "Date: [0-1][0-9]/[0-3][0-9]/[0-9][0-9]  Time: [0-2][0-9]:[0-5][0-9]:[0-6][0-9]<BR>");
    // A stamp of another shape stays as it was, so comparing the result with masked text shows the
    // difference.
    return std::regex_replace(log, stamp, "Date: MM/DD/YY  Time: HH:MM:SS<BR>");
}

}  // namespace kv::errors::test
