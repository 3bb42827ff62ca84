// A second process for the table layer's multi-process tests.
//
//   dbf_peer append TABLE WRITER COUNT   appends COUNT records to the exchange
//       table TABLE (created when missing): KV_R1 the writer's name, KV_R3
//       the record's sequence number from 1. After each append has been
//       committed it prints "WRITER N" and flushes, so that a test that
//       kills it knows what it acknowledged. Its lock is tried for up to a
//       minute, not the layer's two seconds: writers that take turns with
//       the lock on a loaded machine must not be refused, since a record
//       that is then not written could hide one that was lost. A refused
//       lock prints "Lock Process Failed" on standard error; the exit status
//       counts them.
//   dbf_peer hold TABLE SECONDS         takes the table lock of the
//       existing table TABLE, prints "locked", holds it for SECONDS, and
//       exits.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kvlib/dbf/dbf.hpp"
#include "kvlib/dbf/shared_table.hpp"

using namespace kv;

namespace {

int append(const std::string& table, const std::string& writer, long count) {
    if (!dbf::open_shared(table, dbf::exchange_layout(), true)) return 100;
    dbf::set_lock_wait(std::chrono::minutes(1));
    int refused = 0;
    for (long n = 1; n <= count; ++n) {
        if (!dbf::lock_table()) {
            std::fprintf(stderr, "Lock Process Failed\n");
            ++refused;
            continue;
        }
        dbf::append_blank();
        dbf::assign("OP_CODE", "3");
        dbf::assign("KV_R1", writer);
        dbf::assign("KV_R3", std::to_string(n));
        dbf::unlock();
        std::printf("%s %ld\n", writer.c_str(), n);
        std::fflush(stdout);
    }
    dbf::close_all();
    return refused;
}

int hold(const std::string& table, double seconds) {
    if (!dbf::open_shared(table) || !dbf::lock_table()) return 100;
    std::printf("locked\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    dbf::close_all();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "append" && argc == 5) return append(argv[2], argv[3], std::atol(argv[4]));
    if (what == "hold" && argc == 4) return hold(argv[2], std::atof(argv[3]));
    std::fprintf(stderr, "usage: dbf_peer append TABLE WRITER COUNT | hold TABLE SECONDS\n");
    return 2;
}
