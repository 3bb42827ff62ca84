// Member access by path: KV_OOP2 reads a data member or calls a method,
// KV_OOP1 writes a data member, KV_CASMETHOD tells a method that it runs as
// one. A path "OBJ.MEMBER" names an object and then members; it may pass
// through data members holding object references, begin with THIS, THISOBJ
// or MYSUPER (the object whose method was called last), or begin with "."
// (the with-object). Members are looked up along the class chain: the
// object's class, its mother class, that one's mother, and so on.
//
// A lookup that finds no object, mother class, method or attribute prints
// its message on the console and ends the program. Malformed paths, a super
// call without a mother class, a path through a value that is no object
// reference, an object whose class is gone and a chain of mother classes
// that comes back to itself go to the error hook; the operation then
// answers the hook's value.
#pragma once

#include "kvlib/core/value.hpp"

namespace kv::objects {

using core::Value;

Value kv_oop2(const Value& path);
void kv_oop1(const Value& path, const Value& value);
bool kv_casmethod();

void register_member_routines();

}  // namespace kv::objects
