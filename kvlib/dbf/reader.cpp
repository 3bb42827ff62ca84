// A read-only look at a table file (see reader.hpp).
#include "kvlib/dbf/reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv::dbf {

namespace {

// Reads table files without changing them, through positioned reads on a descriptor that each
// TableReader owns. open checks the header and the required fields before it hands out a reader;
// count then gives the number of records that can be read, and read_records fetches a run of them
// as raw bytes for field_text to cut up. Failures come back as a text in `error`. The helpers
// share errno: pread_all sets it to 0 when the file ends too soon, and system_error words its
// message by that.
bool pread_all(int fd, unsigned char* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = 0;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Has to run before any other call can change errno.
std::string system_error(const char* what) {
    return errno ? std::string(what) + " (" + std::strerror(errno) + ")"
                 : std::string(what) + " (the file ends early)";
}

}  // namespace

// Takes over the descriptor, which the destructor closes. The device and inode are taken from the
// open file, not from the path, so still_at_path compares against the file really being read.
TableReader::TableReader(int fd, std::string path, Header h)
    : fd_(fd), path_(std::move(path)), header_(std::move(h)) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
}

TableReader::~TableReader() {
    ::close(fd_);
}

std::unique_ptr<TableReader> TableReader::open(const std::string& path, std::string& error,
                                               const Layout& required) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno == ENOENT ? "missing" : system_error("cannot be opened");
        return nullptr;
    }
    // The message is built as the argument, before close runs, so close cannot disturb the errno
    // it reports.
    auto fail = [&](std::string what) {
        ::close(fd);
        error = std::move(what);
        return nullptr;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(system_error("cannot be opened"));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    const std::size_t size = static_cast<std::size_t>(
        std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kHeaderSize));
    std::vector<unsigned char> bytes(size);
    if (size && !pread_all(fd, bytes.data(), size, 0)) return fail(system_error("read error"));
    // The header is read in two steps, the fixed 32 bytes and then the rest of the declared
    // length: for 97 declared bytes, 65 more from offset 32.
    const std::size_t wanted = declared_header_length(bytes);
    if (wanted > size) {
        // A file shorter than its declared header is read to its end, and parse_header then
        // reports the truncation instead of a read error being given here.
        const std::size_t have =
            static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, wanted));
        bytes.resize(have);
        if (!pread_all(fd, bytes.data() + size, have - size, size))
            return fail(system_error("read error"));
    }
    Header h;
    std::string wrong = parse_header(bytes, h);
    if (wrong.empty()) wrong = check_layout(h, required);
    if (!wrong.empty()) return fail("corrupt table (" + wrong + ")");
    return std::unique_ptr<TableReader>(new TableReader(fd, path, std::move(h)));
}

bool TableReader::count(std::int64_t& out, std::string& error, bool look_at_file) {
    // Reads the count from the file on each call, so appends by other processes show up. On
    // failure `out` and the remembered counts stay unchanged.
    unsigned char bytes[4];
    if (!pread_all(fd_, bytes, sizeof bytes, kCountOffset)) {
        error = system_error("read error");
        return false;
    }
    const std::int64_t counted = read_u32(bytes);
    // The file's size is looked at only when the count moved (or was ahead
    // of the file): an unchanged count costs the one read.
    if (look_at_file || counted != header_count_ || count_ < header_count_) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            error = system_error("cannot be looked at");
            return false;
        }
        if (static_cast<std::uint64_t>(st.st_size) < header_.header_length) {
            error = "corrupt table (the header is truncated)";
            return false;
        }
        header_count_ = counted;
        file_records_ = static_cast<std::int64_t>(
            whole_records(header_, static_cast<std::uint64_t>(st.st_size)));
        // The smaller number wins, so no record is promised that the file does not hold in full.
        // If the header says 10 and the file has 8, the result is 8, and because 8 < 10 the next
        // call looks at the size again even when the header has not changed.
        count_ = std::min(counted, file_records_);
    }
    out = count_;
    return true;
}

bool TableReader::read_records(std::int64_t first, std::int64_t n, std::vector<unsigned char>& out,
                               std::string& error) const {
    // Each record takes record_length bytes, flag byte included. An n of 0 gives an empty buffer
    // and succeeds.
    out.resize(static_cast<std::size_t>(n) * header_.record_length);
    if (n <= 0) return true;
    // Records count from 1: with a header of 97 and records of 12, record 3 starts at 97 + 2 * 12
    // = 121. For a `first` below 1 this wraps, but the test below stops before the offset is used.
    const std::uint64_t offset =
        header_.header_length + static_cast<std::uint64_t>(first - 1) * header_.record_length;
    if (first < 1 || !pread_all(fd_, out.data(), out.size(), offset)) {
        // No system call failed in this case, so a leftover errno must not get into the message.
        if (first < 1) errno = 0;
        error = system_error("read error");
        return false;
    }
    return true;
}

// False once the path is gone, cannot be looked at or names another file; the open descriptor goes
// on reading the old one. A file rewritten in place still counts as the same.
bool TableReader::still_at_path() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return false;
    return static_cast<std::uint64_t>(st.st_dev) == dev_ &&
           static_cast<std::uint64_t>(st.st_ino) == ino_;
}

std::string field_text(std::span<const unsigned char> record, const Field& f) {
    // `record` must begin at the flag byte, from which offsets count. One too short for the field
    // gives an empty text; otherwise the blank padding is kept.
    if (f.offset + f.width > record.size()) return std::string();
    return std::string(reinterpret_cast<const char*>(record.data()) + f.offset, f.width);
}

}  // namespace kv::dbf
