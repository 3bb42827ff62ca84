// The two tables of a shared directory watched read-only: KV1.DBF and
// KV2.DBF opened through dbf::TableReader (no lock, no write), followed by
// their header counts, read anew when a table is packed, removed or made
// anew, and fed into the Model. Start-up reads a window of the newest
// records; the older ones are read afterwards, a slice at a time, while
// what the window gave is already shown.
//
// A refresh with nothing new costs one read of each header's count. After
// a change in the directory it also looks at each table's path (a stat) and,
// at most ten times a second (less often when that reading is long),
// reads again the records whose marks may still
// change (those waiting, and the requests of open connections).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "kvlib/dbf/reader.hpp"
#include "tools/kvwatch/model.hpp"

namespace kv::kvwatch {

struct WatchOptions {
    std::int64_t window = 100000;  // records read at start-up, the newest
    Limits limits;
};

class Watcher {
  public:
    Watcher(std::string dir, WatchOptions options = {});
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    const std::string& dir() const { return dir_; }
    // A descriptor that is readable when something in the directory
    // changed (inotify), or -1 when the directory cannot be watched.
    int change_fd() const { return notify_fd_; }

    // Looks at both tables. `changed`: the change descriptor was readable
    // (its events are read here), or the caller wants a full look. True
    // when the picture may have changed.
    bool refresh(bool changed);
    // Reads older records for about `budget`; false once none is left.
    bool read_older(std::chrono::milliseconds budget);
    bool all_read() const;
    // When a reading put off by its rate falls due (a refresh then does it),
    // or Clock::time_point::max() when none waits.
    Clock::time_point due() const;

    // Each record of KV2.DBF that arrives while watching, once, in order.
    std::function<void(const Record&)> on_new_record;

    Snapshot snapshot(Clock::time_point now = Clock::now());

  private:
    struct Table;
    bool refresh_table(Table& t, bool changed, bool& reset);
    void read_range(Table& t, std::int64_t first, std::int64_t last, bool fresh);
    void take(Table& t, const std::vector<unsigned char>& bytes, std::int64_t first, std::int64_t n,
              bool fresh);
    void recheck_followed();
    Clock::duration recheck_every() const;
    void find_requests();
    void find_endpoints();
    // Tests every mark when `now` or a second has passed since the last
    // time; otherwise only the marks of records that came since.
    void look_at_liveness(bool now, bool records_came);
    void watch_directory();

    std::string dir_;
    WatchOptions options_;
    Model model_;
    std::unique_ptr<Table> registry_, exchange_;
    int notify_fd_ = -1;
    Clock::time_point liveness_at_{};
    bool recheck_wanted_ = false;
    Clock::time_point rechecked_at_{};
    Clock::duration recheck_took_{};
    std::set<std::int64_t> looked_registrations_, looked_requests_;
    std::set<std::int64_t> alive_registrations_, alive_requests_;
};

}  // namespace kv::kvwatch
