// Member access by path (see members.hpp).
#include "kvlib/objects/members.hpp"

#include <optional>
#include <string>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/core/resistances.hpp"
#include "kvlib/core/routines.hpp"
#include "kvlib/core/servers.hpp"
#include "kvlib/core/state.hpp"
#include "kvlib/core/text.hpp"
#include "kvlib/matter/lookup.hpp"
#include "kvlib/objects/fatal.hpp"
#include "kvlib/objects/objects.hpp"
#include "kvlib/objects/subcodes.hpp"

namespace kv::objects {

using core::ListObj;
namespace server_field = core::server_field;
using core::Table;

namespace {

constexpr core::NameRule kSameName{core::Match::Exact, true, true};
constexpr core::NameRule kBeginsWith{core::Match::Prefix, true, true};

// Raises the error and hands back what raise_error returns, so that a caller can pass it on as the
// routine's answer. A missing object, mother class or attribute takes the other way,
// end_after_lookup, which never returns.
Value runtime_error(int subcode, std::string what) {
    return core::raise_error(core::gencode::Argument, subcode, "Argument error", std::move(what),
                             "KVLIB");
}

// Running method names are kept in this form, which lets running_on compare them with plain
// equality.
std::string folded(std::string_view s) {
    return core::upper_ascii(core::trim_blanks(s));
}

// A missing field and a field that is no text both come out blank, so a class without a mother
// needs no case of its own. The view points into the value, which must outlive it.
std::string_view text_or_empty(const Value* v) {
    return v && v->is_text() ? v->as_text() : std::string_view();
}

bool blank(std::string_view s) {
    return core::trim_blanks(s).empty();
}

bool same_name(const Value* stored, std::string_view wanted) {
    return stored && stored->is_text() && core::names_match(stored->as_text(), wanted, kSameName);
}

// A field of a record in its SHOW form, for messages.
std::string shown_field(const Value& record, int field) {
    const Value* v = core::record_field(record, field);
    return v ? core::show_value(*v) : std::string("(none)");
}

std::string object_label(const Value& object) {
    return "the object " + shown_field(object, object_field::Name);
}

// The class chain of an object: the data names and method names of its
// class and of every mother class, level by level, with the position in the
// method list where each level's methods end.
struct Chain {
    struct Level {
        Value methods;        // the methods definition
        std::size_t end = 0;  // one past this level's last method name
    };
    std::vector<Level> levels;
    std::vector<Value> data_names;
    std::vector<Value> method_names;
    std::vector<const void*> classes;  // the class records taken, for loops

    // Expects a record that is_class_record has accepted, since the methods field is read without
    // a null test. The level is pushed even when the class defines no methods, so levels.size()
    // counts classes and call_method can tell from it whether there is a mother.
    void add(const Value& cls) {
        const std::string_view data = text_or_empty(core::record_field(cls, class_field::Data));
        const Value methods = *core::record_field(cls, class_field::Methods);
        if (!blank(data)) append(data_names, kv_hoop2(Value::text(data)));
        if (!blank(text_or_empty(&methods))) append(method_names, kv_hoop3(methods));
        levels.push_back(Level{methods, method_names.size()});
        classes.push_back(cls.identity());
    }
    bool holds(const Value& cls) const {
        for (const void* c : classes)
            if (c == cls.identity()) return true;
        return false;
    }
    // The 0-based level of a position in the method list.
    std::size_t level_of(std::size_t index) const {
        // Example: a class with 2 methods and a mother with 3 give the ends 2 and 5, so positions
        // 0 and 1 are level 0, and 2 to 4 are level 1. A level without methods repeats the end
        // before it and is stepped over.
        std::size_t level = 0;
        while (level + 1 < levels.size() && levels[level].end <= index) ++level;
        return level;
    }
    // The data name that a part names (the last equal one), or nullptr.
    const Value* data_name(std::string_view part) const {
        const Value* found = nullptr;
        for (const Value& d : data_names)
            if (same_name(&d, part)) found = &d;
        return found;
    }

  private:
    static void append(std::vector<Value>& to, const Value& names) {
        if (!names.is_list()) return;  // a definition with too few pieces, reported
        for (const Value& n : names.as_list().items)
            if (n.is_text()) to.push_back(n);
    }
};

bool is_class_record(const Value& rec) {
    return core::owned_by(rec, core::active_server()) &&
           core::record_field(rec, class_field::Methods);
}

// Builds the chain of an object; none after the hook was told why.
std::optional<Chain> class_chain(const Value& object, Value& hook_result) {
    // The object's own class is found by id, the first match in the table; from there on each
    // mother is found by name. On an error hook_result carries the answer and no chain is
    // returned.
    const ListObj& classes = core::table(Table::Classes);
    const Value* class_id = core::record_field(object, object_field::ClassId);
    const Value* first = nullptr;
    for (const Value& rec : classes.items)
        if (class_id && is_class_record(rec) &&
            matter::same_id(core::record_field(rec, class_field::Id), *class_id)) {
            first = &rec;
            break;
        }
    if (!first) {
        hook_result = runtime_error(subcode::ClassGone, object_label(object) + " is of the class " +
                                                            core::show_value(*core::record_field(
                                                                object, object_field::ClassName)) +
                                                            ", which no longer exists");
        return std::nullopt;
    }
    Chain chain;
    chain.add(*first);
    std::string mother(text_or_empty(core::record_field(*first, class_field::Mother)));
    // Example: for a class A with mother B, whose mother is C, and a table in the order C, B, A,
    // the first scan takes B and a second one takes C. In the order A, B, C a single scan takes
    // both.
    while (!blank(mother)) {
        bool added = false;
        // One scan may take several levels: a mother found later in the
        // table than its daughter is taken in the same scan.
        for (std::size_t pos = 1; pos <= core::table(Table::Classes).size() && !blank(mother);
             ++pos) {
            const Value rec = core::table(Table::Classes).at(pos);
            if (!is_class_record(rec) ||
                !same_name(core::record_field(rec, class_field::Name), mother))
                continue;
            // Stops a circle such as A with mother B and B with mother A, which would otherwise
            // never reach a blank mother.
            if (chain.holds(rec)) {
                hook_result = runtime_error(subcode::MotherLoop,
                                            "the mother classes of " + object_label(object) +
                                                " come back to the class \"" + mother + "\"");
                return std::nullopt;
            }
            chain.add(rec);
            mother = text_or_empty(core::record_field(rec, class_field::Mother));
            added = true;
        }
        // Another scan for the same name would find no more than this one, so the program ends
        // here; this also keeps the outer loop from running forever.
        if (!added)
            detail::end_after_lookup(
                {" Error Mother Class not found ! ", " Mother Class Name :- " + mother});
    }
    return chain;
}

// The pointer leads to the object's own list, so kv_oop1 changes the object through it. Null means
// that the error was raised and hook_result holds the answer.
ListObj* member_list(const Value& object, Value& hook_result) {
    const Value* members = core::record_field(object, object_field::Members);
    if (members && members->is_list()) return &members->as_list();
    hook_result =
        runtime_error(subcode::NoMemberList, object_label(object) + " holds no member list");
    return nullptr;
}

// The methods running through KV_OOP2, innermost last: which method runs
// on which object, and at which level of its chain. A super call inside one
// goes on from that level.
struct RunningMethod {
    Value object;  // the object record (held, so that its identity stays its own)
    std::string method;
    std::size_t level;
};
std::vector<RunningMethod>& running() {
    static std::vector<RunningMethod> r;
    return r;
}

// Keeps the stack of running methods in step with the calls: the destructor pops the entry even
// when the call leaves by an exception. Copying is ruled out because a copy would pop a second
// entry.
class Running {
  public:
    Running(const Value& object, std::string method, std::size_t level) {
        running().push_back(RunningMethod{object, std::move(method), level});
    }
    ~Running() { running().pop_back(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};

// Searches from the innermost call outward and compares objects by identity, so the same method
// running on another object does not count. The pointer is good only until the stack next changes.
const RunningMethod* running_on(const Value& object, std::string_view method) {
    for (auto it = running().rbegin(); it != running().rend(); ++it)
        if (it->object.identity() == object.identity() && it->method == method) return &*it;
    return nullptr;
}

enum class Access { Read, Write };

// Where a path leads: the object reached and its chain, and the last part.
struct Target {
    std::string object_name;
    Value object;
    Chain chain;
    std::string last;
    bool super = false;
};

// Resolved leaves the last part in the target for the caller to use. Answered means a data member
// was read and its value is in answer. Failed means an error was raised and answer holds its
// result.
enum class Outcome { Resolved, Answered, Failed };

std::string this_object_name() {
    return core::trace_text(core::server(server_field::MethodObject));
}

// THIS, THISOBJ and MYSUPER at the head of a path stand for the object
// whose method was called last.
void replace_head(Target& t, Access access) {
    const std::string head = folded(t.object_name);
    if (access == Access::Write) {
        if (head.starts_with("THIS")) t.object_name = this_object_name();
        return;
    }
    if (head == "THIS" || head == "THISOBJ") {
        t.object_name = this_object_name();
    } else if (head == "MYSUPER") {
        t.object_name = this_object_name();
        t.super = true;
    }
}

// Follows a path up to its last part. A read of a data member that holds a
// value is answered on the way.
Outcome resolve(const char* operation, const Value& path_value, Access access, Target& t,
                Value& answer) {
    if (!path_value.is_text()) {
        answer = runtime_error(subcode::NotText, std::string(operation) +
                                                     " expects a member path text, not " +
                                                     core::show_value(path_value));
        return Outcome::Failed;
    }
    std::string path(path_value.as_text());
    const Value with = core::server(server_field::WithObjectName);
    // A path starting with a dot is completed by the object name set on the server: with CUST set,
    // ".NAME" becomes "CUST.NAME". This has to come before the split, which takes the first part
    // as the object.
    if (with.is_text() && !blank(with.as_text()) && path.starts_with('.'))
        path = std::string(core::trim_blanks(with.as_text())) + path;
    if (path.find('.') == std::string::npos) {
        answer =
            runtime_error(subcode::NoDot, std::string(operation) + ": the member path \"" + path +
                                              "\" has no \".\" between an object and a member");
        return Outcome::Failed;
    }
    const auto parts = split_at(path, '.');
    t.object_name = std::string(parts[0]);
    // Example: reading ORDER.CUSTOMER.NAME finds the object ORDER, takes its member CUSTOMER,
    // follows the reference in it to a second object, and there answers with the content of NAME.
    // The object and its chain are renewed in each round.
    for (std::size_t k = 1; k < parts.size(); ++k) {
        if (k == 1) replace_head(t, access);
        const std::size_t pos = find_object(t.object_name, NameLookup::Exact);
        if (pos == 0) detail::end_after_lookup({" ERROR : OBJECT NOT FOUND "});
        t.object = core::table(Table::Objects).at(pos);
        auto chain = class_chain(t.object, answer);
        if (!chain) return Outcome::Failed;
        t.chain = std::move(*chain);
        const Value* data = t.chain.data_name(parts[k]);
        // For the last part this leaves a method name, or an attribute that is not declared, to
        // the caller.
        if (!data) continue;
        ListObj* members = member_list(t.object, answer);
        if (!members) return Outcome::Failed;
        const bool last = k + 1 == parts.size();
        for (const Value& member : members->items) {
            if (!same_name(core::record_field(member, member_field::Name), data->as_text()))
                continue;
            const Value* content = core::record_field(member, member_field::Content);
            if (last) {
                // A write stops here because kv_oop1 does the storing. A read of a member without
                // content leaves the loop as well, and kv_oop2 then tries the part as a method
                // name.
                if (access == Access::Write || !content) break;
                answer = *content;
                return Outcome::Answered;
            }
            if (!content || !is_object_reference(*content)) {
                answer = runtime_error(
                    subcode::NotReference,
                    std::string(operation) + ": the member path \"" + path +
                        "\" goes through the member " + std::string(parts[k]) + " of " +
                        object_label(t.object) + ", whose value " +
                        (content ? core::show_value(*content) : std::string("(none)")) +
                        " is not an object reference");
                return Outcome::Failed;
            }
            // The reference carries an id, not a name, so the name to look up in the next round is
            // put together from the prefix and the id. Blanks are taken out of the id's text
            // because that lookup is exact.
            std::string id = core::trace_text(content->as_list().at(2));
            std::erase(id, ' ');
            t.object_name = std::string(kUnnamedPrefix) + id;
        }
    }
    t.last = std::string(parts.back());
    return Outcome::Resolved;
}

// The position in the chain's method list of the method a call takes, or
// none. A super call goes on past the level of the same method running on
// the same object, or, when none runs, past the first definition.
std::optional<std::size_t> method_taken(const Target& t, const std::string& wanted) {
    // Example: a class defines PRINT and SAVE, its mother PRINT and her mother PRINT, which gives
    // positions 0 to 3. A super call to PRINT with none running takes position 2; made while the
    // PRINT of level 1 runs it takes 3; from level 2 it finds none.
    const auto& names = t.chain.method_names;
    const RunningMethod* from = t.super ? running_on(t.object, wanted) : nullptr;
    bool skipped = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!same_name(&names[i], wanted)) continue;
        if (from) {
            if (t.chain.level_of(i) > from->level) return i;
        } else if (t.super && !skipped) {
            skipped = true;
        } else {
            return i;
        }
    }
    return std::nullopt;
}

Value call_method(const Target& t) {
    const std::string& text = t.last;
    const std::size_t paren = text.rfind('(');
    const std::string_view name = paren == std::string::npos
                                      ? std::string_view(text)
                                      : std::string_view(text).substr(0, paren);
    if (t.super && t.chain.levels.size() < 2)
        return runtime_error(subcode::NoMother,
                             "KV_OOP2: MYSUPER." + text + " is a super call, but the class of " +
                                 object_label(t.object) + " has no mother class");
    const std::string wanted = folded(name);
    const auto taken = method_taken(t, wanted);
    if (!taken) {
        const std::string upper = core::upper_ascii(name);
        // Methods whose names begin with INIT or CLASSINIT may be missing: the call then gives an
        // empty value, so a class need not define them. Other missing methods end the program.
        if (upper.starts_with("INIT") || upper.starts_with("CLASSINIT")) return Value();
        detail::end_after_lookup({"Error : Method " + text + " Not Found"});
    }
    const std::size_t level = t.chain.level_of(*taken);
    // Uses the methods definition of the level where the method was found, so an inherited method
    // runs from its mother class's definition. The text goes in whole, with its arguments.
    const std::string address =
        "CIRCUITS\\" + core::trace_text(t.chain.levels[level].methods) + "\\" + text;
    // Both are set before the call so that THIS and KV_CASMETHOD answer for this object inside the
    // method.
    core::set_server(server_field::InMethodCall, Value::logical(true));
    core::set_server(server_field::MethodObject, Value::text(t.object_name));
    Value result;
    {
        Running now(t.object, wanted, level);
        result = core::kv_callr(address);
    }
    // Calls made inside the method store their own object here, so the name is put back to this
    // object once the method returns.
    core::set_server(server_field::MethodObject, Value::text(t.object_name));
    core::set_server(server_field::InMethodCall, Value::logical(false));
    return result;
}

}  // namespace

Value kv_oop2(const Value& path) {
    Target t;
    Value answer;
    // Answered and Failed are treated alike, since either way answer holds what the caller gets.
    if (resolve("KV_OOP2", path, Access::Read, t, answer) != Outcome::Resolved) return answer;
    return call_method(t);
}

void kv_oop1(const Value& path, const Value& value) {
    Target t;
    Value ignored;
    if (resolve("KV_OOP1", path, Access::Write, t, ignored) != Outcome::Resolved) return;
    bool declared = false;
    // The data names of the class and of its mothers all count. The check comes before any change,
    // so an undeclared attribute ends the program with the member list untouched.
    for (const Value& d : t.chain.data_names)
        if (core::names_match(t.last, d.as_text(), kBeginsWith)) declared = true;
    if (!declared) detail::end_after_lookup({"Error : Attribute " + t.last + " Not Found"});
    ListObj* members = member_list(t.object, ignored);
    if (!members) return;
    const Value type =
        Value::text(is_object_reference(value) ? kObjectType : core::type_letter(value));
    for (Value& member : members->items) {
        const Value* name = core::record_field(member, member_field::Name);
        if (!name || !name->is_text() || !core::names_match(name->as_text(), t.last, kBeginsWith))
            continue;
        // A record too short to hold a content is passed over and the search goes on. Type and
        // content are replaced together, so a member may change its type with a write.
        if (ListObj& m = member.as_list(); m.size() >= member_field::Content) {
            m.at(member_field::Type) = type;
            m.at(member_field::Width) = Value::integer(kMemberWidth);
            m.at(member_field::Content) = value;
            return;
        }
    }
    // Reached when the attribute is declared but the object holds no usable record for it yet; the
    // member is created under the name as written in the path.
    members->append(Value::list({Value::text(t.last), type, Value::integer(kMemberWidth), value}));
}

bool kv_casmethod() {
    return core::server(server_field::InMethodCall).is_true();
}

void register_member_routines() {
    core::register_query("KV_OOP2", kv_oop2);
    core::register_command("KV_OOP1", kv_oop1);
    core::register_query("KV_CASMETHOD", [] { return Value::logical(kv_casmethod()); });
}

}  // namespace kv::objects
