// The error log when another writer slips in between the create of the log
// and the creator's lock: this program's own fcntl stands in front of the
// system's and, at the creator's first try for the lock, lets a second
// writer (another open of the file, as another process would have) take
// the lock first and write the header with its entry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <string>

#include "errors/html_log.hpp"
#include "tests/support/files.hpp"
#include "tests/support/run_process.hpp"

namespace {

// The writer to run at the next try for a lock on the log, once.
void (*g_before_the_lock)() = nullptr;

}  // namespace

// Every fcntl of this program comes here and goes on to the system; a try
// for a whole-file write lock first runs the writer set up to slip in.
extern "C" int fcntl(int fd, int cmd, ...) {
    va_list ap;
    va_start(ap, cmd);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (cmd == F_OFD_SETLK && g_before_the_lock &&
        static_cast<struct flock*>(arg)->l_type == F_WRLCK) {
        void (*writer)() = g_before_the_lock;
        g_before_the_lock = nullptr;
        writer();
    }
    return static_cast<int>(::syscall(SYS_fcntl, fd, cmd, arg));
}

namespace {

using kv::testing::read_file;
using kv::testing::TempDir;

// One entry through the log's own calls, as the error report writes it.
void write_entry(const std::string& text) {
    const int handle = kv::errors::html_errorlog();
    ASSERT_GT(handle, 0);
    kv::errors::html_linetext(handle, text);
    kv::errors::html_end(handle);
}

TEST(ErrorLogLockRace, AWriterThatHadTheLockBeforeTheFilesMakerLeavesOneHeader) {
    TempDir dir;
    kv::errors::error_log().logging = true;
    kv::errors::set_error_log_file(dir.file("ErrorLog.htm"));
    g_before_the_lock = [] { write_entry("second to open, first to lock"); };
    write_entry("made the file");
    EXPECT_EQ(g_before_the_lock, nullptr) << "the writer never slipped in";

    const std::string text = read_file(dir.file("ErrorLog.htm"));
    EXPECT_EQ(kv::testing::count_of(text, "<TITLE>"), 1) << text;
    EXPECT_EQ(text.rfind("<HTML><HEAD><TITLE>", 0), 0u) << text;
    EXPECT_EQ(kv::testing::count_of(text, "</BODY></HTML>"), 2) << text;
    const std::size_t first = text.find("second to open, first to lock<BR>");
    const std::size_t second = text.find("made the file<BR>");
    ASSERT_NE(first, std::string::npos) << text;
    ASSERT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second) << text;
}

}  // namespace
