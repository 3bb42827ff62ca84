// Reading the reference (see reference.hpp).
#include "tools/kvrun/reference.hpp"

namespace kv::kvrun {

namespace {

// The views point into doc, so its text must outlive them. A final line without a line feed still
// counts, while a line feed at the very end adds no empty line: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> lines_of(std::string_view doc) {
    std::vector<std::string_view> lines;
    std::size_t pos = 0;
    while (pos < doc.size()) {
        std::size_t end = doc.find('\n', pos);
        if (end == std::string_view::npos) end = doc.size();
        std::string_view line = doc.substr(pos, end - pos);
        // Without this a document with CR LF line ends would fail the exact comparisons with fence
        // lines below.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// A digit is refused only as the first character, so a name may hold digits but not begin with
// one.
bool name_char(char c, bool first) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           (!first && c >= '0' && c <= '9');
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A heading's text without its #s.
std::string_view trim_heading(std::string_view line) {
    while (!line.empty() && line.front() == '#') line.remove_prefix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return line;
}

// The body of the fenced block that starts at lines[i] (```info), and the
// index of its closing fence.
std::string block(const std::vector<std::string_view>& lines, std::size_t& i) {
    std::string body;
    // i belongs to the caller and is left on the closing fence, or at lines.size() when the block
    // is never closed; the body then runs to the end of the document.
    for (++i; i < lines.size() && lines[i].substr(0, 3) != "```"; ++i) {
        body += lines[i];
        body += '\n';
    }
    return body;
}

}  // namespace

// Each row is read on its own, and one that doesn't fit the form is skipped without a report. The
// entries keep the document's order, duplicates included.
std::vector<RoutineEntry> reference_routines(std::string_view doc) {
    std::vector<RoutineEntry> entries;
    const auto lines = lines_of(doc);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view l = lines[i];
        if (l.substr(0, 3) != "| `") continue;
        l.remove_prefix(3);
        const std::size_t close = l.find('`');
        if (close == std::string_view::npos) continue;
        const std::string_view signature = l.substr(0, close);
        std::size_t n = 0;
        while (n < signature.size() && name_char(signature[n], n == 0)) ++n;
        // The name must be followed at once by its bracket: for SUBSTR(text, start, count) n stops
        // at 6, on the "(". The test of n against the size comes first, so that the index stays
        // inside the signature.
        if (n == 0 || n >= signature.size() || signature[n] != '(' || signature.back() != ')')
            continue;
        // The rest of the row: " | result | does |".
        std::string_view rest = l.substr(close + 1);
        std::vector<std::string> cells;
        // Each turn drops everything up to and including the next separator, then copies the cell
        // without consuming it. From " | text | the part |" the first turn leaves "text | the part
        // |" and takes "text"; the second takes "the part |", whose closing " |" is cut off
        // because no separator follows.
        for (std::size_t bar; (bar = rest.find(" | ")) != std::string_view::npos;) {
            rest.remove_prefix(bar + 3);
            const std::size_t next = rest.find(" | ");
            std::string_view cell = rest.substr(0, next);
            if (next == std::string_view::npos && cell.size() >= 2 &&
                cell.substr(cell.size() - 2) == " |")
                cell.remove_suffix(2);
            cells.emplace_back(cell);
        }
        // A missing cell becomes an empty text, and the line number counts from 1.
        entries.push_back(RoutineEntry{upper(signature.substr(0, n)), std::string(signature),
                                       cells.size() > 0 ? cells[0] : "",
                                       cells.size() > 1 ? cells[1] : "", static_cast<int>(i + 1)});
    }
    return entries;
}

std::vector<Example> reference_examples(std::string_view doc) {
    std::vector<Example> examples;
    const auto lines = lines_of(doc);
    std::string title;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A heading of any depth replaces the title, which then serves every example up to the
        // next heading.
        if (lines[i].substr(0, 1) == "#") title = std::string(trim_heading(lines[i]));
        if (lines[i] != "```kv") continue;
        Example e;
        e.title = title;
        e.line = static_cast<int>(i + 1);
        // This moves i past the script, so a script line that begins with "#" is not taken for a
        // heading.
        e.script = block(lines, i);
        // The search for the output block uses its own index: when something else follows, i stays
        // at the script's closing fence and the lines after it are still scanned.
        std::size_t j = i + 1;
        while (j < lines.size() && lines[j].empty()) ++j;
        if (j < lines.size() && lines[j] == "```output") {
            e.output = block(lines, j);
            i = j;
        }
        examples.push_back(std::move(e));
    }
    return examples;
}

// Lines are taken in one pass, with current naming the table that rows belong to, or null outside
// a table's section.
std::vector<StateTable> state_tables(std::string_view doc) {
    std::vector<StateTable> tables;
    const auto lines = lines_of(doc);
    StateTable* current = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        // A heading of one or two #s ends the table before it, whether or not it starts another;
        // deeper headings leave it open.
        if (l.substr(0, 3) == "## " || l.substr(0, 2) == "# ") {
            current = nullptr;
            // The heading must hold one backquoted name and nothing more. "## `KV_SYSMEM`" has 14
            // characters; less the 4 before the name and the 1 after it, 9 remain.
            if (l.size() > 5 && l.substr(0, 4) == "## `" && l.back() == '`' &&
                l.find('`', 4) == l.size() - 1) {
                tables.push_back(
                    StateTable{upper(l.substr(4, l.size() - 5)), {}, {}, static_cast<int>(i + 1)});
                // A later push_back may move the tables, but current is set to null before it and
                // pointed at the new last element after it.
                current = &tables.back();
            }
            continue;
        }
        if (!current || l.substr(0, 2) != "| ") continue;
        // | N | `name` | meaning |
        const std::size_t bar = l.find(" | `", 2);
        if (bar == std::string_view::npos) continue;
        // In "| 28 | `sharing_level` | ..." bar is 4, so the number is the 2 characters from index
        // 2 and the name begins at index 8.
        const std::string_view number = l.substr(2, bar - 2);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        const std::size_t name_end = l.find('`', bar + 4);
        if (name_end == std::string_view::npos) continue;
        const std::size_t position = std::stoul(std::string(number));
        // Only the next position in turn is accepted: with two names held, a row numbered 3 is
        // taken and a 2 or a 4 is dropped. This keeps names[i] the name of position i + 1.
        if (position != current->names.size() + 1) continue;  // the test names the gap
        current->names.emplace_back(l.substr(bar + 4, name_end - bar - 4));
        std::string_view meaning = l.substr(name_end + 1);
        if (meaning.substr(0, 3) == " | ") meaning.remove_prefix(3);
        if (meaning.size() >= 2 && meaning.substr(meaning.size() - 2) == " |")
            meaning.remove_suffix(2);
        // Added only together with a name, so both lists keep the same length.
        current->meanings.emplace_back(meaning);
    }
    return tables;
}

}  // namespace kv::kvrun
