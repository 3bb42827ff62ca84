// One open of a dBase table file (see table.hpp for what it guarantees).
#include "kvlib/dbf/table.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <map>
#include <thread>

#include "kvlib/core/errors.hpp"
#include "kvlib/dbf/report.hpp"
#include "kvlib/dbf/subcodes.hpp"

namespace kv::dbf {

core::Value report(int gencode, int subcode, std::string description, const std::string& path,
                   int oscode, bool candefault) {
    core::ErrorRecord e;
    e.gencode = gencode;
    e.subcode = subcode;
    e.subsystem = subcode::kSubsystem;
    e.description = std::move(description);
    e.filename = path;
    e.oscode = oscode;
    e.candefault = candefault;
    return core::raise(e);
}

namespace {

namespace gencode = core::gencode;

// One value for every open table in the process. wait_for_lock reads it once as a wait begins, so
// a change applies to later waits only.
std::chrono::milliseconds g_lock_wait{2000};

// A read that failed: the system's reason, or that the file ended before
// the bytes wanted, which is no system error (errno is 0 then).
core::Value report_read(const std::string& path, std::uint64_t offset, std::size_t size) {
    const int code = errno;
    if (code == 0)
        return report(
            gencode::Read, subcode::ReadError,
            "Read error (the file ends before byte " + std::to_string(offset + size) + ")", path);
    return report(gencode::Read, subcode::ReadError, "Read error", path, code);
}

// What is wrong when the header counts fewer records than the file holds
// beyond the one an interrupted append may leave past the count: appending
// at the count would overwrite records that are there. Empty when nothing.
std::string short_count(const Header& h, std::uint32_t count, std::uint64_t file_size) {
    const std::uint64_t whole = whole_records(h, file_size);
    if (whole <= static_cast<std::uint64_t>(count) + 1) return {};
    return "the header counts " + std::to_string(count) + " records, the file holds " +
           std::to_string(whole);
}

// Today in local time, as days since 1970-01-01. Every append stamps the
// header with it: the conversion is made once a second.
std::int64_t local_days() {
    static std::time_t last_second = -1;
    static std::int64_t last_days = 0;
    const std::time_t now = std::time(nullptr);
    if (now != last_second) {
        std::tm tm{};
        localtime_r(&now, &tm);
        last_days = (static_cast<std::int64_t>(now) + tm.tm_gmtoff) / 86400;
        last_second = now;
    }
    return last_days;
}

// All `size` bytes at `offset` through pread or pwrite, going on after a
// short transfer or an interrupted call; false when the file ends first
// (errno 0) or the call fails (errno tells why).
template <typename Byte, typename Transfer>
bool transfer_all(Transfer transfer, int fd, Byte* data, std::size_t size, std::uint64_t offset) {
    while (size > 0) {
        const ssize_t n = transfer(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = 0;  // the file ended first: no system error
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool read_exact(int fd, unsigned char* data, std::size_t size, std::uint64_t offset) {
    return transfer_all(::pread, fd, data, size, offset);
}

bool write_exact(int fd, const unsigned char* data, std::size_t size, std::uint64_t offset) {
    return transfer_all(::pwrite, fd, data, size, offset);
}

// The one place the layer waits. Another process holds a table or record
// lock for a few microseconds (an append, a mark), far less than the
// shortest sleep the system gives (tens of microseconds with the timer's
// slack): a refused lock is first asked for again after yielding the
// processor, for about kYieldFor, and only then after a sleep that starts
// at two microseconds and doubles up to a quarter of a millisecond, until
// `wait` (lock_wait(), unless the caller bounds it otherwise) has passed.
constexpr std::chrono::microseconds kYieldFor{100};

bool wait_for_lock(int fd, struct flock& lock, std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline{}, stop_yielding{};
    std::chrono::microseconds pause{2};
    for (bool first = true;; first = false) {
        if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return false;
        const Clock::time_point now = Clock::now();
        if (first) {
            deadline = now + wait;
            stop_yielding = now + std::min<Clock::duration>(kYieldFor, wait);
        }
        if (now >= deadline) return false;
        if (now < stop_yielding) {
            std::this_thread::yield();
            continue;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::microseconds{250});
    }
}

}  // namespace

std::chrono::milliseconds lock_wait() {
    return g_lock_wait;
}
void set_lock_wait(std::chrono::milliseconds wait) {
    g_lock_wait = wait;
}

// "a/b.dbf" gives "a", "/b.dbf" gives "/" and "b.dbf" gives ".", so a slash and a file name can be
// added to the result.
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// ---- tables kept from a close to the next open

namespace {

// A handful is enough: a process goes back to the same few tables.
constexpr std::size_t kMaxKept = 8;

// The tables closed by close_keeping, the most recently closed last.
std::vector<std::unique_ptr<Table>>& kept_tables() {
    static std::vector<std::unique_ptr<Table>> tables;
    return tables;
}

// A child made by fork shares the parent's open file descriptions, and a
// lock taken through one would not exclude the parent: the child lets go of
// the kept ones (closing its copies of the descriptors) and opens its own.
void forget_kept_in_child() {
    kept_tables().clear();
}

std::vector<std::unique_ptr<Table>>& kept_list() {
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, forget_kept_in_child);
        return true;
    }();
    (void)registered;
    return kept_tables();
}

// Whether two headers are the same but for the date and the count.
bool same_but_date_and_count(std::span<const unsigned char> a, std::span<const unsigned char> b) {
    if (a.size() != b.size() || a.size() < kHeaderSize) return false;
    return a[0] == b[0] && std::equal(a.begin() + 8, a.end(), b.begin() + 8);
}

}  // namespace

bool Table::kept(const std::string& path) {
    for (const auto& t : kept_tables())
        if (t->path_ == path) return true;
    return false;
}

bool Table::reopens(const std::string& path) {
    std::vector<std::unique_ptr<Table>>& tables = kept_list();
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
        Table& t = **it;
        if (t.path_ != path) continue;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && st.st_dev == t.dev_ && st.st_ino == t.ino_) {
            t.checked_ = true;
            t.checked_size_ = static_cast<std::uint64_t>(st.st_size);
            return true;
        }
        tables.erase(std::next(it).base());  // another file now: closed
        return false;
    }
    return false;
}

void Table::close_kept() {
    kept_tables().clear();
}

void Table::close_keeping(std::unique_ptr<Table> table) {
    if (!table) return;
    Table& t = *table;
    t.write_changes();
    if (t.locked_ever_) t.set_lock(F_UNLCK, kLockBase, 0);
    t.table_locked_ = t.lock_for_append_ = t.locked_ever_ = false;
    t.locked_record_ = 0;
    t.checked_ = false;
    std::vector<std::unique_ptr<Table>>& tables = kept_list();
    if (tables.size() >= kMaxKept) tables.erase(tables.begin());
    tables.push_back(std::move(table));
}

// ---- opening and creating

// An open costs what it needs: a table closed by close_keeping is taken
// again when the path still names its file (the same device and inode: a
// table packed into a new file renamed into place, or removed and made
// anew, is another file, and gets a new open). The header is read again in
// one read, and parsed again only when more than its date and count
// changed; no record is read until one is wanted.
std::unique_ptr<Table> Table::open(const std::string& path, const Layout& required, bool create) {
    std::vector<std::unique_ptr<Table>>& tables = kept_list();
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
        if ((*it)->path_ != path) continue;
        std::unique_ptr<Table> t = std::move(*it);
        tables.erase(std::next(it).base());
        bool same = t->checked_;
        std::uint64_t size = t->checked_size_;
        if (!same) {
            struct stat st {};
            same = ::stat(path.c_str(), &st) == 0 && st.st_dev == t->dev_ && st.st_ino == t->ino_;
            size = static_cast<std::uint64_t>(st.st_size);
        }
        t->checked_ = false;
        if (same) return reopen(std::move(t), size, required);
        break;  // the old file's descriptor is closed with it
    }
    if (create && !Table::create(path, required)) return nullptr;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        report(gencode::Open, subcode::OpenError, "Open error", path, errno);
        return nullptr;
    }
    return open_on(fd, path, required);
}

std::unique_ptr<Table> Table::reopen(std::unique_ptr<Table> t, std::uint64_t file_size,
                                     const Layout& required) {
    const std::size_t n = t->header_bytes_.size();
    if (n <= file_size) {
        t->scratch_.resize(n);
        if (!read_exact(t->fd_, t->scratch_.data(), n, 0)) {
            report_read(t->path_, 0, n);
            return nullptr;
        }
        if (same_but_date_and_count(t->scratch_, t->header_bytes_)) {
            std::copy_n(t->scratch_.begin(), kHeaderSize, t->header_bytes_.begin());
            t->header_.count = read_u32(t->header_bytes_.data() + kCountOffset);
            // The same fields fit the layout they fitted before.
            if (!(t->checked_layout_ == required)) {
                const std::string wrong = check_layout(t->header_, required);
                if (!wrong.empty()) {
                    report(gencode::Corrupt, subcode::Corrupt, "Corrupt table (" + wrong + ")",
                           t->path_);
                    return nullptr;
                }
                t->checked_layout_ = required;
            }
            const std::string wrong = short_count(t->header_, t->header_.count, file_size);
            if (!wrong.empty()) {
                report(gencode::Corrupt, subcode::Damaged, "Damaged table (" + wrong + ")",
                       t->path_);
                return nullptr;
            }
            t->recno_ = 1;
            t->unsettled_ = true;
            t->reload_ = t->appended_ = false;
            t->dirty_from_ = t->dirty_to_ = 0;
            t->known_count_ = -1;
            t->opened_count_ = t->header_.count;
            t->opened_size_ = file_size;
            return t;
        }
    }
    // More changed than the date and the count: read as a new open would,
    // through the same descriptor.
    const int fd = t->fd_;
    t->fd_ = -1;
    const std::string path = t->path_;
    t.reset();
    return open_on(fd, path, required);
}

std::unique_ptr<Table> Table::open_on(int fd, const std::string& path, const Layout& required) {
    auto fail = [&](int gen, int sub, std::string what, int oscode = 0) {
        ::close(fd);
        report(gen, sub, std::move(what), path, oscode);
        return nullptr;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(gencode::Open, subcode::OpenError, "Open error", errno);
    if (!S_ISREG(st.st_mode))
        return fail(gencode::Open, subcode::OpenError, "Open error (not a regular file)");
    auto fail_read = [&](std::uint64_t offset, std::size_t n) {
        ::close(fd);
        report_read(path, offset, n);
        return nullptr;
    };
    const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
    const std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(file_size, kHeaderSize));
    std::vector<unsigned char> bytes(size);
    if (size && !read_exact(fd, bytes.data(), size, 0)) return fail_read(0, size);
    const std::size_t wanted = declared_header_length(bytes);
    if (wanted > size) {
        const std::size_t have =
            static_cast<std::size_t>(std::min<std::uint64_t>(file_size, wanted));
        bytes.resize(have);
        if (!read_exact(fd, bytes.data() + size, have - size, size))
            return fail_read(size, have - size);
    }
    Header h;
    std::string wrong = parse_header(bytes, h);
    if (wrong.empty()) wrong = check_layout(h, required);
    if (!wrong.empty())
        return fail(gencode::Corrupt, subcode::Corrupt, "Corrupt table (" + wrong + ")");
    // The size was taken before the count was read, and a count only grows:
    // a healthy table never shows more than one record past it here.
    wrong = short_count(h, h.count, file_size);
    if (!wrong.empty())
        return fail(gencode::Corrupt, subcode::Damaged, "Damaged table (" + wrong + ")");
    bytes.resize(std::min(bytes.size(), h.header_length));
    std::unique_ptr<Table> t(new Table(fd, path, std::move(h)));
    t->dev_ = st.st_dev;
    t->ino_ = st.st_ino;
    t->header_bytes_ = std::move(bytes);
    t->checked_layout_ = required;
    t->opened_count_ = t->header_.count;
    t->opened_size_ = file_size;
    return t;
}

bool Table::create(const std::string& path, const Layout& layout) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return true;
    const std::vector<unsigned char> bytes = empty_table(layout, local_days());
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = directory_of(path) + "/." + base + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        report(gencode::Create, subcode::CreateError, "Create error", path, errno);
        return false;
    }
    // mkostemp makes the file private; a shared table is as the umask says.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    const bool written = write_exact(fd, bytes.data(), bytes.size(), 0);
    const int write_errno = errno;
    ::close(fd);
    // link, unlike rename, fails when another process made the table first,
    // and then that table stays.
    int error = written ? 0 : write_errno;
    if (written && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) error = errno;
    ::unlink(temp.c_str());
    if (error) {
        report(gencode::Create, subcode::CreateError, "Create error", path, error);
        return false;
    }
    return true;
}

Table::Table(int fd, std::string path, Header h)
    : fd_(fd), path_(std::move(path)), header_(std::move(h)), record_(header_.record_length, ' ') {}

Table::~Table() {
    write_changes();
    if (fd_ >= 0) ::close(fd_);  // which drops every lock of this open
}

// The first record becomes current when a record is first wanted, so that
// an open that only asks for the count reads none.
void Table::settle() const {
    Table& self = const_cast<Table&>(*this);
    if (unsettled_) {
        self.go_to(1);
    } else if (reload_) {
        self.go_to(recno_);
    }
}

void Table::point_at(std::int64_t record, std::int64_t count) {
    write_changes();
    unsettled_ = false;
    recno_ = record;
    reload_ = true;
    known_count_ = count;
}

std::int64_t Table::whole_count_at_open() const {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(opened_count_, whole_records(header_, opened_size_)));
}

std::int64_t Table::record_number() const {
    settle();
    return recno_;
}

// ---- records

std::uint64_t Table::record_offset(std::int64_t record) const {
    // Records count from 1: with a header of 97 bytes and records of 33, record 3 starts at 97 + 2
    // * 33 = 163.
    return header_.header_length + static_cast<std::uint64_t>(record - 1) * header_.record_length;
}

bool Table::read_header_count(std::uint32_t& count) {
    unsigned char bytes[4];
    if (!read_exact(fd_, bytes, sizeof bytes, kCountOffset)) {
        report_read(path_, kCountOffset, sizeof bytes);
        return false;
    }
    count = read_u32(bytes);
    return true;
}

std::int64_t Table::record_count() {
    std::uint32_t count = 0;
    struct stat st {};
    if (read_header_count(count)) {
        if (::fstat(fd_, &st) != 0)
            report(gencode::Read, subcode::ReadError, "Read error", path_, errno);
        else
            header_.count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
                count, whole_records(header_, static_cast<std::uint64_t>(st.st_size))));
    }
    return static_cast<std::int64_t>(header_.count) + (appended_ ? 1 : 0);
}

std::int64_t Table::header_count() {
    std::uint32_t count = 0;
    return read_header_count(count) ? static_cast<std::int64_t>(count) : header_.count;
}

bool Table::records_after(std::int64_t position) {
    std::uint32_t count = 0;
    // With a count of 5 and position 5 the answer is false without a look at the file's size. A
    // pending append skips this shortcut, since the header does not count it yet.
    if (!appended_ && read_header_count(count) && count <= position) return false;
    return record_count() > position;
}

// A record that cannot be read in full becomes blank, with no report.
void Table::load_record() {
    if (!read_exact(fd_, record_.data(), record_.size(), record_offset(recno_)))
        std::fill(record_.begin(), record_.end(), ' ');
}

bool Table::go_to(std::int64_t record) {
    unsettled_ = reload_ = false;
    known_count_ = -1;
    write_changes();
    return land_on(record, record_count());
}

bool Table::go_to_counted(std::int64_t record, std::int64_t count) {
    unsettled_ = reload_ = false;
    known_count_ = -1;
    write_changes();
    return land_on(record, count);
}

bool Table::land_on(std::int64_t record, std::int64_t count) {
    if (record >= 1 && record <= count) {
        recno_ = record;
        load_record();
        return true;
    }
    recno_ = count + 1;
    std::fill(record_.begin(), record_.end(), ' ');
    return false;
}

bool Table::path_names_this_file() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_;
}

const Field* Table::field(std::string_view name) {
    const Field* f = find_field(header_, name);
    if (!f)
        report(gencode::Argument, subcode::NoField,
               "No field " + std::string(name) + " in the table", path_);
    return f;
}

std::string Table::read(std::string_view name) {
    settle();
    const Field* f = field(name);
    if (!f) return {};
    return std::string(reinterpret_cast<const char*>(record_.data() + f->offset), f->width);
}

bool Table::assign(std::string_view name, std::string_view text) {
    settle();
    const Field* f = field(name);
    if (!f) return false;
    if (recno_ > static_cast<std::int64_t>(header_.count) && !appended_) {
        report(gencode::Argument, subcode::NoRecord,
               "No current record to write " + std::string(name), path_);
        return false;
    }
    const std::size_t n = std::min(text.size(), f->width);
    std::copy_n(text.begin(), n, record_.begin() + static_cast<std::ptrdiff_t>(f->offset));
    std::fill_n(record_.begin() + static_cast<std::ptrdiff_t>(f->offset + n), f->width - n, ' ');
    if (dirty_from_ == dirty_to_) {
        dirty_from_ = f->offset;
        dirty_to_ = f->offset + f->width;
    } else {
        dirty_from_ = std::min(dirty_from_, f->offset);
        dirty_to_ = std::max(dirty_to_, f->offset + f->width);
    }
    return true;
}

bool Table::deleted() const {
    settle();
    return !record_.empty() && record_[0] == kDeletedFlag;
}

void Table::mark_deleted() {
    settle();
    if (recno_ > static_cast<std::int64_t>(header_.count) && !appended_) {
        report(gencode::Argument, subcode::NoRecord, "No current record to mark deleted", path_);
        return;
    }
    record_[0] = kDeletedFlag;
    dirty_from_ = 0;
    dirty_to_ = std::max<std::size_t>(dirty_to_, 1);
}

void Table::write_bytes(const unsigned char* data, std::size_t size, std::uint64_t offset) {
    if (!write_exact(fd_, data, size, offset))
        report(gencode::Write, subcode::WriteError, "Write error", path_, errno);
}

bool Table::append_blank() {
    write_changes();
    if (!table_locked_) {
        if (!set_lock(F_WRLCK, kLockBase, 0)) {
            report(gencode::AppendLock, subcode::AppendLock, "Append lock failed", path_, 0, true);
            return false;
        }
        table_locked_ = true;
        lock_for_append_ = true;
    }
    if (!count_covers_the_file()) {
        if (lock_for_append_) {
            set_lock(F_UNLCK, kLockBase, 0);
            table_locked_ = lock_for_append_ = false;
        }
        return false;
    }
    recno_ = static_cast<std::int64_t>(header_.count) + 1;
    unsettled_ = reload_ = false;
    std::fill(record_.begin(), record_.end(), ' ');
    appended_ = true;
    dirty_from_ = dirty_to_ = 0;
    return true;
}

bool Table::count_covers_the_file() {
    std::uint32_t count = 0;
    struct stat st {};
    if (!read_header_count(count)) return false;
    if (::fstat(fd_, &st) != 0) {
        report(gencode::Read, subcode::ReadError, "Read error", path_, errno);
        return false;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::string wrong = short_count(header_, count, size);
    if (!wrong.empty()) {
        report(gencode::Corrupt, subcode::Damaged, "Damaged table (" + wrong + ")", path_);
        return false;
    }
    // The count as record_count() takes it, from the same two reads.
    header_.count =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(count, whole_records(header_, size)));
    append_file_size_ = size;
    return true;
}

void Table::write_changes() {
    if (appended_) {
        appended_ = false;
        const std::uint64_t at = record_offset(recno_);
        // Whatever stands past the count (an unfinished record of a killed
        // writer) is cut off by an end mark first, so no peer reads it as a
        // record while this one is written. The size is the append's, taken
        // under the table lock this record is written under.
        if (append_file_size_ != at + 1) write_bytes(&kFileEnd, 1, at);
        std::vector<unsigned char>& body = scratch_;  // kept from append to append
        body.assign(record_.begin() + 1, record_.end());
        body.push_back(kFileEnd);
        write_bytes(body.data(), body.size(), at + 1);
        write_bytes(record_.data(), 1, at);
        unsigned char stamp[7];
        date_bytes(local_days(), stamp);
        write_u32(stamp + 3, static_cast<std::uint32_t>(recno_));
        write_bytes(stamp, sizeof stamp, kDateOffset);
        header_.count = static_cast<std::uint32_t>(recno_);
        if (lock_for_append_) {
            set_lock(F_UNLCK, kLockBase, 0);
            table_locked_ = lock_for_append_ = false;
            locked_record_ = 0;
        }
    } else if (dirty_to_ > dirty_from_ && recno_ <= static_cast<std::int64_t>(header_.count)) {
        write_bytes(record_.data() + dirty_from_, dirty_to_ - dirty_from_,
                    record_offset(recno_) + dirty_from_);
    }
    dirty_from_ = dirty_to_ = 0;
}

// ---- locks

bool Table::set_lock(short type, std::int64_t start, std::int64_t length,
                     std::optional<std::chrono::milliseconds> wait) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(start);
    lock.l_len = static_cast<off_t>(length);
    if (type == F_UNLCK) return ::fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    locked_ever_ = true;  // asked for: the close lets go of whatever it got, unless unlocked
    return wait_for_lock(fd_, lock, wait.value_or(g_lock_wait));
}

bool Table::lock_table() {
    return take_table_lock(std::nullopt);
}

bool Table::lock_table_within(std::chrono::milliseconds wait) {
    return take_table_lock(wait);
}

bool Table::take_table_lock(std::optional<std::chrono::milliseconds> wait) {
    if (table_locked_) {
        lock_for_append_ = false;  // the caller's now, until unlock()
        return true;
    }
    if (!set_lock(F_WRLCK, kLockBase, 0, wait)) return false;
    table_locked_ = true;
    // The current record is read again when it is next wanted, under this
    // lock: a lock taken only to append reads none.
    if (!appended_ && dirty_to_ == dirty_from_) reload_ = true;
    return true;
}

bool Table::lock_record() {
    // A record not read yet is read once, under the lock.
    if (unsettled_) {
        unsettled_ = false;
        recno_ = 1;
        reload_ = true;
    }
    const std::int64_t known = known_count_;
    known_count_ = -1;
    if (appended_ || table_locked_) return appended_ || recno_ <= record_count();
    if (recno_ < 1 || recno_ > (known >= 0 ? known : record_count())) return false;
    if (locked_record_ == recno_) return true;
    if (locked_record_) set_lock(F_UNLCK, kLockBase + locked_record_, 1);
    locked_record_ = 0;
    if (!set_lock(F_WRLCK, kLockBase + recno_, 1)) return false;
    locked_record_ = recno_;
    if (dirty_to_ == dirty_from_) {
        load_record();
        reload_ = false;
    }
    return true;
}

void Table::unlock() {
    write_changes();
    if (table_locked_ || locked_record_) set_lock(F_UNLCK, kLockBase, 0);
    table_locked_ = lock_for_append_ = false;
    locked_record_ = 0;
    locked_ever_ = false;  // nothing of this open is locked now
}

// ---- signs of life

namespace {

// The descriptors that hold this process's marks, one a table file, open
// for the life of the process (closing one would drop its marks).
struct MarkFile {
    int fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
};
std::map<std::string, MarkFile>& mark_files() {
    static std::map<std::string, MarkFile> files;
    return files;
}

bool mark_in_range(std::int64_t record) {
    return record >= 1 && record < kLockBase - kLivenessBase;
}

struct flock mark_lock(short type, std::int64_t record) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(kLivenessBase + record);
    lock.l_len = 1;
    return lock;
}

bool mark_held(int fd, std::int64_t record) {
    struct flock probe = mark_lock(F_WRLCK, record);
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

bool mark_alive(const std::string& path, std::int64_t record) {
    if (!mark_in_range(record)) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    MarkFile& f = mark_files()[path];
    // A table made again under the same name is another file: its marks
    // need a descriptor of their own (the old one keeps the old marks).
    if (f.fd >= 0 && (f.dev != st.st_dev || f.ino != st.st_ino)) f.fd = -1;
    if (f.fd < 0) {
        f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (f.fd < 0) return false;
        struct stat opened {};
        ::fstat(f.fd, &opened);
        f.dev = opened.st_dev;
        f.ino = opened.st_ino;
    }
    struct flock lock = mark_lock(F_RDLCK, record);
    return ::fcntl(f.fd, F_OFD_SETLK, &lock) == 0;
}

bool is_alive(const std::string& path, std::int64_t record) {
    if (!mark_in_range(record)) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    const bool held = mark_held(fd, record);
    ::close(fd);
    return held;
}

bool Table::holder_alive(std::int64_t record) const {
    return mark_in_range(record) && mark_held(fd_, record);
}

}  // namespace kv::dbf
