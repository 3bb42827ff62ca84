// Any bytes opened as a table: the header read, every record and field read,
// then one record appended and read back. Every input must end in a usable
// table or a runtime error through the hook, never in a crash or a read
// outside the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "kvlib/core/assert.hpp"
#include "kvlib/core/errors.hpp"
#include "kvlib/dbf/table.hpp"

using namespace kv;

namespace {

int g_errors = 0;

bool set_up() {
    // Errors are the expected outcome of most inputs: counted, not fatal.
    core::set_error_hook([](const core::ErrorRecord&) {
        ++g_errors;
        return core::Value();
    });
    dbf::set_lock_wait(std::chrono::milliseconds(0));
    return true;
}

void read_every_record(dbf::Table& t) {
    const std::int64_t count = t.record_count();
    for (std::int64_t n = 1; n <= count; ++n) {
        KV_ASSERT(t.go_to(n), "a record within the count is there");
        for (const dbf::Field& f : t.header().fields) {
            const std::string text = t.read(f.name);
            KV_ASSERT(text.size() == f.width, "a field reads as wide as it is");
        }
        (void)t.deleted();
    }
    KV_ASSERT(!t.go_to(count + 1), "nothing past the count");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = set_up();
    (void)ready;
    const int fd = ::memfd_create("table", MFD_CLOEXEC);
    if (fd < 0) return 0;
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const int errors_before = g_errors;
    auto t = dbf::Table::open("/proc/self/fd/" + std::to_string(fd));
    KV_ASSERT(t || g_errors == errors_before + 1, "a table refused is one runtime error");
    if (t) {
        read_every_record(*t);
        const std::int64_t before = t->record_count();
        if (t->lock_table() && t->append_blank()) {
            const dbf::Field& first = t->header().fields.front();
            t->assign(first.name, "appended");
            t->unlock();
            KV_ASSERT(t->record_count() == before + 1, "the append is counted");
            read_every_record(*t);
        }
        KV_ASSERT(g_errors == errors_before, "a usable table reads and appends without errors");
    }
    ::close(fd);
    return 0;
}
