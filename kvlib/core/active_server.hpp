// The active server: the server every operation defines and looks up
// records for. Its one truth is the variable KV_AS in the store, which
// scripts read and write by name; C++ code reaches it only through this
// header: active_server() to read it, ServerSwitch to act for another
// server, set_active_server() to change it for good (KV_NEWSERVER).
//
// Acting for another server. Code that must act for a server other than
// the active one (the idle list, copying an electron into its owner's
// numbering, a system's handlers, the gateway serving its clients) opens a
// ServerSwitch: it makes that server active and, when the scope ends by any
// road (a return, an early return after an error the hook passed over, an
// exception a test's hook throws), puts back exactly what KV_AS held before,
// even a value a script stored there that names no server. Never save, set
// and restore KV_AS by hand.
//
//     {
//         core::ServerSwitch as_owner(owner);   // KV_AS := owner
//         id = core::next_counter(server_field::Electrons);
//     }                                         // KV_AS as it was
//
// Anything that runs code (KV_CALLR, an evaluation, a routine) may leave
// another server active: resistances that switch restore it, but a script
// may assign KV_AS for good. A caller that carries the server across calls
// (the firing loop does, in the record of its run) reads it again after
// every such call, and only then.
#pragma once

#include <cstdint>

#include "kvlib/core/value.hpp"

namespace kv::core {

// KV_AS as a position in KV_SERVERS: its whole number, or 0 when it holds
// none. Before KV_ON the error goes to the hook and the answer is 0.
std::int64_t active_server();

// Makes a server the active one until something else changes it.
void set_active_server(std::int64_t server);

// The record of the server at a position of KV_SERVERS, or nullptr when
// there is none there (nothing is reported: a caller that needs one reports).
ListObj* server_record(std::int64_t server);
// The active server's record; nullptr after reporting when there is none.
ListObj* active_server_record();
// A field of the active server's record, checked: server(server_field::Shutdown).
Value server(int field);
void set_server(int field, Value v);
// Adds 1 to a counter field of the active server and returns the new value.
// A counter with no next whole number (at the largest one, or past them) is
// a runtime error and stays as it is.
std::int64_t next_counter(int field);

// Acts for another server within a scope (see the top of this file).
class ServerSwitch {
  public:
    // Remembers KV_AS without changing it; to() switches later.
    ServerSwitch();
    // Remembers KV_AS and makes `server` active; a Value (a record's
    // server field) is stored as it is.
    explicit ServerSwitch(std::int64_t server);
    explicit ServerSwitch(const Value& server);
    // Puts back what KV_AS held when the switch was made.
    ~ServerSwitch();
    ServerSwitch(const ServerSwitch&) = delete;
    ServerSwitch& operator=(const ServerSwitch&) = delete;

    // Makes another server active within the same scope; what is put back
    // stays what KV_AS held before the first switch. The value is stored
    // as it is (a record's server field, whatever it holds).
    void to(const Value& server);

  private:
    Value before_;
};

}  // namespace kv::core
