// The dynamic value: every datum KVLIB and its programs handle.
//
// A Value is 16 bytes: a kind tag and an 8-byte payload. Nothing, logical,
// integer, decimal and date live in the payload. Texts, lists and callables
// live on the heap behind an intrusive reference count, so copying a Value is
// a pointer copy and an increment. Texts are immutable bytes (ASCII rules for
// letter case). Lists are shared by reference: every holder of a list sees
// every change, which is how the runtime's tables work. Positions in lists are
// 1-based in every API an application or a script sees. The reference count
// is not atomic: values belong to the main thread (the TCP accept thread
// hands plain bytes over a queue, never Values). Lists may hold themselves;
// such a cycle is never freed while the process runs, like the runtime's
// records, which live for the whole process anyway (builds with the leak
// checker free it at the end: free_list_cycles below). Freeing a list never
// recurses on its depth, and neither does showing one (text.hpp).
//
// Caches over the tables: each list carries the set of tables whose caches
// read keys from it, and a write into such a list moves the change stamps of
// those tables only (note_write below; the stamps are table_stamp.hpp's).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kvlib/core/assert.hpp"

namespace kv::core {

class Value;
struct ListObj;
struct TextObj;
struct CallableObj;

namespace detail {
struct HeapObj {
    std::uint32_t refs = 0;
};
}  // namespace detail

class Value {
  public:
    enum class Kind : std::uint8_t { Nil, Logical, Integer, Decimal, Text, Date, List, Callable };

    Value() noexcept : kind_(Kind::Nil) { u_.i = 0; }
    Value(const Value& o) noexcept : kind_(o.kind_), u_(o.u_) { retain(); }
    Value(Value&& o) noexcept : kind_(o.kind_), u_(o.u_) { o.kind_ = Kind::Nil; }
    Value& operator=(const Value& o) noexcept {
        if (this != &o) {
            o.retain();
            release();
            kind_ = o.kind_;
            u_ = o.u_;
        }
        return *this;
    }
    Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            release();
            kind_ = o.kind_;
            u_ = o.u_;
            o.kind_ = Kind::Nil;
        }
        return *this;
    }
    ~Value() { release(); }

    // Named constructors; there are no implicit conversions.
    static Value nil() { return Value(); }
    static Value logical(bool b);
    static Value integer(std::int64_t i);
    static Value decimal(double d);
    static Value text(std::string_view s);
    static Value text(std::string&& s);
    static Value text(const char* s) { return text(std::string_view(s)); }
    static Value date(std::int32_t days_since_1970);
    static Value list();
    static Value list(std::initializer_list<Value> items);
    static Value list(std::vector<Value>&& items);
    static Value from_callable(CallableObj* obj);  // takes a new object

    Kind kind() const { return kind_; }
    bool is_nil() const { return kind_ == Kind::Nil; }
    bool is_logical() const { return kind_ == Kind::Logical; }
    bool is_integer() const { return kind_ == Kind::Integer; }
    bool is_decimal() const { return kind_ == Kind::Decimal; }
    bool is_number() const { return kind_ == Kind::Integer || kind_ == Kind::Decimal; }
    bool is_text() const { return kind_ == Kind::Text; }
    bool is_date() const { return kind_ == Kind::Date; }
    bool is_list() const { return kind_ == Kind::List; }
    bool is_callable() const { return kind_ == Kind::Callable; }

    bool as_logical() const {
        KV_ASSERT(is_logical(), "not a logical");
        return u_.b;
    }
    std::int64_t as_integer() const {
        KV_ASSERT(is_integer(), "not an integer");
        return u_.i;
    }
    double as_decimal() const {
        KV_ASSERT(is_decimal(), "not a decimal");
        return u_.d;
    }
    // Either kind of number, as a double.
    double as_number() const {
        KV_ASSERT(is_number(), "not a number");
        return kind_ == Kind::Integer ? static_cast<double>(u_.i) : u_.d;
    }
    std::string_view as_text() const;
    std::int32_t as_date() const {
        KV_ASSERT(is_date(), "not a date");
        return u_.date;
    }
    ListObj& as_list() const;
    CallableObj& as_callable() const;

    // True only for the logical true: the test every flag and switch uses.
    bool is_true() const { return kind_ == Kind::Logical && u_.b; }
    // The number as a whole number when it is one (integer, or a decimal
    // with no fraction); false otherwise.
    bool whole_number(std::int64_t& out) const {
        if (kind_ == Kind::Integer) {
            out = u_.i;
            return true;
        }
        return decimal_whole_number(out);
    }
    // Identity of the heap object (texts, lists, callables); nullptr otherwise.
    const void* identity() const { return has_heap() ? u_.obj : nullptr; }

    template <class F>
    decltype(auto) visit(F&& f) const;

  private:
    bool has_heap() const {
        return kind_ == Kind::Text || kind_ == Kind::List || kind_ == Kind::Callable;
    }
    void retain() const {
        if (has_heap()) ++u_.obj->refs;
    }
    void release() noexcept {
        if (has_heap() && --u_.obj->refs == 0) destroy();
    }
    void destroy() noexcept;
    bool decimal_whole_number(std::int64_t& out) const;

    Kind kind_;
    union Payload {
        bool b;
        std::int64_t i;
        double d;
        std::int32_t date;
        detail::HeapObj* obj;
    } u_;
};

struct TextObj : detail::HeapObj {
    std::string s;
};

// A list. Positions are 1-based; at() and set() check them with KV_ASSERT,
// get() returns nullptr outside the list.
struct ListObj : detail::HeapObj {
    ListObj();
    std::size_t size() const { return items.size(); }
    bool empty() const { return items.empty(); }
    Value& at(std::size_t pos) {
        KV_ASSERT(pos >= 1 && pos <= items.size(), "list position outside the list");
        return items[pos - 1];
    }
    const Value& at(std::size_t pos) const {
        KV_ASSERT(pos >= 1 && pos <= items.size(), "list position outside the list");
        return items[pos - 1];
    }
    Value* get(std::size_t pos) {
        return pos >= 1 && pos <= items.size() ? &items[pos - 1] : nullptr;
    }
    const Value* get(std::size_t pos) const {
        return pos >= 1 && pos <= items.size() ? &items[pos - 1] : nullptr;
    }
    // An append moves no stamp: a cache over a table sees it by the length.
    void append(Value v) { items.push_back(std::move(v)); }
    // Removes the entry at pos, shifting later entries down by one; a
    // removal from a list a cache read keys from moves its stamps.
    void remove(std::size_t pos);

    std::vector<Value> items;
    // Set while show_value is inside this list, so that a list met again
    // inside itself is known at once (it fills padding, costing no space).
    mutable bool being_shown = false;
    // Unique for the life of the process: an index over a list keys on it,
    // since a freed list's address may be reused.
    std::uint64_t serial;
    // One bit per table (kvlib/core/table_stamp.hpp) whose caches read keys
    // from this list: the table's list itself, or a record in it.
    mutable std::uint64_t key_readers = 0;
};

namespace detail {
struct Closure;  // a script callable's parameters and body (kvlib/core/eval)
}

// Code stored as a value. A native callable wraps a C++ function; a script
// callable holds its parsed body. Either runs in a frame named "(b)" followed
// by the name of the routine that defined it, at the line of the defining
// statement (the error report names that frame).
struct CallableObj : detail::HeapObj {
    std::function<Value(std::span<const Value>)> native;
    std::shared_ptr<const detail::Closure> closure;
    std::string frame_name;
    int line = 0;
};

inline std::string_view Value::as_text() const {
    KV_ASSERT(is_text(), "not a text");
    return static_cast<TextObj*>(u_.obj)->s;
}
inline ListObj& Value::as_list() const {
    KV_ASSERT(is_list(), "not a list");
    return *static_cast<ListObj*>(u_.obj);
}
inline CallableObj& Value::as_callable() const {
    KV_ASSERT(is_callable(), "not a callable");
    return *static_cast<CallableObj*>(u_.obj);
}

template <class F>
decltype(auto) Value::visit(F&& f) const {
    switch (kind_) {
        case Kind::Nil: return f(nullptr);
        case Kind::Logical: return f(u_.b);
        case Kind::Integer: return f(u_.i);
        case Kind::Decimal: return f(u_.d);
        case Kind::Text: return f(as_text());
        case Kind::Date: return f(u_.date);
        case Kind::List: return f(as_list());
        case Kind::Callable: return f(as_callable());
    }
    return f(nullptr);
}

// The longest text (in bytes) and the longest list (in entries) that an
// operation builds from its input: beyond it the operation is a runtime
// error, not an exhaustion of memory. 64 MiB, unless a harness that runs
// text it does not trust lowers it (the fuzz target does, so that a bounded
// number of evaluation steps stays within a bounded memory).
constexpr std::size_t kMaxBuiltSize = std::size_t{1} << 26;  // 64 MiB
std::size_t max_built_size();
void set_max_built_size(std::size_t size);

// Frees the lists that only cycles of lists hold (a list appended to
// itself and then let go): garbage the reference counts cannot see. Builds
// with the leak checker keep the registry of lists this needs and run it at
// the end of the process, so that such garbage is no leak; elsewhere it does
// nothing, and a cycle lives as long as the process, like the tables.
void free_list_cycles();

// The name of a kind as error messages give it ("text", "list", ...).
std::string_view kind_name(Value::Kind k);
// The one-letter type of a value, as VALTYPE gives it: "U" nothing, "L"
// logical, "N" number, "C" text, "D" date, "A" list, "B" callable.
std::string_view type_letter(const Value& v);

namespace detail {
void move_stamps(std::uint64_t key_readers);
}
// Tells the caches that a list was written other than by an append of the
// runtime to a table: an element replaced, removed or inserted, or a record
// extended. A script's `v[i] := e`, APPEND and REMOVE call it, and so must
// C++ code that writes into a record a cache may key on (naming the table's
// own list instead tells the same for any of its records). It moves the
// stamps of the tables whose caches read keys from the list, and costs one
// test for any other list.
inline void note_write(const ListObj& list) {
    if (list.key_readers) detail::move_stamps(list.key_readers);
}

}  // namespace kv::core

namespace kv {
using core::Value;
}
