// One open of a dBase table file: its header, a current record, its locks
// and its appends. Errors go to the error hook, naming the file; after one
// the table stays usable or the open gives nullptr. Work areas and aliases
// are above this (dbf.hpp); nothing here knows about servers.
//
// What the layer guarantees, and how:
//
//  * Locks are Linux open-file-description locks (F_OFD_SETLK). They
//    belong to this open, not to the process: they exclude other processes
//    and every other open of the same file in this process, and closing
//    another descriptor of the file does not drop them. They lie beyond any
//    real file size (record n at byte kLockBase + n, the whole table from
//    kLockBase on), so reading is never blocked: only lockers exclude each
//    other.
//      - the table lock excludes every other table lock and every other
//        open's record locks;
//      - a record lock excludes the table lock and that record's lock of
//        every other open.
//    A refused lock is tried again for lock_wait() (about two seconds),
//    waiting in one place, wait_for_lock, before it counts as refused.
//
//  * Signs of life: a process shows that it is alive as the owner of
//    record n of a table (its registration in KV1.DBF, its connection
//    request in KV2.DBF) by a shared (read) lock on the byte
//    kLivenessBase + n, below every table and record lock, so it excludes
//    no locker and no locker excludes it, and the file's bytes stay as
//    they are. It is taken through a descriptor of its own that stays open
//    for the life of the process (mark_alive), so closing a table never
//    drops it; the kernel drops it when the process ends, by a kill too,
//    and nothing needs clearing. Anyone tests it at once, without waiting
//    (is_alive, Table::holder_alive: F_OFD_GETLK for a write lock over the
//    byte). Several opens may hold one byte: a tester learns only whether
//    anyone does. A child that forks without exec shares the descriptor
//    and keeps the marks alive with it; the descriptor is closed on exec.
//    Records from kLockBase - kLivenessBase on have no mark. A record that
//    carries its owner's mark is marked before it is written (under the
//    table lock, before the count shows it), so a reader without a lock
//    that finds the record without its mark knows its owner has ended.
//
//  * Opening and closing: a table closed by close_keeping (the work areas
//    close so) keeps its descriptor, without any lock: the close writes the
//    changes and releases every lock of the open first, as a close(2)
//    would. The next open of the same path takes it again once a stat shows
//    that the path still names that file, same device and inode. A table
//    packed into a new file and renamed into place, or removed and made
//    anew, is another file and is opened anew; the old descriptor is
//    closed. The reopen reads the header again in one read (its checks are
//    the first open's), and no open reads a record before one is wanted. A
//    child made by fork lets go of the kept tables, whose open file
//    descriptions (and so locks) it would share with its parent. A table
//    destroyed otherwise closes its descriptor. One thread uses the layer.
//
//  * What a locker sees: the record count is read from the header every
//    time it is asked for, and a granted lock reads the current record
//    again, so a process holding the table lock sees every record appended
//    before the lock was granted, and one holding a record lock sees that
//    record as the last locker left it.
//
//  * Writes are write(2) calls, never fsync: other processes see them at
//    once, and what was written survives a kill of this process (not a
//    power loss). Changes to the current record are written when it is
//    left (go_to, another append, unlock, close) or by write_changes().
//
//  * An append survives a kill at any moment. It is made under the table
//    lock; its bytes are written at the first position past the record
//    count in this order: the record's fields and a new end mark (the old
//    end mark still stands where the record's flag goes, so a peer that
//    reads to the end mark sees the table as it was), then the flag byte,
//    then the header's date and count. The record is in the table once the
//    count is written, which is before the append's commit returns. A
//    record past the count (one a killed writer did not finish) is never
//    read here and is overwritten by the next append.
//
//  * A header count larger than the whole records the file holds (another
//    program appending or packing) is not an error: the whole records
//    present are the table.
//
//  * A header count smaller than the whole records the file holds, by more
//    than the one record an interrupted append leaves, is a damaged table
//    (a foreign writer, or a power loss, since nothing is synced): the open
//    and every append report it naming the file, and nothing is written,
//    since an append at the count would overwrite records that are there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/dbf/format.hpp"

namespace kv::dbf {

constexpr std::int64_t kLockBase = 1'000'000'000;
constexpr std::int64_t kLivenessBase = 500'000'000;

// This process is alive as the owner of record `record` of the table at
// `path`, until it ends (see "Signs of life" above). False when the file
// cannot be opened or the record has no mark.
bool mark_alive(const std::string& path, std::int64_t record);
// Whether a live process holds the mark of that record: true while its
// owner runs, false once it has ended however it ended, and false when the
// file cannot be opened. Costs an open, one fcntl and a close.
bool is_alive(const std::string& path, std::int64_t record);

// How long a refused lock is tried again before it counts as refused.
std::chrono::milliseconds lock_wait();
void set_lock_wait(std::chrono::milliseconds wait);

class Table {
  public:
    // Opens the file for reading and writing and checks its header and, when
    // given, the layout's fields. With `create`, a missing file is first
    // created with the layout's fields (see create). nullptr after reporting.
    static std::unique_ptr<Table> open(const std::string& path, const Layout& required = {},
                                       bool create = false);
    // Creates the file with the layout's fields unless it exists, whole:
    // written in a temporary file and linked into place, so two processes
    // that create it at once end with one good table. False after reporting.
    static bool create(const std::string& path, const Layout& layout);

    // Whether a closed table of that path left its descriptor (see above):
    // no system call.
    static bool kept(const std::string& path);
    // The close as others see it (see "Opening and closing"), keeping the
    // table for the next open of its path in this process.
    static void close_keeping(std::unique_ptr<Table> table);
    // Whether the next open of the path will take a kept descriptor: the
    // path still names its file (one stat, which that open then spares).
    static bool reopens(const std::string& path);
    // Closes the kept tables.
    static void close_kept();

    ~Table();  // writes the changes and closes (which drops the locks)
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::string& path() const { return path_; }
    const Header& header() const { return header_; }

    // The records of the table, read from the header now (see above).
    std::int64_t record_count();
    // The header's count, read now in one read and not checked against the
    // file's size (record_count does that).
    std::int64_t header_count();
    // Whether records were added after position p: the same cost whatever
    // the table's size. The header's count comes first; only a count past
    // p is checked against the file's whole records.
    bool records_after(std::int64_t position);

    // The current record; count + 1 (no record) when the position is past
    // the table. go_to writes the changes of the record it leaves.
    std::int64_t record_number() const;
    // False when the record is not in the table.
    bool go_to(std::int64_t record);
    // Makes the record current without reading it: it is read when first
    // wanted (a lock_record reads it under the lock), as go_to would.
    // `count`, when given, is the record_count() just asked for: the next
    // lock_record takes it instead of reading the header again.
    void point_at(std::int64_t record, std::int64_t count = -1);
    // The whole records the table held when it was opened: the header's
    // count then, no more than the file's size (taken before the count was
    // read) holds. No read.
    std::int64_t whole_count_at_open() const;
    // go_to for a reader that has just asked record_count() and reads the
    // records up to that count: the header is not read again.
    bool go_to_counted(std::int64_t record, std::int64_t count);
    // Whether the path still names this open's file (one stat): false once
    // the table was packed into a new file renamed into place, or removed
    // (and perhaps made anew).
    bool path_names_this_file() const;

    // Fields of the current record, by name (case ignored). Reading gives
    // the stored bytes, blank-padded to the width; assigning cuts or pads
    // the text to the width. An unknown field is reported.
    std::string read(std::string_view field);
    bool assign(std::string_view field, std::string_view text);
    bool deleted() const;
    void mark_deleted();

    bool lock_table();
    // The table lock, tried again for `wait` instead of lock_wait(): for a
    // caller with other work to do meanwhile, which asks again later.
    bool lock_table_within(std::chrono::milliseconds wait);
    bool lock_record();  // the current record; none past the table
    void unlock();       // every lock of this open, after writing changes
    bool table_locked() const { return table_locked_; }

    // Appends a blank record and makes it current. It needs the table lock;
    // without it, the lock is taken for this append and released when the
    // record is written. A refused lock is reported as an append lock
    // failure (the hook may let the program go on with false).
    bool append_blank();

    // Writes what changed in the current record (an appended record with
    // its count).
    void write_changes();

    // is_alive through this open's descriptor: no open of its own.
    bool holder_alive(std::int64_t record) const;

  private:
    Table(int fd, std::string path, Header h);
    // The open of a new descriptor: the header read and checked.
    static std::unique_ptr<Table> open_on(int fd, const std::string& path, const Layout& required);
    // The open of a kept table whose path still names its file.
    static std::unique_ptr<Table> reopen(std::unique_ptr<Table> t, std::uint64_t file_size,
                                         const Layout& required);
    void settle() const;
    // A lock tried again for `wait` (lock_wait() when none is given).
    bool set_lock(short type, std::int64_t start, std::int64_t length,
                  std::optional<std::chrono::milliseconds> wait = std::nullopt);
    bool take_table_lock(std::optional<std::chrono::milliseconds> wait);
    bool read_header_count(std::uint32_t& count);
    // False, after reporting a damaged table, when the header counts fewer
    // records than the file holds beyond an interrupted append's one;
    // otherwise the count is taken as record_count() takes it.
    bool count_covers_the_file();
    void load_record();
    // The move of go_to once the record left is written: onto the record
    // when it is one of the first `count`, loaded; past the table otherwise.
    bool land_on(std::int64_t record, std::int64_t count);
    const Field* field(std::string_view name);
    void write_bytes(const unsigned char* data, std::size_t size, std::uint64_t offset);
    std::uint64_t record_offset(std::int64_t record) const;

    int fd_;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    std::vector<unsigned char> header_bytes_;  // as this open read them
    // The header read again at a reopen; an appended record's body.
    std::vector<unsigned char> scratch_;
    // Set by reopens: the path was found naming this file just now, this size.
    bool checked_ = false;
    std::uint64_t checked_size_ = 0;
    std::uint32_t opened_count_ = 0;  // the header's count at the open
    std::uint64_t opened_size_ = 0;   // the file's size at the open
    std::int64_t known_count_ = -1;   // see point_at
    Layout checked_layout_;           // the layout the fields were checked against
    Header header_;
    // Until a record is first wanted, record 1 is current but not read.
    mutable bool unsettled_ = true;
    // A lock was granted since the current record was read: it is read
    // again when next wanted.
    mutable bool reload_ = false;
    std::int64_t recno_ = 1;
    std::vector<unsigned char> record_;
    std::size_t dirty_from_ = 0, dirty_to_ = 0;  // changed bytes of record_
    bool appended_ = false;                      // record_ is past the count
    bool table_locked_ = false;
    bool lock_for_append_ = false;        // the table lock is the append's own
    bool locked_ever_ = false;            // a lock was asked for since the last unlock()
    std::uint64_t append_file_size_ = 0;  // the file's size when the append began
    std::int64_t locked_record_ = 0;
};

// The path split into its directory and file name, for messages and for the
// temporary file beside a table.
std::string directory_of(const std::string& path);

}  // namespace kv::dbf
