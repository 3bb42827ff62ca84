// The table layer's costs, each printed beside a baseline from the same run:
//  - appends per second by one process and by eight at once, through the
//    layer (table lock with its bounded retry, a blank record, three fields,
//    the commit, unlock) and as a bare pwrite of one record under an OFD
//    lock (the least an append between processes can cost);
//  - the cost of noticing new records (the reader's check at its position)
//    in a table of 1,000 and of 1,000,000 records, which must be the same.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kvlib/core/errors.hpp"
#include "kvlib/dbf/dbf.hpp"
#include "kvlib/dbf/shared_table.hpp"

using namespace kv;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void layer_appends(const std::string& table, long n) {
    dbf::open_shared(table, dbf::exchange_layout(), true);
    for (long i = 0; i < n; ++i) {
        if (!dbf::lock_table()) continue;
        dbf::append_blank();
        dbf::assign("OP_CODE", "3");
        dbf::assign("KV_R1", "Server1");
        dbf::assign("KV_R3", "a data text of a few words");
        dbf::unlock();
    }
    dbf::close_all();
}

void bare_appends(const std::string& table, long n) {
    const int fd = ::open(table.c_str(), O_RDWR | O_CLOEXEC);
    std::vector<char> record(371, ' ');
    struct flock lock {};
    lock.l_whence = SEEK_SET;
    lock.l_start = dbf::kLockBase;
    for (long i = 0; i < n; ++i) {
        lock.l_type = F_WRLCK;
        if (::fcntl(fd, F_OFD_SETLKW, &lock) != 0) continue;
        struct stat st {};
        ::fstat(fd, &st);
        if (::pwrite(fd, record.data(), record.size(), st.st_size) < 0) std::perror("pwrite");
        lock.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &lock);
    }
    ::close(fd);
}

// Appends per second by `processes` processes at once, each making `each`
// appends with `append`, started together.
double appends_per_second(const std::string& table, int processes, long each,
                          const std::function<void(const std::string&, long)>& append) {
    std::filesystem::remove(table);
    dbf::Table::create(table, dbf::exchange_layout());
    int go[2];
    if (::pipe(go) != 0) return 0;
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char c;
            if (::read(go[0], &c, 1) < 0) ::_exit(1);
            append(table, each);
            ::_exit(0);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    const Clock::time_point start = Clock::now();
    ::close(go[1]);  // every child's read returns
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    return static_cast<double>(processes) * static_cast<double>(each) / seconds_since(start);
}

// A table of `records` records, written in large blocks.
void make_table(const std::string& table, long records) {
    std::filesystem::remove(table);
    dbf::Table::create(table, dbf::exchange_layout());
    const int fd = ::open(table.c_str(), O_RDWR | O_CLOEXEC);
    const off_t header = 32 + 32 * 6 + 1;
    const long block = 10000;
    std::vector<char> bytes(static_cast<std::size_t>(block) * 371, ' ');
    for (long done = 0; done < records; done += block) {
        const long now = std::min(block, records - done);
        if (::pwrite(fd, bytes.data(), static_cast<std::size_t>(now) * 371,
                     header + static_cast<off_t>(done) * 371) < 0)
            std::perror("pwrite");
    }
    const char end = 0x1A;
    if (::pwrite(fd, &end, 1, header + static_cast<off_t>(records) * 371) < 0)
        std::perror("pwrite");
    unsigned char count[4];
    dbf::write_u32(count, static_cast<std::uint32_t>(records));
    if (::pwrite(fd, count, 4, 4) < 0) std::perror("pwrite");
    ::close(fd);
}

// Nanoseconds of one check for records after the last one, in a table of
// `records` records.
double notice_cost(const std::string& table, long records) {
    make_table(table, records);
    dbf::open_shared(table, dbf::exchange_layout());
    const std::int64_t position = dbf::record_count();
    const long checks = 200000;
    long seen = 0;
    const Clock::time_point start = Clock::now();
    for (long i = 0; i < checks; ++i) seen += dbf::new_records_since(position);
    const double ns = seconds_since(start) * 1e9 / checks;
    dbf::close_all();
    std::filesystem::remove(table);
    if (seen != 0 || position != records) std::printf("unexpected: %ld %ld\n", seen, records);
    return ns;
}

}  // namespace

int main() {
    core::set_error_hook([](const core::ErrorRecord& e) {
        std::fprintf(stderr, "%s\n", core::error_message(e).c_str());
        return core::Value();
    });
    char tmpl[] = "/tmp/kv-bench-tables-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string table = dir + "/KV2.DBF";

    const long one = 100000, eight = 20000;
    std::printf("appends a second            the layer    bare pwrite under an OFD lock\n");
    const double layer1 = appends_per_second(table, 1, one, layer_appends);
    const double bare1 = appends_per_second(table, 1, one, bare_appends);
    std::printf("  one process              %10.0f    %10.0f\n", layer1, bare1);
    const double layer8 = appends_per_second(table, 8, eight, layer_appends);
    const double bare8 = appends_per_second(table, 8, eight, bare_appends);
    std::printf("  eight processes at once  %10.0f    %10.0f\n", layer8, bare8);

    std::printf("noticing new records (one check, nothing new)\n");
    for (long records : {1000L, 1000000L})
        std::printf("  %8ld records          %8.0f ns\n", records, notice_cost(table, records));
    std::filesystem::remove_all(dir);
    return 0;
}
