// The dBase III table format, as bytes: the header and its field
// descriptors, read from a file's first bytes with every length checked, and
// the bytes of a new, empty table. No files and no locks here (table.hpp).
//
//   header, 32 bytes   0: 0x03   1-3: last update YY MM DD (YY = years since
//                      1900)   4-7: record count (uint32, little endian)
//                      8-9: header length   10-11: record length
//                      29: language driver (0x03, Windows ANSI)
//   field descriptors  32 bytes each: 0-10 name (NUL-padded), 11 type,
//                      16 width, 17 decimals; after the last one 0x0D
//   records            flag byte (' ' live, '*' deleted), then the fields,
//                      left-justified and blank-padded; after the last 0x1A
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::dbf {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr unsigned char kHeaderEnd = 0x0D;
constexpr unsigned char kFileEnd = 0x1A;
constexpr unsigned char kLiveFlag = ' ';
constexpr unsigned char kDeletedFlag = '*';
constexpr unsigned char kWindowsAnsi = 0x03;
constexpr std::size_t kMaxNameLength = 10;
constexpr std::size_t kMaxTextWidth = 254;

// Header offsets.
constexpr std::size_t kDateOffset = 1;
constexpr std::size_t kCountOffset = 4;

// A character field a table is made with, or must have: created `width`
// wide; an existing table's field is accepted from `min_width` up.
struct FieldSpec {
    std::string name;
    std::size_t width = 1;
    std::size_t min_width = 1;
    bool operator==(const FieldSpec&) const = default;
};
using Layout = std::vector<FieldSpec>;

// A field as the header describes it; `offset` counts from the record's
// first byte (the flag), so the first field starts at 1.
struct Field {
    std::string name;
    char type = 'C';
    std::size_t offset = 0;
    std::size_t width = 0;
};

struct Header {
    std::uint32_t count = 0;  // as the header says; see whole_records()
    std::size_t header_length = 0;
    std::size_t record_length = 0;
    std::vector<Field> fields;
};

// Reads the header from the file's first bytes (`bytes` holds at least
// min(file size, 65,535 + 1) bytes, or all of a smaller file). Returns an
// empty text, or what is wrong ("the record length is 12, the fields make
// 11") for the caller to report with the file's name.
std::string parse_header(std::span<const unsigned char> bytes, Header& out);

// How many header bytes parse_header needs at most: the length field is
// 16 bits.
constexpr std::size_t kMaxHeaderLength = 65535;

// The header length read from the first 32 bytes (0 when there are fewer).
std::size_t declared_header_length(std::span<const unsigned char> first);

// The whole records a file of `file_size` bytes holds after the header.
std::uint64_t whole_records(const Header& h, std::uint64_t file_size);

// The field of that name (case ignored), or nullptr.
const Field* find_field(const Header& h, std::string_view name);

// What is wrong with a table for a layout: a field missing, not of type C,
// or narrower than the layout allows; empty when nothing is.
std::string check_layout(const Header& h, const Layout& layout);

// The bytes of an empty table with the layout's fields, dated `days` since
// 1970-01-01 (UTC).
std::vector<unsigned char> empty_table(const Layout& layout, std::int64_t unix_days);

// The date bytes YY MM DD of a day since 1970-01-01.
void date_bytes(std::int64_t unix_days, unsigned char out[3]);

std::uint32_t read_u32(const unsigned char* p);
void write_u32(unsigned char* p, std::uint32_t v);

}  // namespace kv::dbf
