// The script reader: physical lines joined into statements (a line ending
// in ";" continues on the next, "//" outside a text literal starts a
// comment), each parsed by the parser with the lines it came from.
#include <string>
#include <utility>
#include <vector>

#include "kvlib/core/ast.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/frames.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {

namespace {

using detail::NodeKind;

// Removes a "//" comment that stands outside text literals.
std::string_view strip_comment(std::string_view line) {
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '/') {
            return line.substr(0, i);
        }
    }
    return line;
}

}  // namespace

bool ScriptReader::feed(std::string_view physical_line, int line_number) {
    if (complete_) {
        segments_.clear();
        complete_ = false;
    }
    if (!physical_line.empty() && physical_line.back() == '\r') physical_line.remove_suffix(1);
    // Editors may begin a UTF-8 file with a byte order mark.
    if (line_number == 1 && physical_line.substr(0, 3) == "\xEF\xBB\xBF")
        physical_line.remove_prefix(3);
    std::string_view code = trim_trailing(strip_comment(physical_line));
    while (!code.empty() && code.back() == '\t')
        code = trim_trailing(code.substr(0, code.size() - 1));
    // Blank lines (and lines that hold only a comment) are skipped, also in
    // the middle of a continued statement.
    if (code.empty() || trim_blanks(code).empty()) return false;
    if (code.back() == ';') {
        segments_.push_back(Segment{std::string(code.substr(0, code.size() - 1)), line_number});
        return false;
    }
    segments_.push_back(Segment{std::string(code), line_number});
    complete_ = true;
    return true;
}

std::string ScriptReader::joined(std::vector<std::pair<std::size_t, int>>& starts) const {
    std::string text;
    for (const auto& s : segments_) {
        if (!text.empty()) text += ' ';
        starts.emplace_back(text.size(), s.line);
        text += s.text;
    }
    return text;
}

std::optional<ScriptReader::Problem> ScriptReader::problem() const {
    std::vector<std::pair<std::size_t, int>> starts;
    const std::string text = joined(starts);
    if (trim_blanks(text).empty()) return std::nullopt;
    const auto found = detail::syntax_problem(text);
    if (!found) return std::nullopt;
    Problem p;
    p.what = found->what;
    p.unfinished = found->pos >= text.size();
    // The physical line the offset falls in, and the column within it.
    std::size_t begin = 0;
    for (const auto& [offset, line] : starts)
        if (offset <= found->pos) {
            begin = offset;
            p.line = line;
        }
    p.column = static_cast<int>(found->pos - begin) + 1;
    return p;
}

bool ScriptReader::take_into(detail::Program& script) {
    std::vector<std::pair<std::size_t, int>> starts;
    const std::string text = joined(starts);
    const int first_line = segments_.empty() ? 0 : segments_.front().line;
    segments_.clear();
    complete_ = false;
    if (trim_blanks(text).empty()) return true;
    Value ignored;
    // While a statement is parsed, its line is the current one, so that a
    // syntax error names it.
    set_current_line(first_line);
    auto expr = detail::parse_expression(text, &ignored, source_, &starts);
    if (!expr) return false;
    // A statement "name = value" compares; meant as an assignment, its name
    // is often no variable yet, and the error then says how to assign.
    if (expr->kind == NodeKind::Binary && expr->op == Op::Eq &&
        expr->kids[0]->kind == NodeKind::Variable)
        expr->kids[0]->assign_hint = true;
    script.statements.push_back(detail::Statement{first_line, std::move(expr)});
    return true;
}

ProgramRef ScriptReader::take(bool* failed) {
    auto p = std::make_shared<detail::Program>();
    const bool parsed = take_into(*p);
    if (failed) *failed = !parsed;
    if (p->statements.empty()) return nullptr;
    return p;
}

ProgramRef parse_script(std::string_view source, std::string_view file) {
    auto script = std::make_shared<detail::Program>();
    ScriptReader reader{std::string(file)};
    int line = 0;
    std::size_t pos = 0;
    while (pos <= source.size()) {
        std::size_t end = source.find('\n', pos);
        if (end == std::string_view::npos) end = source.size();
        ++line;
        if (reader.feed(source.substr(pos, end - pos), line) && !reader.take_into(*script))
            return nullptr;
        pos = end + 1;
    }
    if (reader.pending() && !reader.take_into(*script)) return nullptr;
    return script;
}

}  // namespace kv::core
