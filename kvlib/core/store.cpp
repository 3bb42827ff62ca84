// The named-variable store (see store.hpp).
#include "kvlib/core/store.hpp"

#include <memory>
#include <unordered_map>

#include "kvlib/core/text.hpp"

namespace kv::core {

namespace {

// Maps names, ignoring letter case, to heap-allocated cells that hold a global value and a stack
// of private ones. A PrivateScope pushes private values onto cells and pops them when it ends, so
// scopes must end in the reverse order of their creation. The hash folds case because names that
// compare equal must also hash equal.
struct NoCaseHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (char c : s) h = (h ^ static_cast<unsigned char>(upper_char(c))) * 1099511628211ull;
        return h;
    }
};
struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return equal_nocase(a, b);
    }
};

using CellMap = std::unordered_map<std::string, std::unique_ptr<Cell>, NoCaseHash, NoCaseEqual>;

CellMap& cells() {
    static CellMap m;
    return m;
}

// Each thread has its own chain of scopes, linked through outer_.
thread_local PrivateScope* t_innermost = nullptr;

}  // namespace

Cell* find_cell(std::string_view name) {
    auto& m = cells();
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second.get();
}

// Creates the cell when the name is new, so a mere query should use find_cell. The reference is
// taken before the move, which leaves c empty.
Cell& cell(std::string_view name) {
    if (Cell* c = find_cell(name)) return *c;
    auto c = std::make_unique<Cell>();
    c->name = upper_ascii(name);
    Cell& ref = *c;
    cells().emplace(c->name, std::move(c));
    return ref;
}

std::vector<std::string> visible_names() {
    std::vector<std::string> names;
    for (const auto& [name, c] : cells())
        if (c->visible()) names.push_back(c->name);
    return names;
}

// A name already declared keeps its value; only a new one starts as false.
Cell& declare_global(std::string_view name) {
    Cell& c = cell(name);
    if (!c.declared) {
        c.declared = true;
        c.global = Value::logical(false);
    }
    return c;
}

Cell& set_global(std::string_view name, Value v) {
    Cell& c = cell(name);
    set_global(c, std::move(v));
    return c;
}

void set_global(Cell& c, Value v) {
    c.declared = true;
    c.global = std::move(v);
}

Value* lookup(std::string_view name) {
    Cell* c = find_cell(name);
    if (!c || !c->visible()) return nullptr;
    return &c->current();
}

void assign(Cell& c, Value v) {
    // While a private value exists, the assignment must not bring a global of that name into
    // being.
    if (c.privates.empty()) c.declared = true;
    c.current() = std::move(v);
}

void assign(std::string_view name, Value v) {
    assign(cell(name), std::move(v));
}

PrivateScope::PrivateScope() : outer_(t_innermost) {
    t_innermost = this;
}

PrivateScope::~PrivateScope() {
    for (auto it = cells_.rbegin(); it != cells_.rend(); ++it) (*it)->privates.pop_back();
    t_innermost = outer_;
}

void PrivateScope::declare(std::string_view name, Value v) {
    declare(cell(name), std::move(v));
}

void PrivateScope::declare(Cell& c, Value v) {
    // Declaring a cell twice in one scope replaces the value instead of pushing another, since the
    // destructor pops just one value per entry in cells_.
    for (Cell* mine : cells_)
        if (mine == &c) {
            c.privates.back() = std::move(v);
            return;
        }
    cells_.push_back(&c);
    c.privates.push_back(std::move(v));
}

PrivateScope* PrivateScope::innermost() {
    return t_innermost;
}

}  // namespace kv::core
