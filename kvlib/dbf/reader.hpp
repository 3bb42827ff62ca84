// A read-only look at a table file that other processes write, for a
// program that only watches: opened O_RDONLY, never locked, never written,
// and its faults given back as text instead of going to the error hook, so
// that a watcher can show what is wrong and go on.
//
// What a reader may rely on (the writer's side is table.hpp's):
//  - it takes no lock of any kind, so no locker ever waits for it, and it
//    never blocks on a locker: locks lie beyond the file's bytes;
//  - a record is in the table once the header's count says so; count()
//    costs one pread of the count's four bytes, whatever the table's size;
//  - a count past the whole records the file holds (a writer between its
//    record and its count, another program packing) gives the whole records;
//  - the file at the path may be removed or replaced at any time (packed by
//    another program, made anew): still_at_path() tells, and a reader of the
//    new file is a new TableReader.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kvlib/dbf/format.hpp"

namespace kv::dbf {

class TableReader {
  public:
    // Opens and reads the header; checks the layout's fields when given.
    // nullptr, with what is wrong in `error` ("missing", "corrupt table
    // (...)"), when the file cannot be read as a table.
    static std::unique_ptr<TableReader> open(const std::string& path, std::string& error,
                                             const Layout& required = {});
    ~TableReader();
    TableReader(const TableReader&) = delete;
    TableReader& operator=(const TableReader&) = delete;

    const std::string& path() const { return path_; }
    const Header& header() const { return header_; }

    // The records of the table now: the header's count, no more than the
    // whole records the file holds (that second look only when the count
    // moved, or when `look_at_file` says the file may have changed under an
    // unchanged count: cut short in place). False, with `error`, when the
    // read fails or the file now ends inside its header.
    bool count(std::int64_t& out, std::string& error, bool look_at_file = false);
    // What the header counted at the last count(), and the whole records
    // the file held then: the count falling short of the file, or running
    // past it, by more than an interrupted append's one record is a damaged
    // table.
    std::int64_t header_count() const { return header_count_; }
    std::int64_t file_records() const { return file_records_; }

    // Records first .. first + n - 1 (1-based) as their bytes, one record
    // after the other, in one read. False, with `error`, when they are not
    // all in the file.
    bool read_records(std::int64_t first, std::int64_t n, std::vector<unsigned char>& out,
                      std::string& error) const;

    // Whether the path still names the file this reader opened.
    bool still_at_path() const;

  private:
    TableReader(int fd, std::string path, Header h);
    int fd_;
    std::string path_;
    Header header_;
    std::uint64_t dev_ = 0, ino_ = 0;
    std::int64_t header_count_ = -1, file_records_ = 0, count_ = 0;
};

// A field's stored bytes in a record's bytes, blank-padded to its width.
std::string field_text(std::span<const unsigned char> record, const Field& f);

}  // namespace kv::dbf
