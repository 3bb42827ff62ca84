// The subcodes of the table layer's errors, in one table (subsystem DBF):
// every error of kvlib/dbf takes its number here, and a new error takes the
// next free one.
#pragma once

namespace kv::dbf::subcode {

inline constexpr const char* kSubsystem = "DBF";

inline constexpr int OpenError = 1001;     // a table file that cannot be opened
inline constexpr int CreateError = 1002;   // a table file that cannot be created
inline constexpr int Corrupt = 1003;       // a file whose header or size is no table's
inline constexpr int ReadError = 1004;     // a read of the file failed
inline constexpr int WriteError = 1005;    // a write of the file failed
inline constexpr int NoField = 1006;       // a field name the table does not have
inline constexpr int NoRecord = 1007;      // a write or delete mark with no current record
inline constexpr int AppendLock = 1008;    // the lock for an append was refused
inline constexpr int Damaged = 1009;       // a header that counts fewer records than the file holds
inline constexpr int NoOpenTable = 1010;   // an operation with no table in the work area
inline constexpr int BadTableName = 1011;  // a table name that holds a path
inline constexpr int NoSharedPath = 1012;  // a shared path that names no usable directory

}  // namespace kv::dbf::subcode
