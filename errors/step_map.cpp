// The step map (see step_map.hpp).
#include "errors/step_map.hpp"

#include "errors/subcodes.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/store.hpp"
#include "kvlib/core/text.hpp"

namespace kv::errors {

using namespace kv::core;

namespace {

constexpr const char* kCrLf = "\r\n";
// Addresses and call texts compare trimmed and without regard to case.
constexpr NameRule kSameName{Match::Exact, true, true};

// A table as it stands, or nullptr when there is none to read: no KV_ON yet,
// or an application stored something else under its name.
const ListObj* readable_table(Table t) {
    const Cell* c = table_cell(t);
    if (!c || !c->declared || !c->global.is_list()) return nullptr;
    // The pointer leads into the live table, not to a copy, so it holds only as long as that table
    // is left unchanged.
    return &c->global.as_list();
}

// Null stands both for a field that is not there and for one of another kind, so a caller makes
// one test before reading the text.
const Value* text_field(const Value& rec, int field) {
    const Value* v = record_field(rec, field);
    return v && v->is_text() ? v : nullptr;
}

const Value* number_field(const Value& rec, int field) {
    const Value* v = record_field(rec, field);
    return v && v->is_number() ? v : nullptr;
}

bool same_address(const Value& rec, int field, std::string_view address) {
    const Value* a = text_field(rec, field);
    return a && names_match(a->as_text(), address, kSameName);
}

// Nothing is checked at registration: a value of the wrong kind is stored as given, and kv_esmap
// skips it when reading.
void append_record(Table t, std::initializer_list<Value> fields) {
    table(t).append(Value::list(fields));
}

}  // namespace

void kv_esares(const Value& address, const Value& line_base) {
    append_record(Table::EsRes, {address, line_base});
}

void kv_esagoal(const Value& address, const Value& goal) {
    append_record(Table::EsGoal, {address, goal});
}

void kv_esastep(const Value& address, const Value& step, const Value& first, const Value& last) {
    append_record(Table::EsStep, {address, step, first, last});
}

// Finds the resistance for the routine, then uses its address as the key into the goal, line base
// and step tables. In each table the earliest usable record wins. The line must be a number, which
// the KV_ESMAP routine checks before calling.
std::string kv_esmap(std::string_view routine, const Value& line) {
    // The routine comes without parentheses: "TICKER" becomes "TICKER()", the form a call text
    // has.
    const std::string name = std::string(routine) + "()";

    // The resistance that stands for the routine.
    const ListObj* resistances = readable_table(Table::Resistances);
    if (!resistances || resistances->empty()) return {};
    // Starting from the last record makes it the fallback when the loop finds no match; back()
    // needs the emptiness test above.
    const Value* taken = &resistances->items.back();
    for (const Value& rec : resistances->items) {
        const Value* call = text_field(rec, resistance_field::CallText);
        if (call && names_match(call->as_text(), name, kSameName)) {
            taken = &rec;
            break;
        }
    }
    const Value* address_value = text_field(*taken, resistance_field::Address);
    if (!address_value) return {};
    const std::string address(address_value->as_text());

    std::string result;
    bool goal_found = false;
    if (const ListObj* goals = readable_table(Table::EsGoal)) {
        for (const Value& rec : goals->items) {
            const Value* goal = text_field(rec, esgoal_field::Goal);
            if (!goal || !same_address(rec, esgoal_field::Address, address)) continue;
            result += " Goal: " + std::string(goal->as_text()) + kCrLf;
            goal_found = true;
            break;
        }
    }

    // The assignment inside the condition leaves base null when the address matches but the line
    // base is no number, so the search goes on to later records.
    const ListObj* bases = readable_table(Table::EsRes);
    const Value* base = nullptr;
    if (bases)
        for (const Value& rec : bases->items)
            if (same_address(rec, esres_field::Address, address) &&
                (base = number_field(rec, esres_field::LineBase)))
                break;
    if (!base) return {};  // no step can be found without a line base

    bool step_found = false;
    const double offset = line.as_number() - base->as_number();
    const ListObj* steps = readable_table(Table::EsStep);
    // Without a goal the steps are not searched, so the frame yields an empty text even if a step
    // would match.
    if (goal_found && steps) {
        for (const Value& rec : steps->items) {
            const Value* step = text_field(rec, esstep_field::Step);
            const Value* first = number_field(rec, esstep_field::First);
            const Value* last = number_field(rec, esstep_field::Last);
            if (!step || !first || !last || !same_address(rec, esstep_field::Address, address))
                continue;
            // Both ends belong to the step. With steps 1 to 5 and 5 to 9, offset 5 reports
            // whichever was registered first.
            if (first->as_number() <= offset && offset <= last->as_number()) {
                result += " Step: " + std::string(step->as_text()) + kCrLf;
                step_found = true;
                break;
            }
        }
    }
    // A frame whose line falls into no step says nothing at all.
    if (!step_found) return {};

    result += " Resistance: " + address + kCrLf;
    result += " ( " + name + " , " + number_digits(line) + " ) " + kCrLf;
    // The leading CR LF makes the empty first line. result begins with " Goal: ", hence the two
    // blanks after "Called From:".
    return std::string(kCrLf) + " Called From: " + result;
}

std::string kv_esmap(std::string_view routine, int line) {
    return kv_esmap(routine, Value::integer(line));
}

void register_step_map_routines() {
    register_command("KV_ESARES", kv_esares);
    register_command("KV_ESAGOAL", kv_esagoal);
    register_command("KV_ESASTEP", kv_esastep);
    register_routine("KV_ESMAP", [](Args a) {
        const Value& name = arg(a, 0);
        const Value& line = arg(a, 1);
        // The kinds are tested here and not in kv_esmap, which must stay free of errors for the
        // error handler.
        if (!name.is_text() || !line.is_number())
            return raise_error(gencode::Argument, subcode::StepMapArgument, "Argument error",
                               "KV_ESMAP expects a routine name (text) and a line number, not " +
                                   show_value(name) + " and " + show_value(line),
                               "KVLIB");
        return Value::text(kv_esmap(name.as_text(), line));
    });
}

}  // namespace kv::errors
