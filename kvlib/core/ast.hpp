// The parsed form of evaluated text and scripts: private to the evaluator
// (parser.cpp builds it, script_reader.cpp joins a script's lines into
// statements for it, eval.cpp runs it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvlib/core/operators.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/value.hpp"

namespace kv::core::detail {

enum class NodeKind : std::uint8_t {
    Literal,      // literal
    ListLiteral,  // kids: the elements
    CallableLiteral,
    Variable,     // name, cell
    Assign,       // name, cell; kids[0] the value
    Index,        // kids[0] the list, kids[1] the position
    IndexAssign,  // kids[0] the list, kids[1] the position, kids[2] the value
    Call,         // name, routine; kids: the arguments
    IfCall,       // IIF(c, a, b): only the chosen branch runs
    Unary,        // op; kids[0]
    Binary,       // op; kids[0], kids[1]
    And,
    Or,
    Sequence,  // (e1, e2, ...): the last value
};

struct Closure;

struct Node {
    NodeKind kind = NodeKind::Literal;
    Op op = Op::None;
    int line = 0;
    Value literal;
    std::string name;  // upper-case for variables and calls
    std::vector<std::unique_ptr<Node>> kids;
    // Levels of this subtree (1 for a leaf). Running and freeing a tree
    // recurse this deep, so the parser bounds it.
    int height = 1;
    // A variable on the left of a statement "name = value": when it does not
    // exist, the error suggests ":=".
    bool assign_hint = false;
    std::shared_ptr<const Closure> closure;
    // Bindings made on first use (cells and registry entries are never
    // removed); the routine is re-resolved when the registry has grown.
    mutable Cell* cell = nullptr;
    mutable Routine* routine = nullptr;
    mutable std::uint64_t routine_generation = 0;
};

struct Closure {
    std::vector<Cell*> params;
    std::vector<std::unique_ptr<Node>> body;
};

struct Statement {
    int line = 0;
    std::unique_ptr<Node> expr;
};

struct Program {
    std::vector<Statement> statements;
};

// Parses one expression; reports through the hook (its value goes to
// *hook_result) and returns nullptr when it does not parse. `starts` (the
// offset in `text` and the physical line of each part of a continued
// statement) makes the line numbers precise and the report name the line
// and column of the line the error stands in: "line 12, column 3", or
// "hello.kv:12, column 3" with the `source` a script was read from.
std::unique_ptr<Node> parse_expression(
    std::string_view text, Value* hook_result, std::string_view source = {},
    const std::vector<std::pair<std::size_t, int>>* starts = nullptr);

// What is wrong with a text that does not parse, found without reporting it:
// the offset of the token where parsing failed (the text's length when the
// text ended too soon) and what was wrong. Nothing when it parses.
struct SyntaxProblem {
    std::size_t pos = 0;
    std::string what;
};
std::optional<SyntaxProblem> syntax_problem(std::string_view text);

}  // namespace kv::core::detail
