// Construction, destruction and small helpers of the dynamic value.
#include "kvlib/core/value.hpp"

#include <cmath>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <cstring>
#include <new>

namespace kv::core {

namespace {
std::uint64_t g_next_list_serial = 1;
std::size_t g_max_built_size = kMaxBuiltSize;
}  // namespace

std::size_t max_built_size() {
    return g_max_built_size;
}
void set_max_built_size(std::size_t size) {
    g_max_built_size = size;
}

// Builds with the leak checker keep a registry of the lists alive, so that
// the lists only a cycle of lists holds (a list appended to itself) can be
// freed when the process ends: they are garbage the reference counts cannot
// see, and the leak checker would count them as leaks. A list held from
// anywhere else is left alone, so that a real leak is still reported.
#if defined(__SANITIZE_ADDRESS__)
#define KV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_LEAK_CHECKED 1
#endif
#endif

namespace {

#ifdef KV_LEAK_CHECKED
std::unordered_set<ListObj*>& live_lists() {
    static auto* lists = new std::unordered_set<ListObj*>;  // outlives every value
    return *lists;
}
void free_cycles();
void register_list(ListObj* list) {
    static const bool registered = std::atexit(free_cycles) == 0;
    (void)registered;
    live_lists().insert(list);
}
void unregister_list(ListObj* list) {
    live_lists().erase(list);
}
#else
void register_list(ListObj*) {}
void unregister_list(ListObj*) {}
#endif

}  // namespace

ListObj::ListObj() : serial(g_next_list_serial++) {
    register_list(this);
}

void ListObj::remove(std::size_t pos) {
    KV_ASSERT(pos >= 1 && pos <= items.size(), "removal outside the list");
    Value* at = items.data() + (pos - 1);
    const Value gone = std::move(*at);
    // A Value is its 16 bytes wherever they stand (no part of it points at
    // itself), so the later entries move down as bytes, in one go: a table
    // of 100,000 records loses one at the cost of a memmove. The last slot
    // then repeats the entry before it and is emptied without a release.
    std::memmove(static_cast<void*>(at), static_cast<const void*>(at + 1),
                 (items.size() - pos) * sizeof(Value));
    new (static_cast<void*>(&items.back())) Value();
    items.pop_back();
    note_write(*this);
}

Value Value::logical(bool b) {
    Value v;
    v.kind_ = Kind::Logical;
    v.u_.b = b;
    return v;
}

Value Value::integer(std::int64_t i) {
    Value v;
    v.kind_ = Kind::Integer;
    v.u_.i = i;
    return v;
}

Value Value::decimal(double d) {
    Value v;
    v.kind_ = Kind::Decimal;
    v.u_.d = d;
    return v;
}

Value Value::text(std::string_view s) {
    return text(std::string(s));
}

Value Value::text(std::string&& s) {
    auto* obj = new TextObj;
    obj->s = std::move(s);
    obj->refs = 1;
    Value v;
    v.kind_ = Kind::Text;
    v.u_.obj = obj;
    return v;
}

Value Value::date(std::int32_t days) {
    Value v;
    v.kind_ = Kind::Date;
    v.u_.date = days;
    return v;
}

Value Value::list() {
    return list(std::vector<Value>{});
}

Value Value::list(std::initializer_list<Value> items) {
    return list(std::vector<Value>(items));
}

Value Value::list(std::vector<Value>&& items) {
    auto* obj = new ListObj;
    obj->items = std::move(items);
    obj->refs = 1;
    Value v;
    v.kind_ = Kind::List;
    v.u_.obj = obj;
    return v;
}

Value Value::from_callable(CallableObj* obj) {
    KV_ASSERT(obj && obj->refs == 0, "a callable is adopted once");
    obj->refs = 1;
    Value v;
    v.kind_ = Kind::Callable;
    v.u_.obj = obj;
    return v;
}

bool Value::decimal_whole_number(std::int64_t& out) const {
    if (kind_ == Kind::Decimal && std::isfinite(u_.d) && std::trunc(u_.d) == u_.d &&
        std::fabs(u_.d) < 9.2e18) {
        out = static_cast<std::int64_t>(u_.d);
        return true;
    }
    return false;
}

namespace {

// Lists whose last holder let go, waiting to be freed. Freeing a list frees
// what it holds, so freeing a list nested a million deep would recurse a
// million deep: the first list freed on a thread frees them all in a loop,
// and any list that dies meanwhile only joins the queue. Allocated once per
// thread and never freed, since values may still die while the process ends.
struct DyingLists {
    std::vector<ListObj*> queue;
    bool draining = false;
};
thread_local DyingLists* t_dying = nullptr;

void free_list(ListObj* list) noexcept {
    if (!t_dying) t_dying = new DyingLists;
    DyingLists& d = *t_dying;
    d.queue.push_back(list);
    if (d.draining) return;
    d.draining = true;
    while (!d.queue.empty()) {
        ListObj* l = d.queue.back();
        d.queue.pop_back();
        // Its entries die here, after the list; a list among them queues.
        std::vector<Value> items = std::move(l->items);
        unregister_list(l);
        delete l;
    }
    d.draining = false;
}

#ifdef KV_LEAK_CHECKED
// The lists held by nothing but lists of the same cycles: a list's count
// less the entries that hold it is what holds it from outside; what such a
// list reaches stays, the rest is emptied, which frees it.
void free_cycles() {
    std::unordered_map<ListObj*, std::int64_t> outside;
    for (ListObj* l : live_lists()) outside[l] += l->refs;
    for (ListObj* l : live_lists())
        for (const Value& item : l->items)
            if (item.is_list()) --outside[&item.as_list()];
    std::unordered_set<ListObj*> kept;
    std::vector<ListObj*> todo;
    for (auto& [l, count] : outside)
        if (count > 0 && kept.insert(l).second) todo.push_back(l);
    while (!todo.empty()) {
        ListObj* l = todo.back();
        todo.pop_back();
        for (const Value& item : l->items)
            if (item.is_list() && kept.insert(&item.as_list()).second)
                todo.push_back(&item.as_list());
    }
    std::vector<ListObj*> garbage;
    for (ListObj* l : live_lists())
        if (!kept.count(l)) garbage.push_back(l);
    // Held while they are emptied, so that none is freed under the loop.
    for (ListObj* l : garbage) ++l->refs;
    for (ListObj* l : garbage) {
        std::vector<Value> items = std::move(l->items);
    }
    for (ListObj* l : garbage)
        if (--l->refs == 0) free_list(l);
}
#endif

}  // namespace

void free_list_cycles() {
#ifdef KV_LEAK_CHECKED
    free_cycles();
#endif
}

void Value::destroy() noexcept {
    switch (kind_) {
        case Kind::Text: delete static_cast<TextObj*>(u_.obj); break;
        case Kind::List: free_list(static_cast<ListObj*>(u_.obj)); break;
        case Kind::Callable: delete static_cast<CallableObj*>(u_.obj); break;
        default: break;
    }
    kind_ = Kind::Nil;
}

std::string_view kind_name(Value::Kind k) {
    switch (k) {
        case Value::Kind::Nil: return "nothing";
        case Value::Kind::Logical: return "logical";
        case Value::Kind::Integer:
        case Value::Kind::Decimal: return "number";
        case Value::Kind::Text: return "text";
        case Value::Kind::Date: return "date";
        case Value::Kind::List: return "list";
        case Value::Kind::Callable: return "callable";
    }
    return "value";
}

std::string_view type_letter(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Nil: return "U";
        case Value::Kind::Logical: return "L";
        case Value::Kind::Integer:
        case Value::Kind::Decimal: return "N";
        case Value::Kind::Text: return "C";
        case Value::Kind::Date: return "D";
        case Value::Kind::List: return "A";
        case Value::Kind::Callable: return "B";
    }
    return "U";
}

}  // namespace kv::core
