// The subcodes of the objects' errors, in one table (subsystem KVLIB, the
// 9000s: 9001 on for classes and objects, 9011 on for member access): every
// error of kvlib/objects takes its number here.
#pragma once

namespace kv::objects::subcode {

inline constexpr const char* kSubsystem = "KVLIB";

inline constexpr int BadArgument = 9001;   // an operation's argument of the wrong kind
inline constexpr int TooFewPieces = 9002;  // a name text with too few pieces for its form
inline constexpr int NotText = 9011;       // a member path that is no text
inline constexpr int NoDot = 9012;         // a member path with no "." after the object
inline constexpr int NoMother = 9013;      // a super call in a class with no mother class
inline constexpr int NotReference = 9014;  // a path through a member that holds no object
inline constexpr int ClassGone = 9015;     // an object of a class that no longer exists
inline constexpr int MotherLoop = 9016;    // mother classes that come back to a class
inline constexpr int NoMemberList = 9017;  // an object that holds no member list

}  // namespace kv::objects::subcode
