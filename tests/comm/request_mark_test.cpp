// A connection request carries its requester's sign of life from the moment
// another process can see it: a gateway reads the exchange table without a
// lock, and a request it finds without the mark it takes for one whose
// client has ended, and lets go of it unserved.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kvlib/comm/exchange.hpp"
#include "kvlib/core/value.hpp"
#include "kvlib/dbf/shared_table.hpp"
#include "kvlib/dbf/table.hpp"
#include "tests/support/shared_tables_fixture.hpp"

namespace kv::comm::testing {
namespace {

using core::Value;

class RequestMarkTest : public core::testing::SharedTablesTest {
  protected:
    void SetUp() override {
        SharedTablesTest::SetUp();
        core::testing::run("KV_SVSP(\"" + dir + "\")\nKV_SVSL(\"2\")\n" +
                           "KV_NEWSERVER(\"Client\", \"Slave\", \"000\")\n");
    }
    std::string table() const { return dir + "/KV2.DBF"; }
};

// The header's record count, as a reader without a lock sees it.
std::int64_t header_count(int fd) {
    unsigned char b[4] = {};
    if (::pread(fd, b, sizeof b, 4) != static_cast<ssize_t>(sizeof b)) return 0;
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::int64_t>(b[3]) << 24);
}

TEST_F(RequestMarkTest, ARequestIsMarkedAliveBeforeTheCountShowsIt) {
    exchange_connect({Value::text("TCPIP")});  // makes the table
    ASSERT_TRUE(dbf::is_alive(table(), 1));
    const int fd = ::open(table().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The watcher's own open, made here: its test of a mark is one fcntl.
    const std::unique_ptr<dbf::Table> seen = dbf::Table::open(table(), dbf::exchange_layout());
    ASSERT_TRUE(seen);

    // A watcher on another thread, reading the count the moment it changes
    // and testing each newly counted request's mark at once, as the gateway
    // does. With the mark taken after the record is written it finds
    // requests without one: the process's own unlock and the mark's open
    // take longer than the watcher's one fcntl, and the more marks the process
    // holds, the more often.
    constexpr int kRequests = 5000;
    std::atomic<bool> done{false};
    std::vector<std::int64_t> unmarked;
    std::int64_t watched = 1;
    std::thread watcher([&] {
        while (!done.load() || watched < header_count(fd)) {
            const std::int64_t count = header_count(fd);
            for (; watched < count; ++watched)
                if (!seen->holder_alive(watched + 1)) unmarked.push_back(watched + 1);
        }
    });
    for (int i = 0; i < kRequests; ++i) exchange_connect({Value::text("TCPIP")});
    done = true;
    watcher.join();
    ::close(fd);

    EXPECT_EQ(watched, kRequests + 1) << "the watcher saw every request";
    int marked = 0;
    for (std::int64_t n = 1; n <= kRequests + 1; ++n) marked += dbf::is_alive(table(), n);
    EXPECT_EQ(marked, kRequests + 1) << "every request keeps its mark while the process runs";
    EXPECT_TRUE(unmarked.empty()) << unmarked.size() << " of " << kRequests
                                  << " requests were counted before they were marked, the first "
                                  << unmarked.front();
}

}  // namespace
}  // namespace kv::comm::testing
