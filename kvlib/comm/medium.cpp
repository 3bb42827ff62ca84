// The medium of communication (see medium.hpp).
#include "kvlib/comm/medium.hpp"

#include "kvlib/core/eval.hpp"
#include "kvlib/core/state.hpp"

namespace kv::comm {

Medium medium() {
    std::int64_t level = 0;
    // A level that is no whole number counts as local. The slot is read on each call, so a changed
    // level applies from the next operation.
    if (!core::sysmem(core::slot::SharingLevel).whole_number(level)) return Medium::Local;
    if (level == 2) return Medium::Table;
    if (level == 4) return Medium::Tcp;
    return Medium::Local;
}

Value call_layer(std::string_view routine, core::Args args) {
    return core::call_if_registered(routine, args);
}

namespace {
// Built on first use, so installing works even during static initialization. Until then both
// functions are empty, and calling an empty std::function throws.
TcpBranches& installed_tcp_branches() {
    static TcpBranches b;
    return b;
}
}  // namespace

void set_tcp_branches(TcpBranches branches) {
    installed_tcp_branches() = std::move(branches);
}

const TcpBranches& tcp_branches() {
    return installed_tcp_branches();
}

}  // namespace kv::comm
