// The medium of every communication operation, chosen by the sharing level
// (KV_SYSMEM slot 28). Each operation switches on it once; the level-3
// gateway and the TCP layer are reached from their marked branches through
// the routine registry, so that they plug in without touching this code.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "kvlib/core/routines.hpp"
#include "kvlib/core/value.hpp"

namespace kv::comm {

using core::Value;

// Level 1 (and every level but 2 and 4): direct delivery inside the process.
// Level 2: the exchange table; level 3 is stored as 2 with the layer-3 mode
// flag on, and its gateway diversion is part of the Table branch.
// Level 4: the TCP layer.
enum class Medium { Local, Table, Tcp };

Medium medium();

// A routine of a layer that plugs in later (the TCP layer, the gateway
// object): called when it is registered, nothing otherwise.
Value call_layer(std::string_view routine, core::Args args = {});

// The level-4 branches of connecting and sending, installed by layer 3
// (kvlib/layer3, over the TCP layer; both build on this folder, so they plug
// in here). A connect reaches every socket address point of every listed
// server; a send goes once on each connection it is meant for, however many
// servers the list names. Until they are installed, level 4 connects and
// sends nothing.
struct TcpBranches {
    std::function<void(const std::vector<Value>& servers)> connect;
    std::function<void(bool veto, const Value& payload)> send;
};
void set_tcp_branches(TcpBranches branches);
const TcpBranches& tcp_branches();

// While one lives, the connection operations send to the given servers over
// the exchange table and never take the layer-3 route, whatever the mode and
// link flags say: the gateway object's own methods run inside one, so that
// what they send reaches the gateway server and never comes back into layer
// 3. Scopes nest; the innermost counts.
class DirectSends {
  public:
    explicit DirectSends(std::vector<Value> servers);
    ~DirectSends();
    DirectSends(const DirectSends&) = delete;
    DirectSends& operator=(const DirectSends&) = delete;
    const std::vector<Value>& servers() const { return servers_; }

  private:
    std::vector<Value> servers_;
    DirectSends* outer_;
};

// While one lives (the outermost, when they nest), the records that the
// sends over the exchange table would append go out together when it ends:
// under one open and one table lock, in the order they were sent, so that a
// reader never sees the later ones without the earlier. The gateway
// object's methods send a data item and its command word so.
//
// A scope left by an exception (a runtime error that the public face turns
// into one) sends nothing of its group: part of a group would stand alone.
// The appends at the end may report errors, and so throw, like any send.
class SendsTogether {
  public:
    SendsTogether();
    ~SendsTogether() noexcept(false);
    SendsTogether(const SendsTogether&) = delete;
    SendsTogether& operator=(const SendsTogether&) = delete;

  private:
    bool outermost_;
    int exceptions_;  // in flight when the scope began
};

}  // namespace kv::comm
