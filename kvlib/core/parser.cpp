// Lexer and parser of evaluated text and scripts. Builds the tree of ast.hpp;
// a text that does not parse is reported through the error hook with the
// position and the offending token, never thrown to the caller.
//
// The grammar, one rule per function below, from the loosest binding to the
// tightest ({ } repeats, [ ] is optional; the table of operators in
// docs/kvrun.md gives the same order):
//
//   expression     := assignment
//   assignment     := or_expr [ ":=" assignment ]       right to left; the left
//                                                       side a variable or v[i]
//   or_expr        := and_expr { ".OR." and_expr }
//   and_expr       := not_expr { ".AND." not_expr }
//   not_expr       := ( ".NOT." | "!" ) not_expr | comparison
//   comparison     := additive { ( "=" | "==" | "!=" | "<>" | "#"
//                                | "<" | "<=" | ">" | ">=" ) additive }
//   additive       := multiplicative { ( "+" | "-" ) multiplicative }
//   multiplicative := unary { ( "*" | "/" | "%" ) unary }
//   unary          := ( "-" | "+" ) unary | postfix     a signed number literal
//                                                       folds into one literal
//   postfix        := primary { "[" expression "]" }
//   primary        := number | text | ".T." | ".F." | "NIL"
//                   | name                              a variable
//                   | name "(" [ list ] ")"             a call; IIF takes three
//                   | "(" expression { "," expression } ")"   the last value
//                   | "{" [ list ] "}"                  a list
//                   | "{" "|" [ name { "," name } ] "|" [ list ] "}"  a callable
//   list           := expression { "," expression }
//
// Binary operators of one level group to the left, comparisons included
// ("1 < 2 < 3" is "(1 < 2) < 3"). Tokens: a name is a letter or "_" and then
// letters, digits, "_" or "$", upper-cased; NIL is a word of the language,
// .T. .F. .AND. .OR. .NOT. in any letter case; a text is quoted with " or '
// and has no escapes; a number is digits with an optional point and digits
// and an optional exponent (".5" too). Blanks, tabs and line ends separate.
// Nesting deeper than kMaxNesting is a syntax error.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvlib/core/ast.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/eval.hpp"
#include "kvlib/core/frames.hpp"
#include "kvlib/core/subcodes.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core::detail {

namespace {

// Turns a piece of text into a tree in two passes: lex cuts the whole text into tokens, then a
// recursive-descent Parser walks them with one method per level of precedence. Each method parses
// its operands by calling the next tighter level and wraps them in nodes, so the grouping of
// operators follows from which method calls which. Failures in either pass are thrown as
// SyntaxError, which parse_expression catches and turns into an error record and a null tree.
// Token positions are byte offsets in the text; they feed the column in that report and, through
// LineMap, the line stored in each node.
enum class Tok {
    Number,
    Text,
    Name,
    True,
    False,
    Nil,
    And,
    Or,
    Not,
    Bang,
    Assign,
    Eq,
    ExactEq,
    NotEq,
    Lt,
    Le,
    Gt,
    Ge,
    Plus,
    Minus,
    Star,
    Slash,
    Percent,
    LParen,
    RParen,
    LBracket,
    RBracket,
    LBrace,
    RBrace,
    Pipe,
    Comma,
    End,
};

struct Token {
    Tok kind;
    std::size_t pos;   // byte offset in the text
    // Empty for symbols; their spelling is read back from the source at pos when an error has to
    // name them. A number keeps its digits as written.
    std::string text;  // names upper-cased, texts without quotes
    // Filled in for Number tokens only; the others carry a default Value.
    Value number;
};

// Carries the offset of the trouble so that the column can be worked out in one place, where it is
// caught. It is not a std::exception, so a handler for those would miss it.
struct SyntaxError {
    std::string what;
    std::size_t pos;
};

// Where each part of a joined statement came from, for line numbers.
struct LineMap {
    std::vector<std::pair<std::size_t, int>> starts;  // offset, physical line; rising offsets
    // The line of the last part that starts at or before pos (a search, not
    // a walk: a statement continued over many lines has many nodes).
    int line_at(std::size_t pos) const {
        if (starts.empty()) return 0;
        auto after = std::upper_bound(starts.begin(), starts.end(), pos,
                                      [](std::size_t p, const auto& s) { return p < s.first; });
        // upper_bound gives the first part that starts after pos, so the one before it holds pos.
        // When even the first part starts later there is nothing before it, and its own line is
        // used.
        return after == starts.begin() ? starts.front().second : std::prev(after)->second;
    }
};

bool name_start(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool name_char(char c) {
    return name_start(c) || (c >= '0' && c <= '9') || c == '$';
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}

// A number literal: digits, an optional point and digits, an optional
// exponent ("e" or "E", an optional sign, digits). Returns where it ends.
std::size_t number_literal_end(std::string_view s, std::size_t i) {
    while (i < s.size() && digit(s[i])) ++i;
    // The point belongs to the number only when a digit follows. In "1.AND.2" the number ends
    // after the 1, which leaves ".AND." whole for the lexer.
    if (i + 1 < s.size() && s[i] == '.' && digit(s[i + 1])) {
        ++i;
        while (i < s.size() && digit(s[i])) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        // j looks ahead and i moves only once a digit is found. "2e+3" is one number, while "2e"
        // ends after the 2 and the e is lexed as a name.
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && digit(s[j])) {
            while (j < s.size() && digit(s[j])) ++j;
            i = j;
        }
    }
    return i;
}

// The value of a number literal: an integer when it is digits only and fits,
// a decimal otherwise. A literal beyond the largest decimal is refused rather
// than read as an infinity.
Value number_literal(const std::string& text, std::size_t pos) {
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        std::int64_t v = 0;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // from_chars reports digits that do not fit 64 bits as an error, and the code falls
        // through to the decimal: 9223372036854775807 stays an integer, 9223372036854775808
        // becomes a decimal.
        if (ec == std::errc() && p == text.data() + text.size()) return Value::integer(v);
    }
    const double d = std::strtod(text.c_str(), nullptr);
    if (std::isinf(d)) throw SyntaxError{"the number " + text + " is too large for a decimal", pos};
    return Value::decimal(d);
}

// Each turn of the loop skips one blank or takes one token, choosing by the first character, and
// the order of the tests matters. Tokens copy their text, but positions make sense only together
// with the same source.
std::vector<Token> lex(std::string_view s) {
    std::vector<Token> out;
    std::size_t i = 0;
    auto push = [&](Tok k, std::size_t pos, std::string text = {}) {
        out.push_back(Token{k, pos, std::move(text), Value()});
    };
    while (i < s.size()) {
        char c = s[i];
        // Line breaks count as blanks, so an expression can run on over several lines.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        const std::size_t start = i;
        // Has to come before the test for '.' further down: ".5" is a number, while ".T." is a
        // word between points.
        if (digit(c) || (c == '.' && i + 1 < s.size() && digit(s[i + 1]))) {
            const std::size_t end = number_literal_end(s, i);
            Token t{Tok::Number, start, std::string(s.substr(start, end - start)), Value()};
            t.number = number_literal(t.text, start);
            out.push_back(std::move(t));
            i = end;
            continue;
        }
        if (name_start(c)) {
            while (i < s.size() && name_char(s[i])) ++i;
            // Upper-casing here makes names case-insensitive for all that follows; the parser
            // compares with "IIF" directly.
            std::string name = upper_ascii(s.substr(start, i - start));
            // NIL is the one reserved word without points. IIF stays an ordinary name and is told
            // apart only when a parenthesis follows.
            const Tok kind = name == "NIL" ? Tok::Nil : Tok::Name;
            push(kind, start, std::move(name));
            continue;
        }
        if (c == '"' || c == '\'') {
            // The text ends at the next quote of the kind that opened it, so 'say "hi"' keeps its
            // inner quotes. There are no escapes: a text cannot hold its own quote character.
            std::size_t end = s.find(c, i + 1);
            if (end == std::string_view::npos)
                throw SyntaxError{"a text literal is not closed", start};
            push(Tok::Text, start, std::string(s.substr(i + 1, end - i - 1)));
            i = end + 1;
            continue;
        }
        if (c == '.') {
            // .T. .F. .AND. .OR. .NOT.
            std::size_t end = s.find('.', i + 1);
            // Without a closing point the word is left empty, matches none of the cases and ends
            // in the error below. That is why end can be used after the chain without another
            // check.
            std::string word =
                end == std::string_view::npos ? "" : upper_ascii(s.substr(i + 1, end - i - 1));
            Tok k;
            if (word == "T")
                k = Tok::True;
            else if (word == "F")
                k = Tok::False;
            else if (word == "AND")
                k = Tok::And;
            else if (word == "OR")
                k = Tok::Or;
            else if (word == "NOT")
                k = Tok::Not;
            else
                throw SyntaxError{"unexpected '.'", start};
            push(k, start);
            i = end + 1;
            continue;
        }
        // Checks the bound first, as the current character may be the last one.
        auto two = [&](char next) { return i + 1 < s.size() && s[i + 1] == next; };
        switch (c) {
            case ':':
                // A colon has no meaning alone; it exists only as the first half of ":=".
                if (!two('=')) throw SyntaxError{"unexpected ':'", start};
                push(Tok::Assign, start);
                i += 2;
                continue;
            case '=':
                // The longer symbol is tried first here and in the cases below, or "==" would come
                // out as two Eq tokens.
                if (two('=')) {
                    push(Tok::ExactEq, start);
                    i += 2;
                } else {
                    push(Tok::Eq, start);
                    ++i;
                }
                continue;
            case '!':
                if (two('=')) {
                    push(Tok::NotEq, start);
                    i += 2;
                } else {
                    push(Tok::Bang, start);
                    ++i;
                }
                continue;
            // "#", "!=" and "<>" all give the same NotEq token; only symbol_length still needs to
            // know which was written.
            case '#':
                push(Tok::NotEq, start);
                ++i;
                continue;
            case '<':
                if (two('>')) {
                    push(Tok::NotEq, start);
                    i += 2;
                } else if (two('=')) {
                    push(Tok::Le, start);
                    i += 2;
                } else {
                    push(Tok::Lt, start);
                    ++i;
                }
                continue;
            case '>':
                if (two('=')) {
                    push(Tok::Ge, start);
                    i += 2;
                } else {
                    push(Tok::Gt, start);
                    ++i;
                }
                continue;
            case '+':
                push(Tok::Plus, start);
                ++i;
                continue;
            case '-':
                push(Tok::Minus, start);
                ++i;
                continue;
            case '*':
                push(Tok::Star, start);
                ++i;
                continue;
            case '/':
                push(Tok::Slash, start);
                ++i;
                continue;
            case '%':
                push(Tok::Percent, start);
                ++i;
                continue;
            case '(':
                push(Tok::LParen, start);
                ++i;
                continue;
            case ')':
                push(Tok::RParen, start);
                ++i;
                continue;
            case '[':
                push(Tok::LBracket, start);
                ++i;
                continue;
            case ']':
                push(Tok::RBracket, start);
                ++i;
                continue;
            case '{':
                push(Tok::LBrace, start);
                ++i;
                continue;
            case '}':
                push(Tok::RBrace, start);
                ++i;
                continue;
            case '|':
                push(Tok::Pipe, start);
                ++i;
                continue;
            case ',':
                push(Tok::Comma, start);
                ++i;
                continue;
            default: {
                std::string what = "unexpected character '";
                // s is read byte by byte, so for a character of several bytes the message shows
                // just the first. Such characters are accepted only inside text literals.
                what += c;
                what += "'";
                throw SyntaxError{what, start};
            }
        }
    }
    // The parser relies on this last token: it stops there without testing for the end of the
    // vector. Its position is one past the text, so an error at the end points just behind the
    // last character.
    push(Tok::End, s.size());
    return out;
}

// How many bytes of the source a symbol takes.
std::size_t symbol_length(const Token& t, std::string_view source) {
    switch (t.kind) {
        case Tok::Assign:
        case Tok::ExactEq:
        case Tok::Le:
        case Tok::Ge: return 2;
        // The one kind with spellings of different length: "#" takes one byte, "!=" and "<>" take
        // two.
        case Tok::NotEq: return source[t.pos] == '#' ? 1 : 2;
        case Tok::True:
        case Tok::False:
        case Tok::And:
        case Tok::Or:
        // Measures up to the closing point, which lex has made sure of. For ".AND." at offset 0
        // the point is found at 4, giving 4 - 0 + 1 = 5 bytes.
        case Tok::Not: return source.find('.', t.pos + 1) - t.pos + 1;
        default: return 1;
    }
}

// A token as a syntax error names it; a symbol as it is written.
std::string describe(const Token& t, std::string_view source) {
    switch (t.kind) {
        case Tok::End: return "end of text";
        case Tok::Number: return "number " + t.text;
        case Tok::Text: return "text \"" + t.text + "\"";
        case Tok::Name:
        case Tok::Nil: return "name " + t.text;
        default: return "'" + std::string(source.substr(t.pos, symbol_length(t, source))) + "'";
    }
}

// Deeper nesting than this is refused instead of exhausting the stack: both
// the parser's own recursion and the height of the tree it builds, which a
// long chain of operators ("1 + 1 + ...") makes as deep as it is long.
constexpr int kMaxNesting = 800;

// Good for one parse of one text. The constructor lexes everything, so a bad character at the end
// is reported before any grammar error ahead of it. From loosest to tightest the levels are
// assignment, or, and, not, comparison, additive, multiplicative, unary, postfix and primary.
class Parser {
  public:
    Parser(std::string_view text, const LineMap& lines)
        : text_(text), lines_(lines), toks_(lex(text)) {}

    std::unique_ptr<Node> parse_expression_text() {
        auto e = expression();
        // Without this check "1 2" would parse as 1 and the rest would be dropped silently.
        expect_end();
        return e;
    }

  private:
    // Stays in range because the last token is End and no method consumes it.
    const Token& peek() const { return toks_[pos_]; }
    // The reference stays valid through the parse, since toks_ does not change after construction;
    // name_or_call keeps one while it parses the arguments.
    const Token& next() { return toks_[pos_++]; }
    bool accept(Tok k) {
        if (peek().kind != k) return false;
        ++pos_;
        return true;
    }
    // Blames the token not yet read. Where the fault lies further back, the methods throw
    // SyntaxError themselves with a saved position.
    [[noreturn]] void fail(const std::string& what) const { throw SyntaxError{what, peek().pos}; }
    void expect(Tok k, const char* what) {
        if (!accept(k))
            fail(std::string("expected ") + what + ", found " + describe(peek(), text_));
    }
    void expect_end() {
        if (peek().kind != Tok::End) fail("unexpected " + describe(peek(), text_));
    }

    std::unique_ptr<Node> node(NodeKind k, std::size_t pos) {
        auto n = std::make_unique<Node>();
        n->kind = k;
        n->line = lines_.line_at(pos);
        return n;
    }

    // Every child goes in through here, so that no tree grows too deep.
    void adopt(Node& parent, std::unique_ptr<Node> kid) {
        // Keeps height at one more than the tallest child: a child of height 3 lifts a parent of
        // height 1 to 4, and a lower sibling added later changes nothing.
        if (kid->height >= parent.height) parent.height = kid->height + 1;
        parent.kids.push_back(std::move(kid));
        if (parent.height > kMaxNesting) fail("expression nested too deeply");
    }

    // Counts the live calls of the methods that can recurse. One pair of parentheses costs four
    // counts (assignment, not_expr, unary, primary), so 199 nested pairs around a number reach the
    // limit of 800 and one more is refused. If the constructor throws, the destructor does not run
    // and depth_ stays raised, which is harmless as the parse is over.
    struct Depth {
        Parser& p;
        explicit Depth(Parser& parser) : p(parser) {
            if (++p.depth_ > kMaxNesting || stack_nearly_full())
                p.fail("expression nested too deeply");
        }
        ~Depth() { --p.depth_; }
    };

    std::unique_ptr<Node> expression() { return assignment(); }

    // Groups to the right by calling itself: a := b := 1 assigns to b within the value for a. The
    // left side is parsed as any expression and judged afterwards, by the kind of node it gave.
    // Parentheses leave no node, so (a) := 1 is accepted too.
    std::unique_ptr<Node> assignment() {
        Depth d(*this);
        std::size_t at = peek().pos;
        auto lhs = or_expr();
        if (peek().kind != Tok::Assign) return lhs;
        next();
        auto rhs = assignment();
        if (lhs->kind == NodeKind::Variable) {
            auto n = node(NodeKind::Assign, at);
            n->name = lhs->name;
            adopt(*n, std::move(rhs));
            return n;
        }
        if (lhs->kind == NodeKind::Index) {
            auto n = node(NodeKind::IndexAssign, at);
            // Takes over the list and the index, so the children end up as list, index, value.
            // They bypass adopt, hence the height is copied by hand before the value is added.
            n->kids = std::move(lhs->kids);
            n->height = lhs->height;
            adopt(*n, std::move(rhs));
            return n;
        }
        throw SyntaxError{"the left side of := must be a variable or a list element", at};
    }

    // The loop groups to the left, and taking operands from and_expr makes .AND. bind tighter: a
    // .OR. b .AND. c becomes a .OR. (b .AND. c).
    std::unique_ptr<Node> or_expr() {
        auto lhs = and_expr();
        while (peek().kind == Tok::Or) {
            std::size_t at = next().pos;
            auto n = node(NodeKind::Or, at);
            adopt(*n, std::move(lhs));
            adopt(*n, and_expr());
            lhs = std::move(n);
        }
        return lhs;
    }

    std::unique_ptr<Node> and_expr() {
        auto lhs = not_expr();
        while (peek().kind == Tok::And) {
            std::size_t at = next().pos;
            auto n = node(NodeKind::And, at);
            adopt(*n, std::move(lhs));
            adopt(*n, not_expr());
            lhs = std::move(n);
        }
        return lhs;
    }

    // Sits above comparison, so .NOT. a = b negates the whole comparison. For the same reason it
    // cannot begin the right operand of one: a = .NOT. b is refused and needs parentheses around
    // .NOT. b.
    std::unique_ptr<Node> not_expr() {
        Depth d(*this);
        if (peek().kind == Tok::Not || peek().kind == Tok::Bang) {
            std::size_t at = next().pos;
            auto n = node(NodeKind::Unary, at);
            n->op = Op::Not;
            adopt(*n, not_expr());
            return n;
        }
        return comparison();
    }

    // All comparisons share one level and group to the left: a = b = c is (a = b) = c.
    std::unique_ptr<Node> comparison() {
        auto lhs = additive();
        for (;;) {
            Op op;
            switch (peek().kind) {
                case Tok::Eq: op = Op::Eq; break;
                case Tok::ExactEq: op = Op::ExactEq; break;
                case Tok::NotEq: op = Op::NotEq; break;
                case Tok::Lt: op = Op::Less; break;
                case Tok::Le: op = Op::LessEq; break;
                case Tok::Gt: op = Op::Greater; break;
                case Tok::Ge: op = Op::GreaterEq; break;
                default: return lhs;
            }
            // The arguments are evaluated before the call, so the operator is already consumed
            // when binary parses the right operand.
            lhs = binary(op, std::move(lhs), next().pos, &Parser::additive);
        }
    }

    // Left grouping matters for subtraction: 10 - 4 - 3 is built as (10 - 4) - 3, not 10 - (4 -
    // 3).
    std::unique_ptr<Node> additive() {
        auto lhs = multiplicative();
        for (;;) {
            Op op;
            if (peek().kind == Tok::Plus)
                op = Op::Add;
            else if (peek().kind == Tok::Minus)
                op = Op::Sub;
            else
                return lhs;
            lhs = binary(op, std::move(lhs), next().pos, &Parser::multiplicative);
        }
    }

    std::unique_ptr<Node> multiplicative() {
        auto lhs = unary();
        for (;;) {
            Op op;
            if (peek().kind == Tok::Star)
                op = Op::Mul;
            else if (peek().kind == Tok::Slash)
                op = Op::Div;
            else if (peek().kind == Tok::Percent)
                op = Op::Mod;
            else
                return lhs;
            lhs = binary(op, std::move(lhs), next().pos, &Parser::unary);
        }
    }

    // Shared by the three levels above. operand must be the next tighter level; passing the
    // caller's own level would let the right side swallow the rest of the chain and group it to
    // the right.
    std::unique_ptr<Node> binary(Op op, std::unique_ptr<Node> lhs, std::size_t at,
                                 std::unique_ptr<Node> (Parser::*operand)()) {
        auto n = node(NodeKind::Binary, at);
        n->op = op;
        adopt(*n, std::move(lhs));
        adopt(*n, (this->*operand)());
        return n;
    }

    // Signs bind looser than an index, so -a[1] negates the element. Calling itself lets signs
    // pile up: - -5 folds to -5 and then to 5.
    std::unique_ptr<Node> unary() {
        Depth d(*this);
        if (peek().kind == Tok::Minus || peek().kind == Tok::Plus) {
            bool neg = peek().kind == Tok::Minus;
            std::size_t at = next().pos;
            auto operand = unary();
            // Fold a signed number literal.
            if (operand->kind == NodeKind::Literal && operand->literal.is_number()) {
                if (neg) {
                    const Value& v = operand->literal;
                    // INT64_MIN has no positive counterpart, so negating it as an integer would
                    // overflow. Written out, -9223372036854775808 gives a decimal anyway, because
                    // its digits are read before the sign.
                    operand->literal = v.is_integer() && v.as_integer() != INT64_MIN
                                           ? Value::integer(-v.as_integer())
                                           : Value::decimal(-v.as_number());
                }
                return operand;
            }
            // Anything but a number literal keeps its sign as a node, plus included, so that it is
            // dealt with at evaluation.
            auto n = node(NodeKind::Unary, at);
            n->op = neg ? Op::Neg : Op::Plus;
            adopt(*n, std::move(operand));
            return n;
        }
        return postfix();
    }

    // Each bracket wraps what came before, so a[1][2] indexes the result of a[1]. A bracket holds
    // one expression; a[1, 2] fails at the comma. Any primary can be indexed, a call or a list
    // literal as well.
    std::unique_ptr<Node> postfix() {
        auto e = primary();
        while (peek().kind == Tok::LBracket) {
            std::size_t at = next().pos;
            auto n = node(NodeKind::Index, at);
            adopt(*n, std::move(e));
            adopt(*n, expression());
            expect(Tok::RBracket, "']'");
            e = std::move(n);
        }
        return e;
    }

    std::unique_ptr<Node> primary() {
        Depth d(*this);
        const Token& t = peek();
        const std::size_t at = t.pos;
        switch (t.kind) {
            case Tok::Number: {
                auto n = node(NodeKind::Literal, at);
                n->literal = next().number;
                return n;
            }
            case Tok::Text: {
                auto n = node(NodeKind::Literal, at);
                n->literal = Value::text(next().text);
                return n;
            }
            case Tok::True:
            case Tok::False: {
                auto n = node(NodeKind::Literal, at);
                n->literal = Value::logical(next().kind == Tok::True);
                return n;
            }
            case Tok::Nil: {
                next();
                // The literal is left as the node was created with it; no value is set.
                return node(NodeKind::Literal, at);
            }
            case Tok::Name: return name_or_call();
            case Tok::LParen: {
                next();
                auto first = expression();
                // Plain parentheses return the inner node itself and only a comma makes a
                // Sequence. Empty parentheses fail, since an expression cannot start with ')'.
                if (peek().kind != Tok::Comma) {
                    expect(Tok::RParen, "')'");
                    return first;
                }
                auto n = node(NodeKind::Sequence, at);
                adopt(*n, std::move(first));
                while (accept(Tok::Comma)) adopt(*n, expression());
                expect(Tok::RParen, "')'");
                return n;
            }
            case Tok::LBrace: return brace();
            default: fail("unexpected " + describe(t, text_));
        }
    }

    std::unique_ptr<Node> name_or_call() {
        const Token& t = next();
        // Only the next token decides between variable and call, so blanks before the parenthesis
        // make no difference, and IIF without one is a plain variable.
        if (peek().kind != Tok::LParen) {
            auto n = node(NodeKind::Variable, t.pos);
            n->name = t.text;
            return n;
        }
        next();
        auto n = node(t.text == "IIF" ? NodeKind::IfCall : NodeKind::Call, t.pos);
        n->name = t.text;
        if (!accept(Tok::RParen)) {
            // Reached only when the list is not empty, so each comma must have an expression on
            // both sides: f() is accepted, f(1,) and f(,1) are not.
            do adopt(*n, expression());
            while (accept(Tok::Comma));
            expect(Tok::RParen, "')' or ','");
        }
        // Guarantees that an IfCall node has exactly three children. The error points at the name,
        // not at the closing parenthesis already passed.
        if (n->kind == NodeKind::IfCall && n->kids.size() != 3)
            throw SyntaxError{"IIF takes a condition and two values", t.pos};
        return n;
    }

    // {1, 2} a list, {|a, b| e1, e2} a callable.
    std::unique_ptr<Node> brace() {
        const std::size_t at = next().pos;
        if (accept(Tok::Pipe)) {
            auto closure = std::make_shared<Closure>();
            // "||" is lexed as two Pipe tokens, so {|| 1} lands here as an empty parameter list.
            if (!accept(Tok::Pipe)) {
                do {
                    if (peek().kind != Tok::Name) fail("expected a parameter name");
                    // Parameters are tied to their cells while parsing. The closure keeps the
                    // addresses, so the cells must stay in place as long as it is used.
                    closure->params.push_back(&cell(next().text));
                } while (accept(Tok::Comma));
                expect(Tok::Pipe, "'|'");
            }
            // The body may be empty, as in {|a|}.
            if (peek().kind != Tok::RBrace) {
                do closure->body.push_back(expression());
                while (accept(Tok::Comma));
            }
            expect(Tok::RBrace, "'}'");
            auto n = node(NodeKind::CallableLiteral, at);
            n->closure = std::move(closure);
            return n;
        }
        auto n = node(NodeKind::ListLiteral, at);
        // {} is an empty list; a trailing comma as in {1,} is refused.
        if (!accept(Tok::RBrace)) {
            do adopt(*n, expression());
            while (accept(Tok::Comma));
            expect(Tok::RBrace, "'}' or ','");
        }
        return n;
    }

    std::string_view text_;
    // Held by reference like the text behind text_, so both must outlive the parser.
    const LineMap& lines_;
    std::vector<Token> toks_;
    std::size_t pos_ = 0;
    // Number of Depth guards alive now, not the height of the tree; adopt limits that separately.
    int depth_ = 0;
};

// What a syntax error report quotes of the text: enough to find it.
std::string excerpt(std::string_view text) {
    // Counted in bytes. A longer text is cut and marked, so an excerpt has at most 123.
    constexpr std::size_t kMax = 120;
    if (text.size() <= kMax) return std::string(text);
    return std::string(text.substr(0, kMax)) + "...";
}

// Where a syntax error stands: the column alone in a lone expression; in a
// script's statement, the physical line it falls in (named after the file
// when there is one, as "hello.kv:14") and the column within that line.
std::string location(std::size_t pos, const LineMap& lines, std::string_view source) {
    if (lines.starts.empty()) return "column " + std::to_string(pos + 1);
    std::size_t begin = lines.starts.front().first;
    int line = lines.starts.front().second;
    for (const auto& [offset, physical] : lines.starts)
        if (offset <= pos) {
            begin = offset;
            line = physical;
        }
    const std::string at = source.empty() ? "line " + std::to_string(line)
                                          : std::string(source) + ":" + std::to_string(line);
    return at + ", column " + std::to_string(pos - begin + 1);
}

}  // namespace

std::unique_ptr<Node> parse_expression(std::string_view text, Value* hook_result,
                                       std::string_view source,
                                       const std::vector<std::pair<std::size_t, int>>* starts) {
    LineMap lines;
    if (starts) lines.starts = *starts;
    try {
        Parser p(text, lines);
        return p.parse_expression_text();
    } catch (const SyntaxError& e) {
        ErrorRecord r;
        r.gencode = gencode::Syntax;
        r.subcode = subcode::Syntax;
        r.description = "Syntax error";
        r.operation = location(e.pos, lines, source) + ": " + e.what + " in: " + excerpt(text);
        Value v = raise(r);
        if (hook_result) *hook_result = v;
        return nullptr;
    }
}

std::optional<SyntaxProblem> syntax_problem(std::string_view text) {
    LineMap lines;
    try {
        Parser p(text, lines);
        p.parse_expression_text();
        return std::nullopt;
    } catch (const SyntaxError& e) {
        return SyntaxProblem{std::min(e.pos, text.size()), e.what};
    }
}

}  // namespace kv::core::detail
