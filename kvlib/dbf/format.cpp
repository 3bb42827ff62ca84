// The dBase III table format (see format.hpp).
#include "kvlib/dbf/format.hpp"

#include "kvlib/core/text.hpp"

namespace kv::dbf {

namespace {

// Turns the first bytes of a table file into a Header and, the other way, a Layout into the bytes
// of a new table. parse_header walks the field descriptors and checks that they agree with the
// stored lengths; find_field and check_layout then work on the Header it filled. What is wrong
// with the input comes back as a text, empty when nothing is. Numbers are put together byte by
// byte, low byte first, so the host's own byte order plays no part.
std::uint16_t read_u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Only the low 16 bits of v are stored.
void write_u16(unsigned char* p, std::size_t v) {
    p[0] = static_cast<unsigned char>(v & 0xFF);
    p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// A dBase III table starts with 0x03 (0x83 with a memo file); later
// versions keep the low three bits.
bool is_table_version(unsigned char b) {
    return (b & 0x07) == 0x03;
}

std::string hex_byte(unsigned char b) {
    static const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[b >> 4] + digits[b & 0x0F];
}

}  // namespace

// Each byte is widened to unsigned before its shift; as a plain int, a high bit in p[3] would be
// shifted into the sign. The bytes 2C 01 00 00 give 300.
std::uint32_t read_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void write_u32(unsigned char* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
}

// Checks nothing but the number of bytes: the value is what the file claims, and tells a caller
// how much to read before parse_header judges it.
std::size_t declared_header_length(std::span<const unsigned char> first) {
    return first.size() < kHeaderSize ? 0 : read_u16(first.data() + 8);
}

// On an error `out` may be partly filled, so it is of use only when the returned text is empty.
std::string parse_header(std::span<const unsigned char> bytes, Header& out) {
    out = Header{};
    if (bytes.empty()) return "the file is empty, not a dBase table";
    if (!is_table_version(bytes[0]))
        return "not a dBase table (first byte " + hex_byte(bytes[0]) + ")";
    if (bytes.size() < kHeaderSize) return "the header is truncated";
    out.count = read_u32(bytes.data() + kCountOffset);
    out.header_length = read_u16(bytes.data() + 8);
    out.record_length = read_u16(bytes.data() + 10);
    // The least header is 32 + 32 + 1 = 65 bytes: the fixed part, one descriptor and the end mark.
    if (out.header_length < kHeaderSize + kDescriptorSize + 1)
        return "the header length " + std::to_string(out.header_length) + " leaves no field";
    if (bytes.size() < out.header_length) return "the header is truncated";

    // Starts at 1 because the flag byte comes first in a record. Fields of widths 10 and 1 get the
    // offsets 1 and 11 and leave 12 here, which has to equal the stored record length.
    std::size_t offset = 1;
    std::size_t at = kHeaderSize;
    bool ended = false;
    // The bound keeps all 32 bytes of a descriptor inside the header, which is known by now to lie
    // within `bytes`.
    while (at + kDescriptorSize <= out.header_length) {
        const unsigned char* d = bytes.data() + at;
        // A mark met here has at least 31 header bytes after it, so the position check below turns
        // the table down. In an accepted table the mark is found after the loop: with two fields
        // the header is 97 bytes, the loop stops at 96, and byte 96 holds the mark.
        if (d[0] == kHeaderEnd) {
            ended = true;
            break;
        }
        // Stops after 11 bytes, the whole name area, so a name without a NUL does not run on into
        // the type byte.
        std::size_t len = 0;
        while (len <= kMaxNameLength && d[len] != 0) ++len;
        Field f;
        f.name.assign(reinterpret_cast<const char*>(d), len);
        f.type = static_cast<char>(d[11]);
        f.width = d[16];
        f.offset = offset;
        if (f.name.empty())
            return "field " + std::to_string(out.fields.size() + 1) + " has no name";
        if (f.width == 0) return "the field " + f.name + " has the width 0";
        // Fields are found by name: a second one of a name could never be.
        for (const Field& earlier : out.fields)
            if (core::equal_nocase(earlier.name, f.name))
                return "the field " + f.name + " appears twice";
        offset += f.width;
        out.fields.push_back(std::move(f));
        at += kDescriptorSize;
    }
    // The end mark may also sit in the last byte of the header.
    if (!ended && at < out.header_length && bytes[at] == kHeaderEnd) ended = true;
    if (!ended) return "the field descriptors have no end mark";
    // The records start right after the end mark: one anywhere else would
    // have every record read, and every append written, that many bytes off.
    if (at != out.header_length - 1)
        return "the field descriptors' end mark is at byte " + std::to_string(at) +
               ", not at the header's last byte " + std::to_string(out.header_length - 1);
    if (out.fields.empty()) return "the table has no fields";
    if (offset != out.record_length)
        return "the record length is " + std::to_string(out.record_length) + ", the fields make " +
               std::to_string(offset);
    return {};
}

std::uint64_t whole_records(const Header& h, std::uint64_t file_size) {
    // The first test prevents a division by zero, the second an unsigned subtraction that would
    // wrap. The division drops a cut-off last record and the file's end mark: with a header of 97
    // and records of 12, a file of 122 bytes gives 25 / 12 = 2.
    if (h.record_length == 0 || file_size <= h.header_length) return 0;
    return (file_size - h.header_length) / h.record_length;
}

const Field* find_field(const Header& h, std::string_view name) {
    // Names are mostly asked for as they are stored: those first.
    for (const Field& f : h.fields)
        if (f.name == name) return &f;
    // At most one field can match in a header that parse_header accepted, since it refuses names
    // that differ only in case.
    for (const Field& f : h.fields)
        if (core::equal_nocase(f.name, name)) return &f;
    return nullptr;
}

// Reports the first field that fails, in the layout's order; an empty layout accepts any header.
std::string check_layout(const Header& h, const Layout& layout) {
    for (const FieldSpec& spec : layout) {
        const Field* f = find_field(h, spec.name);
        if (!f) return "the field " + spec.name + " is missing";
        if (f->type != 'C')
            return "the field " + spec.name + " is of type " + std::string(1, f->type) + ", not C";
        if (f->width < spec.min_width)
            return "the field " + spec.name + " is " + std::to_string(f->width) +
                   " wide, less than " + std::to_string(spec.min_width);
    }
    return {};
}

void date_bytes(std::int64_t unix_days, unsigned char out[3]) {
    int year = 1970;
    unsigned month = 1, day = 1;
    core::civil_from_days(static_cast<std::int32_t>(unix_days), year, month, day);
    // The year is kept as one byte counted from 1900: 1970 is stored as 70 and 2024 as 124.
    out[0] = static_cast<unsigned char>((year - 1900) & 0xFF);
    out[1] = static_cast<unsigned char>(month);
    out[2] = static_cast<unsigned char>(day);
}

std::vector<unsigned char> empty_table(const Layout& layout, std::int64_t unix_days) {
    const std::size_t header_length = kHeaderSize + kDescriptorSize * layout.size() + 1;
    std::size_t record_length = 1;
    for (const FieldSpec& f : layout) record_length += f.width;
    // One byte more than the header, for the file's end mark. The zero fill already supplies the
    // record count of 0 and the NUL padding of the names. Widths 10 and 1 make a header of 97, a
    // record of 12 and a buffer of 98 bytes.
    std::vector<unsigned char> b(header_length + 1, 0);
    b[0] = 0x03;
    date_bytes(unix_days, &b[kDateOffset]);
    write_u16(&b[8], header_length);
    write_u16(&b[10], record_length);
    b[29] = kWindowsAnsi;
    std::size_t at = kHeaderSize;
    for (const FieldSpec& f : layout) {
        // Cut to 10 bytes, so the eleventh byte of the name area stays NUL and ends the name.
        const std::string name = core::upper_ascii(f.name.substr(0, kMaxNameLength));
        for (std::size_t i = 0; i < name.size(); ++i)
            b[at + i] = static_cast<unsigned char>(name[i]);
        b[at + 11] = 'C';
        // The width has a single byte here while record_length adds it in full, so widths must lie
        // in 1 to 255 for the two to agree.
        b[at + 16] = static_cast<unsigned char>(f.width);
        at += kDescriptorSize;
    }
    b[at] = kHeaderEnd;
    b[at + 1] = kFileEnd;
    return b;
}

}  // namespace kv::dbf
