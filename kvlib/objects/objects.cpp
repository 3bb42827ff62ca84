// Classes and objects (see objects.hpp).
#include "kvlib/objects/objects.hpp"

#include <string>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/electron_index.hpp"
#include "kvlib/matter/layout.hpp"
#include "kvlib/matter/lookup.hpp"
#include "kvlib/objects/fatal.hpp"
#include "kvlib/objects/members.hpp"
#include "kvlib/objects/subcodes.hpp"

namespace kv::objects {

using core::ListObj;
namespace server_field = core::server_field;
using core::Table;

namespace {

// The two meanings of NameLookup. The prefix rule minds upper and lower case, the exact one does
// not, so neither finds everything that the other does.
constexpr core::NameRule kPrefixKeepingCase{core::Match::Prefix, false, true};
constexpr core::NameRule kSameNameNoCase{core::Match::Exact, true, true};

Value bad_argument(const char* operation, const char* what, const Value& got) {
    return core::raise_error(
        core::gencode::Argument, subcode::BadArgument, "Argument error",
        std::string(operation) + " expects " + what + ", not " + core::show_value(got), "KVLIB");
}

Value too_few_pieces(const char* operation, const char* what, std::string_view text,
                     const char* form) {
    return core::raise_error(core::gencode::Argument, subcode::TooFewPieces, "Argument error",
                             std::string(operation) + ": the " + what + " \"" + std::string(text) +
                                 "\" has too few pieces (" + form + ")",
                             "KVLIB");
}

// Classes and objects keep their names in the same field.
static_assert(class_field::Name == object_field::Name);

// One search serves both tables because their name fields coincide, as asserted above. It looks at
// the active server's records only and gives the 1-based position of the first match, or 0 when
// there is none.
std::size_t find_by_name(Table t, std::string_view name, NameLookup how) {
    return matter::find_named(core::table(t), class_field::Name, Value::text(name),
                              how == NameLookup::Prefix ? kPrefixKeepingCase : kSameNameNoCase,
                              matter::Take::First, core::active_server());
}

// Removes the active server's first record of a table whose name begins
// with the given one. The change stamp moves, so that no index answers from
// the old positions.
void delete_named(Table t, const char* operation, const Value& name) {
    if (!name.is_text()) {
        bad_argument(operation, "a name text", name);
        return;
    }
    const std::size_t pos = find_by_name(t, name.as_text(), NameLookup::Prefix);
    // Deleting a name that does not exist is no error and leaves the table as it is.
    if (pos == 0) return;
    // One record goes per call. With BOX1 stored ahead of BOX, deleting "BOX" removes BOX1, the
    // first name that begins with it.
    core::table(t).remove(pos);
}

Value list_of(const std::vector<std::string_view>& pieces) {
    std::vector<Value> out;
    out.reserve(pieces.size());
    for (std::string_view p : pieces) out.push_back(Value::text(p));
    return Value::list(std::move(out));
}

// The id field of a record, or nil.
Value id_of(const Value& record, int field) {
    // Nil stands for a missing field, so callers can store or test the result without handling a
    // pointer.
    const Value* id = core::record_field(record, field);
    return id ? *id : Value();
}

}  // namespace

// The pieces are views into the given text, which must outlive them. There is always one piece
// more than there are separators: "A..B" gives "A", an empty piece and "B", and a text without a
// separator comes back whole. Callers may thus use the first piece without a test.
std::vector<std::string_view> split_at(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == separator) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    pieces.push_back(text.substr(start));
    return pieces;
}

// Judges by shape alone: a list of two items whose first is a text beginning with the object type.
// It does not look up whether an object with that id still exists.
bool is_object_reference(const Value& v) {
    if (!v.is_list() || v.as_list().size() != 2) return false;
    const Value& first = v.as_list().at(1);
    return first.is_text() && first.as_text().starts_with(kObjectType);
}

std::size_t find_class(std::string_view name, NameLookup how) {
    return find_by_name(Table::Classes, name, how);
}

std::size_t find_object(std::string_view name, NameLookup how) {
    return find_by_name(Table::Objects, name, how);
}

Value kv_nclass(const Value& name, const Value& mother, const Value& data, const Value& methods) {
    if (!name.is_text()) return bad_argument("KV_NCLASS", "a class name text", name);
    if (!mother.is_nil() && !mother.is_text())
        return bad_argument("KV_NCLASS", "a mother class name text or NIL", mother);
    // Unlike the mother, the two definitions may not be NIL. A class without data or methods
    // passes a blank text, which the class chain skips.
    for (const Value* d : {&data, &methods})
        if (!d->is_text()) return bad_argument("KV_NCLASS", "definition texts", *d);
    const std::int64_t id = core::next_counter(server_field::Classes);
    // The record must be in the table before kv_nobject runs, because that call looks the class
    // up. The order of the items is the one that class_field describes. A NIL mother is turned
    // into a text, so this field has one type in all the records made here.
    core::table(Table::Classes)
        .append(Value::list({Value::integer(core::active_server()), Value::integer(id), name,
                             mother.is_nil() ? Value::text("") : mother, data, methods}));
    // Defining a class also creates an object of the same name. The initialiser call walks the
    // class chain, so a mother class has to be defined before its daughters. The answer is the
    // reference to that object.
    return kv_nobject(name, name);
}

Value kv_nobject(const Value& name, const Value& class_name) {
    if (!name.is_nil() && !name.is_text())
        return bad_argument("KV_NOBJECT", "an object name text or NIL", name);
    if (!class_name.is_text()) return bad_argument("KV_NOBJECT", "a class name text", class_name);
    // The id is taken first because an unnamed object gets its name from it.
    const std::int64_t id = core::next_counter(server_field::Objects);
    const std::size_t cls = find_class(class_name.as_text(), NameLookup::Prefix);
    // The class name may be shortened, since the first class that begins with it is taken. No
    // match ends the program, so the position below is never 0.
    if (cls == 0) detail::end_after_lookup({"Error : class not found"});
    const Value class_id = id_of(core::table(Table::Classes).at(cls), class_field::Id);
    // With id 7 and a NIL name, the object is called by the prefix followed by "7". Paths through
    // object references build the same name to reach it, so the two places must change together.
    const Value object_name =
        name.is_nil() ? Value::text(std::string(kUnnamedPrefix) + std::to_string(id)) : name;
    // Appended before the initialiser is called, because kv_oop2 finds the object in this table by
    // name. The class id is kept beside the class name, as later lookups go by the id. The member
    // list starts empty and grows with the writes of KV_OOP1.
    core::table(Table::Objects)
        .append(Value::list({Value::integer(core::active_server()), Value::integer(id), object_name,
                             class_name, class_id, Value::list()}));

    // An object that bears the name of its class, in any case, is the class object. So "BOX" of
    // the class BOX gets "BOX.CLASSINIT()", while "BOX1" of the same class gets "BOX1.INIT()".
    const bool class_object =
        core::names_match(object_name.as_text(), class_name.as_text(), kSameNameNoCase);
    const char* initialiser = class_object ? ".CLASSINIT()" : ".INIT()";
    // The initialiser's answer is dropped; a class that defines none simply does nothing here.
    kv_oop2(Value::text(std::string(object_name.as_text()) + initialiser));
    // This pair is the form that is_object_reference recognises, so the answer can be stored in a
    // member and followed by a path.
    return Value::list({Value::text(kObjectType), Value::integer(id)});
}

void kv_delclass(const Value& name) {
    delete_named(Table::Classes, "KV_DELCLASS", name);
}

void kv_delobject(const Value& name) {
    delete_named(Table::Objects, "KV_DELOBJECT", name);
}

void kv_withobj(const Value& name) {
    // The name is stored as given, even if no object matches it, and member paths that begin with
    // "." use this name rather than the id. The id is 0 when nothing was found.
    core::set_server(server_field::WithObjectName, name);
    std::size_t pos = name.is_text() ? find_object(name.as_text(), NameLookup::Prefix) : 0;
    core::set_server(
        server_field::WithObjectId,
        pos ? id_of(core::table(Table::Objects).at(pos), object_field::Id) : Value::integer(0));
}

// Resets both fields that kv_withobj sets; they are to be changed together, and 0 is the id that
// stands for no object.
void kv_ewithobject() {
    core::set_server(server_field::WithObjectName, Value::text(""));
    core::set_server(server_field::WithObjectId, Value::integer(0));
}

Value kv_hoop1(const Value& text, const Value& separator) {
    if (!text.is_text()) return bad_argument("KV_HOOP1", "a text to split", text);
    // A NIL separator means ".", so "A.B" gives a list of "A" and "B".
    if (separator.is_nil()) return list_of(split_at(text.as_text(), '.'));
    // Splitting works on a single character, so a longer or empty separator is refused before its
    // first character is read.
    if (!separator.is_text() || separator.as_text().size() != 1)
        return bad_argument("KV_HOOP1", "a separator of one character", separator);
    return list_of(split_at(text.as_text(), separator.as_text()[0]));
}

Value kv_hoop2(const Value& data_definition) {
    if (!data_definition.is_text())
        return bad_argument("KV_HOOP2", "a data definition text", data_definition);
    // Pieces after the third are ignored; fewer than three go to the hook, whose answer is
    // returned instead of a list.
    const auto pieces = split_at(data_definition.as_text(), ':');
    if (pieces.size() < 3)
        return too_few_pieces("KV_HOOP2", "data definition", data_definition.as_text(),
                              "atom:shell:subshell");
    constexpr matter::LocationRule kRule{matter::kPrefixNoCaseTrimmed, matter::kPrefixNoCaseTrimmed,
                                         matter::kPrefixNoCaseTrimmed, false};
    // Each of the three names may be shortened, in any case and with blanks around it.
    const matter::Location loc = matter::find_location(
        Value::text(pieces[0]), Value::text(pieces[1]), Value::text(pieces[2]), kRule);
    Value names = Value::list();
    const auto path = matter::location_path(loc);
    // A location that does not exist gives an empty list and no error, so a class with such a
    // definition has no data names.
    if (!path) return names;
    const std::int64_t as = core::active_server();
    const ListObj& vars = core::table(Table::Vars);
    // The lookup by path gives positions in the table of variables. Owner and kind are tested on
    // each record, so that only variables of the active server become data names.
    for (std::uint32_t pos : matter::electrons_with_path(*path)) {
        const Value& rec = vars.at(pos);
        if (!core::owned_by(rec, as) ||
            !core::electron_has_kind(rec, core::electron_kind::Variable))
            continue;
        if (const Value* n = core::record_field(rec, core::electron_field::Name))
            names.as_list().append(*n);
    }
    return names;
}

Value kv_hoop3(const Value& methods_definition) {
    if (!methods_definition.is_text())
        return bad_argument("KV_HOOP3", "a methods definition text", methods_definition);
    // The separator is one backslash: "SHAPES\DRAW" names the circuit SHAPES and its branch DRAW.
    const auto pieces = split_at(methods_definition.as_text(), '\\');
    if (pieces.size() < 2)
        return too_few_pieces("KV_HOOP3", "methods definition", methods_definition.as_text(),
                              "circuit\\branch");
    Value names = Value::list();
    const std::int64_t as = core::active_server();
    const ListObj& circuits = core::table(Table::Circuits);
    const std::size_t c =
        matter::find_named(circuits, core::circuit_field::Name, Value::text(pieces[0]),
                           matter::kPrefixNoCase, matter::Take::First, as);
    // A circuit or a branch that is not found gives an empty list, as in kv_hoop2, and not an
    // error.
    if (c == 0) return names;
    const Value circuit = id_of(circuits.at(c), core::circuit_field::Id);
    Value branch;
    const Value wanted_branch = Value::text(pieces[1]);
    // The branch must belong to the circuit found above, since a branch of the same name may exist
    // in another one. The first match in table order is taken.
    for (const Value& rec : core::table(Table::Branches).items)
        if (core::owned_by(rec, as) &&
            matter::same_id(core::record_field(rec, core::branch_field::Circuit), circuit) &&
            matter::name_matches(core::record_field(rec, core::branch_field::Name), wanted_branch,
                                 matter::kPrefixNoCase)) {
            branch = id_of(rec, core::branch_field::Id);
            break;
        }
    // Nil covers both no matching branch and a branch without an id. Going on with it would
    // compare nil with the branch fields below.
    if (branch.is_nil()) return names;
    // The names keep the order of the table, and the class chain keeps it in turn, so of two equal
    // method names in one branch a plain call takes the earlier.
    for (const Value& rec : core::table(Table::Res).items)
        if (core::owned_by(rec, as) &&
            matter::same_id(core::record_field(rec, core::res_field::Circuit), circuit) &&
            matter::same_id(core::record_field(rec, core::res_field::Branch), branch))
            if (const Value* n = core::record_field(rec, core::res_field::Name))
                names.as_list().append(*n);
    return names;
}

void register_object_routines() {
    core::register_query("KV_NCLASS", kv_nclass);
    core::register_query("KV_NOBJECT", kv_nobject);
    core::register_command("KV_DELCLASS", kv_delclass);
    core::register_command("KV_DELOBJECT", kv_delobject);
    core::register_command("KV_WITHOBJ", kv_withobj);
    core::register_command("KV_EWITHOBJECT", kv_ewithobject);
    core::register_query("KV_HOOP1", kv_hoop1);
    core::register_query("KV_HOOP2", kv_hoop2);
    core::register_query("KV_HOOP3", kv_hoop3);
    // Member access is registered from here as well, so this one call makes the routines of
    // classes, objects and members available.
    register_member_routines();
}

}  // namespace kv::objects
