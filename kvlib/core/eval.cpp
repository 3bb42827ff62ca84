// Evaluation: runs the parsed forms of ast.hpp (expressions, calls in their
// frames, the step budget and the call depth), decides plain conditions, and
// keeps the parse cache. The operators are operators.cpp's and the script
// reader is script_reader.cpp's.
#include "kvlib/core/eval.hpp"

#include <atomic>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kvlib/core/ast.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/frames.hpp"
#include "kvlib/core/operators.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/subcodes.hpp"
#include "kvlib/core/text.hpp"

namespace kv::core {

namespace {

using detail::Node;
using detail::NodeKind;

Value eval(const Node& n);

// A list and a position in it, checked; nullptr after reporting.
Value* element(const Value& list, const Value& pos, bool assigning, Value& error_result) {
    if (!list.is_list()) {
        error_result = raise_error(
            gencode::Argument, subcode::IndexNotList, "Argument error",
            std::string("[] on a ") + std::string(kind_name(list.kind())) + ", not a list");
        return nullptr;
    }
    std::int64_t i;
    if (!pos.whole_number(i)) {
        error_result = raise_error(gencode::Argument, subcode::BadPosition, "Argument error",
                                   "list position " + show_value(pos) + " is not a whole number");
        return nullptr;
    }
    ListObj& l = list.as_list();
    if (i < 1 || static_cast<std::uint64_t>(i) > l.size()) {
        error_result = raise_error(gencode::Bound,
                                   assigning ? subcode::BoundAssign : subcode::Bound, "Bound error",
                                   "list position " + std::to_string(i) + " outside a list of " +
                                       std::to_string(l.size()));
        return nullptr;
    }
    return &l.at(static_cast<std::size_t>(i));
}

// A call of a name no routine has; the message suggests the nearest names.
Value undefined_routine(std::string name) {
    const std::vector<std::string> near = nearest_routine_names(name);
    for (std::size_t i = 0; i < near.size(); ++i) {
        name += i == 0 ? " (did you mean " : (i + 1 == near.size() ? " or " : ", ");
        name += near[i];
        if (i + 1 == near.size()) name += "?)";
    }
    return raise_error(gencode::NoRoutine, subcode::UndefinedRoutine, "Undefined function",
                       std::move(name));
}

// The evaluation budget (see eval.hpp); main thread only, like values.
bool g_budget_on = false;
std::uint64_t g_budget_left = 0;

Value budget_error() {
    return raise_error(gencode::Argument, subcode::BudgetSpent, "Evaluation budget spent",
                       "the harness's bound on evaluation steps");
}

// Takes one step of the budget; false when there is none left.
bool spend_step() {
    if (!g_budget_on) return true;
    if (g_budget_left == 0) return false;
    --g_budget_left;
    return true;
}

// Runs C++ code for the evaluator: memory that runs out on the way (a
// std::bad_alloc) becomes a runtime error through the hook, named after
// what ran, instead of ending the process.
template <class F>
Value guarded(std::string_view what, F&& run) {
    try {
        return run();
    } catch (const std::bad_alloc&) {
        return out_of_memory_error(what);
    }
}

// Calls nested deeper than the call depth or the stack allows.
[[gnu::always_inline]] inline bool too_deep() {
    return call_chain().size() >= kMaxCallDepth || stack_nearly_full();
}

Value too_deep_error(std::string_view routine) {
    return raise_error(gencode::Argument, subcode::TooDeep, "Routine calls nested too deeply",
                       std::string(routine));
}

// Set from a signal handler (the interactive session's Ctrl-C) and taken by
// the next routine call, which reports it instead of running.
std::atomic<bool> g_interrupt{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Whether a routine may start: not when calls nest too deeply or a stop was
// asked for; refuse_call reports which.
[[gnu::always_inline]] inline bool call_allowed() {
    return !too_deep() && !g_interrupt.load(std::memory_order_relaxed);
}

Value refuse_call(std::string_view routine) {
    if (too_deep()) return too_deep_error(routine);
    g_interrupt.store(false, std::memory_order_relaxed);
    return raise_error(gencode::Interrupted, subcode::Interrupted, "Interrupted",
                       "before a call of " + std::string(routine));
}

Value invoke(const CallableObj& c, Args args, std::string_view frame_name, bool line_follows) {
    if (!spend_step()) return budget_error();
    if (!call_allowed()) [[unlikely]]
        return refuse_call(frame_name);
    if (c.native) {
        FrameGuard frame(frame_name, c.line);
        return guarded(frame_name, [&] { return c.native(args); });
    }
    // Keep the body alive even if the routine is registered anew meanwhile.
    std::shared_ptr<const detail::Closure> closure = c.closure;
    PrivateScope scope;
    for (std::size_t i = 0; i < closure->params.size(); ++i)
        scope.declare(*closure->params[i], arg(args, i));
    FrameGuard frame(frame_name, line_follows ? 0 : c.line);
    Value result;
    for (const auto& e : closure->body) {
        if (line_follows && e->line) frame.set_line(e->line);
        result = eval(*e);
    }
    return result;
}

Value eval_call(const Node& n) {
    const std::uint64_t gen = routines_generation();
    if (!n.routine || n.routine_generation != gen) {
        n.routine = find_routine(n.name);
        n.routine_generation = gen;
    }
    Routine* r = n.routine;
    if (!r || !r->defined()) return undefined_routine(n.name);
    const std::size_t argc = n.kids.size();
    if (argc == 0) return call_routine(*r, Args());
    if (argc <= 8) {
        Value argv[8];
        for (std::size_t i = 0; i < argc; ++i) argv[i] = eval(*n.kids[i]);
        return call_routine(*r, Args(argv, argc));
    }
    std::vector<Value> argv;
    argv.reserve(argc);
    for (const auto& k : n.kids) argv.push_back(eval(*k));
    return call_routine(*r, argv);
}

Value eval(const Node& n) {
    if (!spend_step()) return budget_error();
    // Each level of a tree costs stack: deep enough calls of routines whose
    // bodies nest leave too little before the call depth is reached.
    if (stack_nearly_full()) {
        const auto chain = call_chain();
        return too_deep_error(chain.empty() ? std::string_view() : chain.back().name);
    }
    switch (n.kind) {
        case NodeKind::Literal: return n.literal;
        case NodeKind::Variable: {
            if (!n.cell) n.cell = find_cell(n.name);
            if (!n.cell || !n.cell->visible())
                return raise_error(gencode::NoVariable, subcode::NoVariable,
                                   "Variable does not exist",
                                   n.assign_hint ? n.name + " (to assign it, write " + n.name +
                                                       " := instead of " + n.name + " =)"
                                                 : n.name);
            return n.cell->current();
        }
        case NodeKind::Assign: {
            if (!n.cell) n.cell = &cell(n.name);
            Value v = eval(*n.kids[0]);
            assign(*n.cell, v);
            return v;
        }
        case NodeKind::Call: return eval_call(n);
        case NodeKind::IfCall: {
            Value c = eval(*n.kids[0]);
            if (!c.is_logical()) return logical_operand_error("IIF", c);
            return eval(*n.kids[c.as_logical() ? 1 : 2]);
        }
        case NodeKind::Index: {
            Value list = eval(*n.kids[0]);
            Value pos = eval(*n.kids[1]);
            Value err;
            Value* e = element(list, pos, false, err);
            return e ? *e : err;
        }
        case NodeKind::IndexAssign: {
            Value list = eval(*n.kids[0]);
            Value pos = eval(*n.kids[1]);
            Value v = eval(*n.kids[2]);
            Value err;
            Value* e = element(list, pos, true, err);
            if (!e) return err;
            *e = v;
            note_write(list.as_list());
            return v;
        }
        case NodeKind::ListLiteral: {
            std::vector<Value> items;
            items.reserve(n.kids.size());
            for (const auto& k : n.kids) items.push_back(eval(*k));
            return Value::list(std::move(items));
        }
        case NodeKind::CallableLiteral: {
            auto* obj = new CallableObj;
            obj->closure = n.closure;
            auto chain = call_chain();
            obj->frame_name = "(b)";
            if (!chain.empty()) {
                obj->frame_name += chain.back().name;
                obj->line = chain.back().line;
            }
            return Value::from_callable(obj);
        }
        case NodeKind::Unary: return unary_op(n.op, eval(*n.kids[0]));
        case NodeKind::Binary: {
            Value a = eval(*n.kids[0]);
            Value b = eval(*n.kids[1]);
            return binary_op(n.op, a, b);
        }
        case NodeKind::And:
        case NodeKind::Or: {
            const bool is_and = n.kind == NodeKind::And;
            const char* name = is_and ? ".AND." : ".OR.";
            Value a = eval(*n.kids[0]);
            if (!a.is_logical()) return logical_operand_error(name, a);
            if (a.as_logical() != is_and) return a;
            Value b = eval(*n.kids[1]);
            if (!b.is_logical()) return logical_operand_error(name, b);
            return b;
        }
        case NodeKind::Sequence: {
            Value v;
            for (const auto& k : n.kids) v = eval(*k);
            return v;
        }
    }
    return Value();
}

// The conditions decided without eval (see eval.hpp): constants, variables,
// comparisons of those, .AND., .OR. and .NOT.
bool plain_condition(const Node& n, std::vector<Cell*>& cells) {
    switch (n.kind) {
        case NodeKind::Literal: return true;
        case NodeKind::Variable:
            if (!n.cell) n.cell = find_cell(n.name);
            if (!n.cell) return false;
            cells.push_back(n.cell);
            return true;
        case NodeKind::Binary:
            return is_comparison(n.op) &&
                   (n.kids[0]->kind == NodeKind::Literal ||
                    n.kids[0]->kind == NodeKind::Variable) &&
                   (n.kids[1]->kind == NodeKind::Literal ||
                    n.kids[1]->kind == NodeKind::Variable) &&
                   plain_condition(*n.kids[0], cells) && plain_condition(*n.kids[1], cells);
        case NodeKind::Unary: return n.op == Op::Not && plain_condition(*n.kids[0], cells);
        case NodeKind::And:
        case NodeKind::Or:
            return plain_condition(*n.kids[0], cells) && plain_condition(*n.kids[1], cells);
        default: return false;
    }
}

// What eval gives for a leaf of a plain condition, read in place; nullptr
// where eval would report a variable that does not exist.
const Value* plain_leaf(const Node& n) {
    if (n.kind == NodeKind::Literal) return &n.literal;
    if (!n.cell || !n.cell->visible()) return nullptr;
    return &n.cell->current();
}

// eval's logical value of a plain condition; none wherever eval would
// report an error or give something that is not logical.
std::optional<bool> decide(const Node& n) {
    if (stack_nearly_full()) return std::nullopt;
    switch (n.kind) {
        case NodeKind::Literal:
        case NodeKind::Variable: {
            const Value* v = plain_leaf(n);
            if (!v || !v->is_logical()) return std::nullopt;
            return v->as_logical();
        }
        case NodeKind::Binary: {
            const Value* a = plain_leaf(*n.kids[0]);
            const Value* b = a ? plain_leaf(*n.kids[1]) : nullptr;
            if (!b) return std::nullopt;
            return compare(n.op, *a, *b);
        }
        case NodeKind::Unary: {
            const std::optional<bool> v = decide(*n.kids[0]);
            if (!v) return std::nullopt;
            return !*v;
        }
        case NodeKind::And:
        case NodeKind::Or: {
            const bool is_and = n.kind == NodeKind::And;
            const std::optional<bool> a = decide(*n.kids[0]);
            if (!a || *a != is_and) return a;
            return decide(*n.kids[1]);
        }
        default: return std::nullopt;
    }
}

// Parsed expression texts by exact text. Bounded, since texts may come from
// outside (a peer's data): when full it starts again from empty; forms in
// use stay alive through their references.
constexpr std::size_t kParseCacheLimit = 8192;

std::unordered_map<std::string, ProgramRef>& parse_cache() {
    static std::unordered_map<std::string, ProgramRef> cache;
    return cache;
}

ProgramRef make_program(std::unique_ptr<Node> expr, int line) {
    auto p = std::make_shared<detail::Program>();
    p->statements.push_back(detail::Statement{line, std::move(expr)});
    return p;
}

}  // namespace

Value eval_text(std::string_view text) {
    auto& cache = parse_cache();
    // Heterogeneous lookup would avoid this copy; texts are short.
    auto it = cache.find(std::string(text));
    if (it != cache.end()) {
        // Held while it runs: what it calls may evaluate enough other texts
        // to empty the cache.
        ProgramRef p = it->second;
        return run_program(*p);
    }
    Value hook_result;
    auto expr = detail::parse_expression(text, &hook_result);
    if (!expr) return hook_result;
    if (cache.size() >= kParseCacheLimit) cache.clear();
    ProgramRef p = make_program(std::move(expr), 0);
    cache.emplace(std::string(text), p);
    return run_program(*p);
}

Value eval_text_uncached(std::string_view text) {
    Value hook_result;
    auto expr = detail::parse_expression(text, &hook_result);
    if (!expr) return hook_result;
    return eval(*expr);
}

ProgramRef compile_expression(std::string_view text, Value* hook_result) {
    auto& cache = parse_cache();
    auto it = cache.find(std::string(text));
    if (it != cache.end()) return it->second;
    Value ignored;
    auto expr = detail::parse_expression(text, hook_result ? hook_result : &ignored);
    if (!expr) return nullptr;
    if (cache.size() >= kParseCacheLimit) cache.clear();
    ProgramRef p = make_program(std::move(expr), 0);
    cache.emplace(std::string(text), p);
    return p;
}

bool plain_condition_reads(const detail::Program& p, std::vector<Cell*>& cells) {
    std::vector<Cell*> read;
    if (p.statements.size() != 1 || !plain_condition(*p.statements[0].expr, read)) return false;
    cells = std::move(read);
    return true;
}

std::optional<bool> decide_plain_condition(const detail::Program& p) {
    return decide(*p.statements[0].expr);
}

bool request_interrupt() {
    return g_interrupt.exchange(true, std::memory_order_relaxed);
}

bool interrupt_requested() {
    return g_interrupt.load(std::memory_order_relaxed);
}

Value take_interrupt(std::string_view operation) {
    if (!g_interrupt.exchange(false, std::memory_order_relaxed)) return Value();
    return raise_error(gencode::Interrupted, subcode::Interrupted, "Interrupted",
                       "during " + std::string(operation));
}

bool clear_interrupt() {
    return g_interrupt.exchange(false, std::memory_order_relaxed);
}

void set_evaluation_budget(std::uint64_t steps) {
    g_budget_on = steps > 0;
    g_budget_left = steps;
}

bool evaluation_budget_spent() {
    return g_budget_on && g_budget_left == 0;
}

std::size_t parse_cache_size() {
    return parse_cache().size();
}

Value run_program(const detail::Program& p) {
    Value v;
    for (const auto& s : p.statements) v = guarded("evaluation", [&] { return eval(*s.expr); });
    return v;
}

Value call_routine(Routine& r, Args args) {
    if (r.native) {
        if (!spend_step()) return budget_error();
        if (!call_allowed()) [[unlikely]]
            return refuse_call(r.name);
        FrameGuard frame(r.name);
        return guarded(r.name, [&] { return r.native(args); });
    }
    if (r.callable.is_callable()) {
        Value keep = r.callable;
        return invoke(keep.as_callable(), args, r.name, true);
    }
    return undefined_routine(r.name);
}

Value call_value(const Value& callable, Args args) {
    if (!callable.is_callable())
        return raise_error(
            gencode::NotCallable, subcode::NotCallable, "Argument error",
            "call of a " + std::string(kind_name(callable.kind())) + ", not a callable");
    Value keep = callable;
    const CallableObj& c = keep.as_callable();
    return invoke(c, args, c.frame_name, false);
}

Value call_named(std::string_view name, Args args) {
    Routine* r = find_routine(name);
    if (!r || !r->defined()) return undefined_routine(upper_ascii(trim_blanks(name)));
    return call_routine(*r, args);
}

Value call_if_registered(std::string_view name, Args args, bool* called) {
    Routine* r = find_routine(name);
    const bool exists = r && r->defined();
    if (called) *called = exists;
    return exists ? call_routine(*r, args) : Value();
}

Value make_native_callable(NativeRoutine fn, std::string_view definer, int line) {
    auto* obj = new CallableObj;
    obj->native = std::move(fn);
    obj->frame_name = "(b)" + std::string(definer);
    obj->line = line;
    return Value::from_callable(obj);
}

void run_script(const detail::Program& script, std::string_view frame_name,
                const std::function<void(const Value&)>& on_value) {
    FrameGuard frame(frame_name);
    PrivateScope scope;
    for (const auto& s : script.statements) {
        frame.set_line(s.line);
        Value v = guarded(frame_name, [&] { return eval(*s.expr); });
        if (on_value) on_value(v);
    }
}

}  // namespace kv::core
