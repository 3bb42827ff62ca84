// What kvwatch prints (see output.hpp).
#include "tools/kvwatch/output.hpp"

#include <algorithm>
#include <cstdio>

#include "kvlib/core/text.hpp"

namespace kv::kvwatch {

namespace {

// How many seconds of the last minute one cell of a bar holds.
constexpr int kSecondsPerCell = 3;
// Index 0 is an empty cell and 1 to 8 are blocks of rising height; bar() computes its index to
// stay within these nine.
constexpr const char* kBlocks[] = {" ",      "\u2581", "\u2582", "\u2583", "\u2584",
                                   "\u2585", "\u2586", "\u2587", "\u2588"};

// Fractions are cut off, and only the two largest units are shown: 75 gives "1m15s" and 3725 gives
// "1h02m". The ">" marks an age counted from kvwatch's start, since the record is older than that.
std::string age_text(double seconds, bool at_least) {
    const long s = static_cast<long>(seconds);
    char buf[32];
    if (s < 60)
        std::snprintf(buf, sizeof buf, "%lds", s);
    else if (s < 3600)
        std::snprintf(buf, sizeof buf, "%ldm%02lds", s / 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ldh%02ldm", s / 3600, (s / 60) % 60);
    return (at_least ? ">" : "") + std::string(buf);
}

// Sums the 60 seconds into 20 cells of three. The height is relative to the pair's own busiest
// cell, so the bars of two rows cannot be compared with each other; the rate column serves for
// that.
std::string bar(const std::array<int, kMinuteSlots>& slots) {
    std::array<int, kMinuteSlots / kSecondsPerCell> cells{};
    for (int i = 0; i < kMinuteSlots; ++i)
        cells[static_cast<std::size_t>(i / kSecondsPerCell)] += slots[static_cast<std::size_t>(i)];
    const int top = *std::max_element(cells.begin(), cells.end());
    std::string out;
    // Rounds up, so that a cell with few records does not vanish beside a busy one: with top 10, a
    // count of 1 gives (7 + 9) / 10 = 1, index 2, and a count of 10 gives index 8. A top of 0 is
    // caught before the division.
    for (int c : cells) out += kBlocks[top == 0 || c == 0 ? 0 : 1 + (c * 7 + top - 1) / top];
    return out;
}

// One decimal below 10, where it matters, and whole numbers above.
std::string rate_text(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, r < 10 ? "%.1f" : "%.0f", r);
    return buf;
}

// Serves for records and connections alike, as a connection has the number of its request record.
std::string connection_ref(std::int64_t n) {
    return "#" + std::to_string(n);
}

// Rows of cells printed as columns: each as wide as its widest cell.
class Columns {
  public:
    void row(std::vector<std::string> cells) { rows_.push_back(std::move(cells)); }
    // Goes over the rows twice, first for the widths and then for the text, so nothing can be
    // printed before the last row is in. The first row takes `first_style`, which makes it the
    // heading by default.
    void emit(std::vector<Line>& out, Line::Style first_style = Line::Heading) const {
        std::vector<std::size_t> width;
        for (const auto& r : rows_)
            for (std::size_t i = 0; i < r.size(); ++i) {
                if (width.size() <= i) width.push_back(0);
                width[i] = std::max(width[i], shown_width(r[i]));
            }
        bool first = true;
        for (const auto& r : rows_) {
            std::string text = "  ";
            for (std::size_t i = 0; i < r.size(); ++i) {
                text += r[i];
                // Pads by characters shown, not bytes, and leaves two blanks between columns. The
                // last cell gets no padding, and the blanks left by empty cells at the end are
                // removed below.
                if (i + 1 < r.size()) text += std::string(width[i] - shown_width(r[i]) + 2, ' ');
            }
            while (!text.empty() && text.back() == ' ') text.pop_back();
            out.push_back(Line{first ? first_style : Line::Plain, text});
            first = false;
        }
    }

  private:
    // Characters on the screen: UTF-8 continuation bytes take no cell.
    static std::size_t shown_width(const std::string& s) {
        std::size_t n = 0;
        // A block of a bar takes three bytes, of which two are continuation bytes, so it counts as
        // one.
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    }
    std::vector<std::vector<std::string>> rows_;
};

// The filter must already have gone through name_key(), as names are compared in that form. An
// empty one lets all names through; otherwise any part of the name may match.
bool holds(const std::string& name, const std::string& filter_key) {
    return filter_key.empty() || name_key(name).find(filter_key) != std::string::npos;
}

std::string json_text(std::string_view s) {
    // The stored bytes are read as Latin-1, so that any record gives valid
    // JSON: control bytes as \u00XX, bytes past ASCII as their code points.
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c >= 0x80) {
            // Writes the code point as two UTF-8 bytes, enough for 0x80 to 0xFF: 0xE9 becomes 0xC3
            // 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Fixed notation with three decimals, so no exponent appears: half a second is 0.500.
std::string json_number(double d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", d);
    return buf;
}

// A text from the tables inside a Graphviz quoted string: escaped for the
// terminal first, then its quotes and backslashes so the string stays whole
// (a label would otherwise end at a name's quote).
std::string dot_inner(std::string_view s) {
    std::string out;
    for (char c : escaped(s)) {
        // Backslashes are doubled a second time on purpose. A byte 0xE9 leaves escaped() as \xe9
        // and becomes \\xe9 here, which Graphviz shows as \xe9 again.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Graphviz tells nodes apart by this text, so a node and the ends of its edges must be written
// through the same function.
std::string dot_text(std::string_view s) {
    return "\"" + dot_inner(s) + "\"";
}

}  // namespace

// Gives printable ASCII only. An ESC byte turns into \x1b and a line break into \x0a, so a stored
// name can neither steer the terminal nor break a row. Doubling the backslash keeps such output
// distinct from a name that contains those characters literally.
std::string escaped(std::string_view text) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    // Unsigned, because a negative char would pass the test for control bytes and give a negative
    // index into `hex`.
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Lays out the snapshot as styled lines. The backlog comes first while anything waits and moves
// below the traffic when nothing does. The filter hides rows but not headings, and the texts taken
// from the tables go through escaped().
std::vector<Line> view_lines(const Snapshot& s, const std::string& filter) {
    const std::string key = name_key(filter);
    std::vector<Line> out;
    auto table_status = [](const TableStatus& t) {
        std::string text = t.file + " " + std::to_string(t.records) + " records";
        // Shown while older records are still unread, when the totals cover just a part of the
        // table.
        if (t.read_from > 1) text += " (read from " + connection_ref(t.read_from) + " on)";
        return text;
    };
    out.push_back(Line{Line::Title, "kvwatch  " + escaped(s.shared) + "   " +
                                        table_status(s.registry) + "   " +
                                        table_status(s.exchange)});
    for (const TableStatus* t : {&s.registry, &s.exchange})
        if (!t->problem.empty()) out.push_back(Line{Line::Problem, "! " + escaped(t->problem)});
    if (!filter.empty()) out.push_back(Line{Line::Plain, "filter: " + escaped(filter)});

    // The heading speaks for the whole directory, whatever the filter: it can warn of a backlog
    // although no row below it matches.
    auto backlog = [&] {
        out.push_back(Line{s.anything_waits() ? Line::Alert : Line::Title,
                           s.anything_waits() ? "BACKLOG (records waiting to be handled)"
                                              : "BACKLOG: nothing waits"});
        if (!s.anything_waits()) return;
        Columns c;
        c.row({"ADDRESSEE", "WAITING", "OLDEST", "AGE"});
        for (const BacklogRow& b : s.backlog)
            if (holds(b.addressee, key))
                c.row({escaped(b.addressee), std::to_string(b.waiting), connection_ref(b.oldest),
                       age_text(b.oldest_age, b.age_at_least)});
        c.emit(out);
    };
    // This test and its opposite after the traffic section put the backlog in exactly one of the
    // two places.
    if (s.anything_waits()) backlog();

    out.push_back(Line{Line::Title, "SERVERS"});
    {
        Columns c;
        c.row({"NAME", "TYPE", "EIGENVALUE", "STATE"});
        for (const ServerRow& r : s.servers)
            if (holds(r.name, key))
                c.row({escaped(r.name), escaped(r.type), escaped(r.eigenvalue), life_name(r.life)});
        c.emit(out);
    }
    out.push_back(Line{Line::Title, "CONNECTIONS"});
    {
        Columns c;
        c.row({"NUMBER", "REQUESTER -> ADDRESSEE", "STATE", "AGE"});
        // Either end may match, so filtering by a server shows the connections it opened and those
        // made to it.
        for (const ConnectionRow& r : s.connections)
            if (holds(r.requester, key) || holds(r.addressee, key))
                c.row({connection_ref(r.number),
                       escaped(r.requester) + " -> " + escaped(r.addressee), state_name(r.state),
                       age_text(r.age, r.age_at_least)});
        c.emit(out);
    }
    out.push_back(Line{Line::Title, "TRAFFIC"});
    {
        Columns c;
        c.row({"SENDER -> ADDRESSEE", "DATA", "VETOES", "PER S", "LAST MINUTE"});
        for (const TrafficRow& t : s.traffic)
            if (holds(t.sender, key) || holds(t.addressee, key))
                c.row({escaped(t.sender) + " -> " + escaped(t.addressee), std::to_string(t.data),
                       std::to_string(t.vetoes), rate_text(t.per_second),
                       "|" + bar(t.last_minute) + "|"});
        c.emit(out);
    }
    if (!s.anything_waits()) backlog();
    out.push_back(Line{Line::Title, "GATEWAY"});
    {
        Columns c;
        c.row({"CLIENT", "CONNECTION", "STATE", "ENDPOINT", "LAST COMMAND"});
        for (const GatewayRow& g : s.gateway) {
            // Only the client is compared, since the addressee of all these rows is the gateway
            // itself.
            if (!holds(g.client, key)) continue;
            // The dash means that neither CONNECT nor BIND was seen. While the address and port
            // are not found, the command is followed by a bare colon.
            const std::string endpoint =
                g.endpoint_command.empty()
                    ? "-"
                    : g.endpoint_command + " " + escaped(g.address) + ":" + escaped(g.port);
            const std::string last =
                g.last_command.empty()
                    ? "-"
                    : escaped(g.last_command) + (g.answered ? " answered" : " not answered");
            c.row({escaped(g.client), connection_ref(g.connection), state_name(g.state), endpoint,
                   last});
        }
        c.emit(out);
    }
    out.push_back(Line{Line::Title, "MESSAGES (newest last)"});
    {
        Columns c;
        c.row({"RECORD", "KIND", "SENDER -> ADDRESSEE", "CONNECTION", "TEXT"});
        for (const MessageRow& m : s.messages)
            if (holds(m.sender, key) || holds(m.addressee, key))
                c.row({connection_ref(m.number), kind_name(m.kind),
                       escaped(m.sender) + " -> " + escaped(m.addressee),
                       connection_ref(m.connection), escaped(m.text)});
        c.emit(out);
    }
    return out;
}

// Writes the snapshot unfiltered. Texts from the tables pass through json_text(); kind, state and
// life words go in directly, as they come from fixed lists without characters to escape. Comma and
// line break between two lists are added by hand, so a new list needs its own.
std::string json(const Snapshot& s) {
    std::string o = "{\n  \"shared\": " + json_text(s.shared) + ",\n  \"tables\": {";
    bool first = true;
    for (const TableStatus* t : {&s.registry, &s.exchange}) {
        // The std::string around the comma is needed: two plain character pointers cannot be
        // joined with +.
        o += std::string(first ? "" : ",") + "\n    " + json_text(t->file) +
             ": {\"records\": " + std::to_string(t->records) +
             ", \"read_from\": " + std::to_string(t->read_from) + ", \"problem\": " +
             (t->problem.empty() ? std::string("null") : json_text(t->problem)) + "}";
        first = false;
    }
    o += "\n  },\n";
    // Writes one named array; `item` returns the members of an object without its braces. An empty
    // list closes on the same line as [], and the comma goes before each element but the first, so
    // none trails at the end.
    auto list = [&](const char* name, const auto& rows, auto&& item) {
        o += std::string("  \"") + name + "\": [";
        bool first_row = true;
        for (const auto& r : rows) {
            o += std::string(first_row ? "" : ",") + "\n    {" + item(r) + "}";
            first_row = false;
        }
        o += rows.empty() ? "]" : "\n  ]";
    };
    list("servers", s.servers, [](const ServerRow& r) {
        return "\"name\": " + json_text(r.name) + ", \"type\": " + json_text(r.type) +
               ", \"eigenvalue\": " + json_text(r.eigenvalue) + ", \"state\": \"" +
               life_name(r.life) + "\", \"registered\": " + (r.registered ? "true" : "false");
    });
    o += ",\n";
    list("connections", s.connections, [](const ConnectionRow& r) {
        return "\"number\": " + std::to_string(r.number) +
               ", \"requester\": " + json_text(r.requester) +
               ", \"addressee\": " + json_text(r.addressee) + ", \"state\": \"" +
               state_name(r.state) + "\", \"age_s\": " + json_number(r.age) +
               ", \"age_at_least\": " + (r.age_at_least ? "true" : "false");
    });
    o += ",\n";
    // last_minute has 60 numbers, oldest second first, and so can be read by position.
    list("traffic", s.traffic, [](const TrafficRow& t) {
        std::string minute;
        for (std::size_t i = 0; i < t.last_minute.size(); ++i)
            minute += (i ? "," : "") + std::to_string(t.last_minute[i]);
        return "\"sender\": " + json_text(t.sender) + ", \"addressee\": " + json_text(t.addressee) +
               ", \"data\": " + std::to_string(t.data) +
               ", \"vetoes\": " + std::to_string(t.vetoes) +
               ", \"waiting\": " + std::to_string(t.waiting) +
               ", \"per_second\": " + json_number(t.per_second) + ", \"last_minute\": [" + minute +
               "]";
    });
    o += ",\n";
    list("backlog", s.backlog, [](const BacklogRow& b) {
        return "\"addressee\": " + json_text(b.addressee) +
               ", \"waiting\": " + std::to_string(b.waiting) +
               ", \"oldest_record\": " + std::to_string(b.oldest) +
               ", \"oldest_age_s\": " + json_number(b.oldest_age) +
               ", \"age_at_least\": " + (b.age_at_least ? "true" : "false");
    });
    o += ",\n";
    list("gateway", s.gateway, [](const GatewayRow& g) {
        // null, rather than an object of empty texts, says that no CONNECT or BIND was seen.
        const std::string endpoint = g.endpoint_command.empty()
                                         ? std::string("null")
                                         : "{\"command\": " + json_text(g.endpoint_command) +
                                               ", \"address\": " + json_text(g.address) +
                                               ", \"port\": " + json_text(g.port) + "}";
        return "\"client\": " + json_text(g.client) +
               ", \"connection\": " + std::to_string(g.connection) + ", \"state\": \"" +
               state_name(g.state) + "\", \"endpoint\": " + endpoint + ", \"last_command\": " +
               (g.last_command.empty() ? std::string("null") : json_text(g.last_command)) +
               ", \"answered\": " + (g.answered ? "true" : "false");
    });
    o += ",\n";
    list("messages", s.messages, [](const MessageRow& m) {
        return "\"number\": " + std::to_string(m.number) + ", \"kind\": \"" + kind_name(m.kind) +
               "\", \"sender\": " + json_text(m.sender) +
               ", \"addressee\": " + json_text(m.addressee) +
               ", \"connection\": " + std::to_string(m.connection) +
               ", \"text\": " + json_text(m.text);
    });
    return o + "\n}\n";
}

// Servers become nodes, pairs with traffic solid edges, and connections without traffic dashed
// ones. Keys are used for lookups, while the names as shown go into the graph.
std::string dot(const Snapshot& s) {
    std::string o = "digraph kvwatch {\n  rankdir=LR;\n  node [shape=box, style=rounded];\n";
    std::map<std::string, std::int64_t> waiting;
    // Addressees with nothing waiting are absent from the map, so finding an entry is itself the
    // sign of a backlog.
    for (const BacklogRow& b : s.backlog) waiting[name_key(b.addressee)] = b.waiting;
    for (const ServerRow& r : s.servers) {
        std::string label = dot_inner(r.name);
        // The \n is Graphviz's own line break inside a label. It is added outside dot_inner(),
        // which would double its backslash and make it show as text.
        if (!r.type.empty() || !r.eigenvalue.empty())
            label += "\\n" + dot_inner(r.type) + " " + dot_inner(r.eigenvalue);
        label += std::string("\\n") + life_name(r.life);
        const auto w = waiting.find(name_key(r.name));
        if (w != waiting.end()) label += "\\n" + std::to_string(w->second) + " waiting";
        std::string attrs = "label=\"" + label + "\"";
        // Gone greys the node; records waiting outline it red all the same.
        if (r.life == Life::Gone) attrs += ", fontcolor=gray50";
        // One chain, so that the node gets a single `color`: a server that is gone but has records
        // waiting has grey text and a red outline.
        if (w != waiting.end())
            attrs += ", color=red, penwidth=2";
        else if (r.life == Life::Gone)
            attrs += ", color=gray50";
        o += "  " + dot_text(r.name) + " [" + attrs + "];\n";
    }
    std::set<std::pair<std::string, std::string>> drawn;
    for (const TrafficRow& t : s.traffic) {
        std::string label = std::to_string(t.data) + " data, " + std::to_string(t.vetoes) +
                            (t.vetoes == 1 ? " veto" : " vetoes");
        if (t.waiting) label += "\\nbacklog " + std::to_string(t.waiting);
        o += "  " + dot_text(t.sender) + " -> " + dot_text(t.addressee) + " [label=\"" + label +
             "\"" + (t.waiting ? ", color=red" : "") + "];\n";
        // The direction counts: traffic from B to A does not stand for a connection that A
        // requested from B, which still gets its dashed edge.
        drawn.insert({name_key(t.sender), name_key(t.addressee)});
    }
    // Connections with no traffic yet: a dashed edge with their state.
    std::map<std::pair<std::string, std::string>, std::pair<std::string, std::string>> quiet;
    for (const ConnectionRow& c : s.connections) {
        const auto k = std::make_pair(name_key(c.requester), name_key(c.addressee));
        // Several connections between the same two names share one dashed edge, with the spelling
        // of the first.
        if (!drawn.count(k) && !quiet.count(k)) quiet[k] = {c.requester, c.addressee};
        (void)c;
    }
    for (const auto& [k, names] : quiet)
        o += "  " + dot_text(names.first) + " -> " + dot_text(names.second) +
             " [style=dashed, label=\"no traffic\"];\n";
    return o + "}\n";
}

// Gives one record as one line without its line break, for example "#120 data A -> B on #100:
// text". Line breaks inside fields are escaped, so a script can count on one record a line.
std::string follow_line(const Record& r) {
    const std::string sender = escaped(core::trim_blanks(r.r1));
    const std::string addressee = escaped(core::trim_blanks(r.addressee()));
    std::string line =
        connection_ref(r.number) + " " + kind_name(r.kind) + " " + sender + " -> " + addressee;
    switch (r.kind) {
        case Kind::Request:
            line += " (" + escaped(core::trim_blanks(r.r2)) + ", " +
                    escaped(core::trim_blanks(r.r3)) + ")";
            break;
        case Kind::Veto:
        case Kind::Data:
            line +=
                " on " + connection_ref(r.connection()) + ": " + escaped(core::trim_blanks(r.r3));
            break;
        case Kind::Close: line += " on " + connection_ref(r.connection()); break;
        // Such a record is still printed, though the model passes it over, so that the output has
        // a line for it too.
        case Kind::Unknown:
            line += " (" + std::string(comm::exchange::field::OpCode) + " not known)";
            break;
    }
    return line;
}

}  // namespace kv::kvwatch
