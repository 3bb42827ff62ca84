// Classes and objects: the class table KV_CLASSES and the object table
// KV_OBJECTS with their record layouts, making and deleting classes and
// objects, the with-object setting, and the splitting of definition texts
// (KV_HOOP1 to KV_HOOP3). A class names a subshell whose variables are its
// data members and a branch whose slots are its methods; every lookup sees
// only the active server's records. Member access by path is members.hpp.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/core/value.hpp"

namespace kv::objects {

using core::Value;

namespace class_field {
constexpr int Server = 1, Id = 2, Name = 3, Mother = 4, Data = 5, Methods = 6;
}
namespace object_field {
constexpr int Server = 1, Id = 2, Name = 3, ClassName = 4, ClassId = 5, Members = 6;
}
// A member value in an object's member list.
namespace member_field {
constexpr int Name = 1, Type = 2, Width = 3, Content = 4;
}
inline constexpr std::int64_t kMemberWidth = 50;
// The type of a member value that holds an object reference, and the first
// element of a reference {"OBJECT", id}.
inline constexpr std::string_view kObjectType = "OBJECT";
// The name of an object made without one: "OBJ_" followed by its id.
inline constexpr std::string_view kUnnamedPrefix = "OBJ_";

// KV_NCLASS: makes a class of the active server and its class object (an
// object of the class named like it); answers the class object's reference.
Value kv_nclass(const Value& name, const Value& mother, const Value& data, const Value& methods);
// KV_NOBJECT: makes an object (named OBJ_ + its id when the name is nil) of
// the first class whose name begins with the given one, runs its INIT (its
// CLASSINIT for a class object) and answers {"OBJECT", id}. A class name
// that matches no class prints "Error : class not found" and ends the
// program.
Value kv_nobject(const Value& name, const Value& class_name);
// KV_DELCLASS, KV_DELOBJECT: remove the active server's first record whose
// name begins with the given one (trimmed, case counts).
void kv_delclass(const Value& name);
void kv_delobject(const Value& name);
void kv_withobj(const Value& name);
void kv_ewithobject();

// KV_HOOP1: the pieces of a text between its separators (one piece more
// than there are separators); the separator is "." when nil.
Value kv_hoop1(const Value& text, const Value& separator);
// KV_HOOP2: the names of the variables of the subshell a data definition
// "atom:shell:subshell" names, in table order.
Value kv_hoop2(const Value& data_definition);
// KV_HOOP3: the names of the slots of the branch a methods definition
// "circuit\branch" names, in table order.
Value kv_hoop3(const Value& methods_definition);

// The pieces of a text between the separators.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// Whether a value is an object reference: a list of two values whose first
// is a text beginning with "OBJECT".
bool is_object_reference(const Value& v);

// The active server's first record in KV_CLASSES or KV_OBJECTS whose name
// (field 3) matches, as the object model compares names; 0 when none.
// Prefix lookups keep the case and trim; exact ones ignore case and trim.
enum class NameLookup { Prefix, Exact };
std::size_t find_class(std::string_view name, NameLookup how);
std::size_t find_object(std::string_view name, NameLookup how);

void register_object_routines();

}  // namespace kv::objects
