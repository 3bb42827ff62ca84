// Construction, destruction and small helpers of the dynamic value.
#include "kvlib/core/value.hpp"

#include <cmath>

namespace kv::core {

namespace {
std::uint64_t g_next_list_serial = 1;
}  // namespace

ListObj::ListObj() : serial(g_next_list_serial++) {}

void ListObj::remove(std::size_t pos) {
    KV_ASSERT(pos >= 1 && pos <= items.size(), "removal outside the list");
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(pos - 1));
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

bool Value::whole_number(std::int64_t& out) const {
    if (kind_ == Kind::Integer) {
        out = u_.i;
        return true;
    }
    if (kind_ == Kind::Decimal && std::isfinite(u_.d) && std::trunc(u_.d) == u_.d &&
        std::fabs(u_.d) < 9.2e18) {
        out = static_cast<std::int64_t>(u_.d);
        return true;
    }
    return false;
}

void Value::destroy() noexcept {
    switch (kind_) {
        case Kind::Text: delete static_cast<TextObj*>(u_.obj); break;
        case Kind::List: delete static_cast<ListObj*>(u_.obj); break;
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
