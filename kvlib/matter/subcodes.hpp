// The subcodes of the matter model's errors, in one table (subsystem KVLIB,
// the 4000s): every error of kvlib/matter takes its number here.
#pragma once

namespace kv::matter::subcode {

inline constexpr const char* kSubsystem = "KVLIB";

inline constexpr int SlotNotList = 4001;  // a cursor's KV_SYSMEM slot that holds no list
inline constexpr int NotAList = 4002;     // an event list or domain that is no list
inline constexpr int BadMark = 4003;      // KV_ADDMARK with a mark of the wrong kind
inline constexpr int NoOwner = 4004;      // an electron whose server does not exist

}  // namespace kv::matter::subcode
