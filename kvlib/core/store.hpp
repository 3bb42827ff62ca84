// The named-variable store: a process-wide map from a name (ASCII letter
// case ignored) to a cell. A cell holds the global binding and a stack of
// private bindings: a routine may declare private names, which the routines
// it calls see (they shadow the global), and which disappear when it
// returns. Cells are never removed, so a Cell* stays valid for the life of
// the process; the runtime binds its tables to cells once and reads them
// through those handles. Main thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kvlib/core/value.hpp"

namespace kv::core {

struct Cell {
    std::string name;  // upper-case
    Value global;
    bool declared = false;        // whether the global binding exists
    std::vector<Value> privates;  // innermost last

    bool visible() const { return declared || !privates.empty(); }
    // The binding a read or an assignment reaches: the innermost private
    // one, else the global one.
    Value& current() { return privates.empty() ? global : privates.back(); }
};

// The cell of a name, created (with no binding) when it does not exist.
Cell& cell(std::string_view name);
// The cell of a name, or nullptr when the name was never used.
Cell* find_cell(std::string_view name);

// The names (upper-case) that have a visible binding, in no order: for a
// session's completion of names.
std::vector<std::string> visible_names();

// Declares a global: a new one holds false, an existing one keeps its value.
Cell& declare_global(std::string_view name);
// Declares (if needed) and assigns the global binding.
Cell& set_global(std::string_view name, Value v);
void set_global(Cell& c, Value v);

// The visible binding of a name (private first, then global), or nullptr.
Value* lookup(std::string_view name);
// Assigns the visible binding; a name with none becomes a global.
void assign(std::string_view name, Value v);
void assign(Cell& c, Value v);

// The private names of one routine run. Declaring a name pushes a private
// binding (or reassigns the one this scope already pushed); the destructor
// pops them all. Scopes nest with the routine calls.
class PrivateScope {
  public:
    PrivateScope();
    ~PrivateScope();
    PrivateScope(const PrivateScope&) = delete;
    PrivateScope& operator=(const PrivateScope&) = delete;

    void declare(std::string_view name, Value v);
    void declare(Cell& c, Value v);

    // The innermost scope of this thread, or nullptr.
    static PrivateScope* innermost();

  private:
    std::vector<Cell*> cells_;
    PrivateScope* outer_;
};

}  // namespace kv::core
