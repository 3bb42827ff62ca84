// What kvwatch prints, from a Snapshot: the text of the view (--once and
// the full-screen view draw the same lines), the JSON object (--json), the
// graph (--dot) and the one line of a message (--follow). Text that came
// from the tables is escaped: control bytes and bytes past ASCII as \xHH,
// the backslash as \\, so that no record can move a terminal's cursor.
#pragma once

#include <string>
#include <vector>

#include "tools/kvwatch/model.hpp"

namespace kv::kvwatch {

std::string escaped(std::string_view text);

// A line of the view and how it is drawn.
struct Line {
    enum Style { Plain, Title, Heading, Problem, Alert } style = Plain;
    std::string text;
};

// The view's lines; `filter` (case ignored) keeps the rows that name a
// server whose name holds it.
std::vector<Line> view_lines(const Snapshot& s, const std::string& filter = "");
std::string json(const Snapshot& s);
std::string dot(const Snapshot& s);
std::string follow_line(const Record& r);

}  // namespace kv::kvwatch
