// The two tables of a shared directory watched read-only (see watcher.hpp).
#include "tools/kvwatch/watcher.hpp"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kvlib/core/text.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "kvlib/dbf/table.hpp"

namespace kv::kvwatch {

namespace {

// Records read in one go: a few megabytes of the exchange table.
constexpr std::int64_t kChunk = 8192;
// How far before a CONNECT or BIND record its data items are looked for.
constexpr std::int64_t kEndpointReach = 4096;
// Liveness is asked at most this often (an open and a lock test a mark).
constexpr std::chrono::milliseconds kLivenessEvery{1000};
constexpr std::chrono::milliseconds kRecheckEvery{100};
// Followed records this close together are read in one go.
constexpr std::int64_t kRecheckGap = 32;

}  // namespace

struct Watcher::Table {
    std::string file;
    std::string path;
    const dbf::Layout* layout;
    bool registry;
    std::unique_ptr<dbf::TableReader> reader;
    std::unique_ptr<comm::exchange::RecordBytes> exchange_fields;
    const dbf::Field* registry_fields[3] = {nullptr, nullptr, nullptr};
    std::string problem;
    std::int64_t seen = 0;        // records read from the end: 1 .. seen are known
    std::int64_t older_left = 0;  // records 1 .. older_left still to read
    std::int64_t count = 0;
    bool touched = true;  // the directory said it changed
    // After the first look a table that appears where none could be read
    // brings new records; what was there at start-up, after a pack, or in a
    // file put in place of the one being read (a pack into a new file) is old.
    bool looked = false;
    bool replaced = false;
};

Watcher::Watcher(std::string dir, WatchOptions options)
    : dir_(std::move(dir)), options_(options), model_(options.limits) {
    while (dir_.size() > 1 && dir_.back() == '/') dir_.pop_back();
    auto table = [&](std::string_view file, const dbf::Layout& layout, bool registry) {
        auto t = std::make_unique<Table>();
        t->file = std::string(file);
        t->path = dir_ + "/" + t->file;
        t->layout = &layout;
        t->registry = registry;
        return t;
    };
    registry_ = table(dbf::kRegistryFile, dbf::registry_layout(), true);
    exchange_ = table(comm::exchange::kTableFile, dbf::exchange_layout(), false);
    watch_directory();
}

Watcher::~Watcher() {
    if (notify_fd_ >= 0) ::close(notify_fd_);
}

void Watcher::watch_directory() {
    notify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify_fd_ < 0) return;
    const std::uint32_t events = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
    if (inotify_add_watch(notify_fd_, dir_.c_str(), events) < 0) {
        ::close(notify_fd_);
        notify_fd_ = -1;
    }
}

Clock::duration Watcher::recheck_every() const {
    return std::max<Clock::duration>(kRecheckEvery, recheck_took_ * 20);
}

Clock::time_point Watcher::due() const {
    return recheck_wanted_ ? rechecked_at_ + recheck_every() : Clock::time_point::max();
}

bool Watcher::all_read() const {
    return registry_->older_left == 0 && exchange_->older_left == 0;
}

bool Watcher::refresh(bool changed) {
    if (changed && notify_fd_ >= 0) {
        // Which tables the events name; an overflow or the directory's own
        // end touches both.
        alignas(inotify_event) char buf[8192];
        for (;;) {
            const ssize_t n = ::read(notify_fd_, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                const std::string name = e->len ? std::string(e->name) : std::string();
                if (name.empty() || name == registry_->file) registry_->touched = true;
                if (name.empty() || name == exchange_->file) exchange_->touched = true;
                if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                    ::close(notify_fd_);
                    notify_fd_ = -1;
                    break;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
            if (notify_fd_ < 0) break;
        }
    }
    // Without a watch every look is a full one; a lost watch is set again
    // (the directory may be back).
    if (notify_fd_ < 0) {
        registry_->touched = exchange_->touched = true;
        watch_directory();
    }
    bool any = false, registry_reset = false, exchange_reset = false;
    any |= refresh_table(*registry_, registry_->touched, registry_reset);
    any |= refresh_table(*exchange_, exchange_->touched, exchange_reset);
    // The marks of the records still followed are read again after a change,
    // at most every kRecheckEvery, and never for more than a twentieth of the
    // time: a burst of appends costs one reading, and a huge backlog keeps
    // its rereading to about 5% of a core.
    if (exchange_->touched) recheck_wanted_ = true;
    if (exchange_reset || !exchange_->reader) recheck_wanted_ = false;
    const Clock::time_point now = Clock::now();
    if (recheck_wanted_ && exchange_->reader && now - rechecked_at_ >= recheck_every()) {
        recheck_followed();
        recheck_wanted_ = false;
        rechecked_at_ = now;
        recheck_took_ = Clock::now() - now;
        any = true;
    }
    registry_->touched = exchange_->touched = false;
    if (any) {
        find_requests();
        find_endpoints();
    }
    // Liveness costs an open a mark: asked at the first look and then once
    // a second, not at every record.
    look_at_liveness(liveness_at_ == Clock::time_point{}, any);
    return any;
}

bool Watcher::refresh_table(Table& t, bool changed, bool& reset) {
    // A table that was removed or made anew is read again from nothing.
    if (t.reader && changed && !t.reader->still_at_path()) {
        t.reader.reset();
        t.problem.clear();
        t.replaced = true;
    }
    auto forget = [&] {
        reset = true;
        if (t.registry)
            model_.reset_registry();
        else
            model_.reset_exchange();
        t.seen = t.older_left = t.count = 0;
    };
    if (!t.reader) {
        if (!changed && !t.problem.empty()) return false;
        std::string error;
        t.reader = dbf::TableReader::open(t.path, error, *t.layout);
        const bool had = t.seen > 0 || t.problem.empty();
        if (!t.reader) {
            const std::string problem = t.file + ": " + error;
            const bool news = problem != t.problem;
            t.problem = problem;
            t.looked = true;
            t.replaced = false;  // what appears here next is a new table
            if (had) forget();
            return news || had;
        }
        t.problem.clear();
        forget();
        if (t.registry) {
            for (int i = 0; i < 3; ++i)
                t.registry_fields[i] = dbf::find_field(t.reader->header(), (*t.layout)[i].name);
        } else {
            t.exchange_fields = std::make_unique<comm::exchange::RecordBytes>(t.reader->header());
        }
    }
    std::int64_t count = 0;
    std::string error;
    if (!t.reader->count(count, error, changed)) {
        t.problem = t.file + ": " + error;
        t.reader.reset();
        forget();
        return true;
    }
    bool any = false;
    // A foreign writer's short count (the records past it are not read), or
    // a count past the file's end (cut short, or a count written by hand):
    // the table is shown as damaged while it lasts. One record either way is
    // an append under way.
    const std::int64_t beyond = t.reader->file_records() - t.reader->header_count();
    std::string problem;
    if (beyond > 1 || beyond < -1)
        problem = t.file + ": damaged table (the header counts " +
                  std::to_string(t.reader->header_count()) + " records, the file holds " +
                  std::to_string(t.reader->file_records()) + ")";
    if (problem != t.problem) {
        t.problem = problem;
        any = true;
    }
    bool packed = false;
    if (count < t.seen) {
        // Packed by another program: what was known is no longer the table.
        forget();
        packed = any = true;
    }
    t.count = count;
    const bool start = t.seen == 0 && t.older_left == 0;
    const bool fresh = t.looked && !packed && !t.replaced;
    t.looked = true;
    t.replaced = false;
    if (start && count > 0) {
        // Start-up: the newest records, the others later.
        const std::int64_t first = std::max<std::int64_t>(1, count - options_.window + 1);
        read_range(t, first, count, fresh);
        t.older_left = first - 1;
        t.seen = count;
        return true;
    }
    if (count > t.seen) {
        read_range(t, t.seen + 1, count, true);
        t.seen = count;
        any = true;
    }
    return any;
}

void Watcher::read_range(Table& t, std::int64_t first, std::int64_t last, bool fresh) {
    std::vector<unsigned char> bytes;
    for (std::int64_t from = first; from <= last; from += kChunk) {
        const std::int64_t n = std::min(kChunk, last - from + 1);
        std::string error;
        if (!t.reader->read_records(from, n, bytes, error)) {
            t.problem = t.file + ": " + error;
            return;
        }
        take(t, bytes, from, n, fresh);
    }
}

void Watcher::take(Table& t, const std::vector<unsigned char>& bytes, std::int64_t first,
                   std::int64_t n, bool fresh) {
    const std::size_t length = t.reader->header().record_length;
    const Clock::time_point now = Clock::now();
    for (std::int64_t i = 0; i < n; ++i) {
        const std::span<const unsigned char> rec(
            bytes.data() + static_cast<std::size_t>(i) * length, length);
        const std::int64_t number = first + i;
        if (t.registry) {
            auto text = [&](int f) {
                return t.registry_fields[f] ? dbf::field_text(rec, *t.registry_fields[f])
                                            : std::string();
            };
            model_.add_registration(number, text(0), text(1), text(2));
        } else {
            const Record r = t.exchange_fields->read(rec, number);
            model_.absorb(r, now, fresh);
            if (fresh && on_new_record) on_new_record(r);
        }
    }
}

bool Watcher::read_older(std::chrono::milliseconds budget) {
    const Clock::time_point until = Clock::now() + budget;
    bool read = false;
    for (Table* t : {registry_.get(), exchange_.get()}) {
        while (t->reader && t->older_left > 0 && Clock::now() < until) {
            const std::int64_t first = std::max<std::int64_t>(1, t->older_left - kChunk + 1);
            read_range(*t, first, t->older_left, false);
            t->older_left = first - 1;
            read = true;
        }
    }
    if (read) {
        find_requests();
        find_endpoints();
    }
    if (read && all_read()) look_at_liveness(true, true);
    return !all_read();
}

void Watcher::recheck_followed() {
    Table& t = *exchange_;
    const std::vector<std::int64_t> numbers = model_.followed();
    const std::size_t length = t.reader->header().record_length;
    std::vector<unsigned char> bytes;
    // Neighbouring records are read in one go, up to a chunk at a time.
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] - numbers[j] <= kRecheckGap &&
               numbers[j + 1] - numbers[i] < kChunk)
            ++j;
        const std::int64_t first = numbers[i], last = std::min(numbers[j], t.seen);
        std::string error;
        if (first <= last && t.reader->read_records(first, last - first + 1, bytes, error)) {
            for (std::size_t k = i; k <= j && numbers[k] <= last; ++k) {
                const std::size_t at = static_cast<std::size_t>(numbers[k] - first) * length;
                model_.recheck(t.exchange_fields->read(
                    std::span<const unsigned char>(bytes.data() + at, length), numbers[k]));
            }
        }
        i = j + 1;
    }
}

void Watcher::find_requests() {
    Table& t = *exchange_;
    if (!t.reader) return;
    std::vector<unsigned char> bytes;
    const Clock::time_point now = Clock::now();
    // A connection of the records read whose request lies before them: the
    // request alone is read, by its number, so that the connection shows
    // with its requester and state without reading what lies between.
    for (std::int64_t n : model_.requests_wanted()) {
        std::string error;
        if (n > t.seen || !t.reader->read_records(n, 1, bytes, error)) continue;
        const Record r = t.exchange_fields->read(bytes, n);
        if (r.kind == Kind::Request) model_.absorb(r, now, false, false);
    }
}

void Watcher::find_endpoints() {
    Table& t = *exchange_;
    if (!t.reader) return;
    const std::size_t length = t.reader->header().record_length;
    std::vector<unsigned char> bytes;
    for (const auto& [connection, at] : model_.endpoints_wanted()) {
        // The data items of a CONNECT or BIND are the client's data records
        // on that connection just before it.
        const std::int64_t first = std::max<std::int64_t>(1, at - kEndpointReach);
        std::string error;
        std::vector<std::string> items;
        if (at - 1 >= first && t.reader->read_records(first, at - first, bytes, error)) {
            for (std::int64_t n = at - 1; n >= first && items.size() < 2; --n) {
                const std::size_t off = static_cast<std::size_t>(n - first) * length;
                const Record r = t.exchange_fields->read(
                    std::span<const unsigned char>(bytes.data() + off, length), n);
                if (r.connection() != connection || r.kind == Kind::Request) continue;
                if (r.kind != Kind::Data) break;  // an earlier command's items
                items.insert(items.begin(), std::string(core::trim_blanks(r.r3)));
            }
        }
        model_.set_endpoint(connection, std::move(items));
    }
}

void Watcher::look_at_liveness(bool now, bool records_came) {
    const Clock::time_point t = Clock::now();
    const bool due = now || t - liveness_at_ >= kLivenessEvery;
    if (!due && !records_came) return;
    if (due) {
        liveness_at_ = t;
        looked_registrations_.clear();
        looked_requests_.clear();
        alive_registrations_.clear();
        alive_requests_.clear();
    }
    // Between the looks of every mark, a registration or request not seen
    // before is looked at once.
    bool changed = due;
    auto look = [&](const std::vector<std::int64_t>& numbers, const std::string& path,
                    std::set<std::int64_t>& looked, std::set<std::int64_t>& alive) {
        for (std::int64_t n : numbers) {
            if (!looked.insert(n).second) continue;
            changed = true;
            if (dbf::is_alive(path, n)) alive.insert(n);
        }
    };
    look(model_.registrations(), registry_->path, looked_registrations_, alive_registrations_);
    look(model_.open_requests(), exchange_->path, looked_requests_, alive_requests_);
    if (changed) model_.set_alive(alive_registrations_, alive_requests_);
}

Snapshot Watcher::snapshot(Clock::time_point now) {
    Snapshot s = model_.snapshot(now);
    s.shared = dir_;
    auto status = [](const Table& t) {
        return TableStatus{t.file, t.problem, t.count, t.count ? t.older_left + 1 : 0};
    };
    s.registry = status(*registry_);
    s.exchange = status(*exchange_);
    struct stat st {};
    if (::stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        s.registry.problem = s.exchange.problem =
            "the shared directory " + dir_ + " " +
            (errno == ENOENT ? "is missing" : "cannot be read");
    }
    return s;
}

}  // namespace kv::kvwatch
