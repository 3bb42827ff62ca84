// The runtime's shared table, over the table layer: KV_OVFILE and KV_CVFILE
// (slots 40 and 41 of KV_SYSMEM), where a shared table's file lies, the
// layouts of the registry table KV1.DBF and the exchange table KV2.DBF
// (created whole when missing), the registration of a new server in KV1.DBF
// at sharing level 2, the work areas core sees (saved and restored around
// request processing, closed by KV_ON and at the end), and the file
// VETOPATH.TXT that names the shared path at layer-3 start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kvlib/core/value.hpp"
#include "kvlib/dbf/format.hpp"

namespace kv::dbf {

// The registry table, KV1.DBF: KV_F1 C 50 (server name), KV_F2 C 20
// (type), KV_F3 C 50 (eigenvalue).
inline constexpr std::string_view kRegistryFile = "KV1.DBF";
const Layout& registry_layout();
// KV2.DBF: OP_CODE C 1, KV_R1 C 50, KV_R2 C 50, KV_R3 C 254, KV_R4 C 10,
// KV_R5 C 5; KV_R4 and KV_R5 hold at least 10 and 5 characters.
const Layout& exchange_layout();

// The file of a shared table: the shared path (slot 29; a `\` in it is a
// separator, and an empty one means the current directory) joined with the
// file name. A name holding `/`, `\`, ".." or a NUL byte and a shared path
// that is no directory are runtime errors naming them (and, for the path,
// its cause: missing, not a directory, too long, ...); then nothing.
std::optional<std::string> shared_table_path(const core::Value& file_name);

void kv_ovfile(const core::Value& file_name);
void kv_cvfile();

// KV_NEWSERVER's entry in KV1.DBF at sharing level 2: under the table lock
// (tried for the layer's bounded time), one record with the name, type and
// eigenvalue; a refused lock writes "Lock Process Failed" on the console and
// nothing else. The record is then marked alive for the life of the process
// (mark_alive, table.hpp).
void register_server(const core::Value& name, const core::Value& type,
                     const core::Value& eigenvalue);

// Whether a process that registered a server of that name (trimmed, case
// ignored) in the shared path's KV1.DBF is alive now (is_alive, table.hpp);
// false when there is no such table. A table that is not one is reported
// as by KV_OVFILE.
bool registered_server_alive(std::string_view name);

// VETOPATH.TXT in the current directory: its content with blanks and line
// ends trimmed into `path` when Found; a file over 64 KiB is TooLong (its
// message from veto_path_too_long()); a file that cannot be read is Absent.
inline constexpr const char* kVetoPathFile = "VETOPATH.TXT";
enum class VetoPathFile { Absent, Found, TooLong };
VetoPathFile read_veto_path_file(std::string& path);
std::string veto_path_too_long();

// Registers KV_OVFILE and KV_CVFILE, installs the registration above, hands
// core the work areas and has every KV_ON close the tables first.
void install_shared_tables();

}  // namespace kv::dbf
