// kvwatch: shows what goes on in a shared directory of level 2 and 3, the
// servers, connections, traffic, backlog, gateway clients and messages of
// its KV1.DBF and KV2.DBF, read-only, live in the terminal or once as text,
// JSON or a graph, or each new message as a line.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kvlib/dbf/shared_table.hpp"
#include "tools/kvwatch/output.hpp"
#include "tools/kvwatch/view.hpp"
#include "tools/kvwatch/watcher.hpp"

namespace {

constexpr const char* kUsage =
    "usage: kvwatch [--shared DIR] [--window N] [--all] [--once | --json | --follow | --dot]\n";

constexpr const char* kHelp = R"(
Shows the servers, connections, traffic, backlog, gateway clients and latest
messages of a shared directory's tables KV1.DBF and KV2.DBF. It only reads:
it takes no lock and writes nothing.

  --shared DIR  the shared directory (default: the content of VETOPATH.TXT
                in the current directory, trimmed, else the current
                directory)
  (none)        the full-screen view: q quits, arrows, PgUp and PgDn
                scroll, / filters by server name
  --once        one text snapshot of the view
  --json        one JSON object (servers, connections, traffic, backlog,
                gateway, messages; see docs/kvwatch.md)
  --follow      each new message of KV2.DBF as one line, until ended
  --dot         a Graphviz graph of who talks to whom
  --window N    records read from the end at start-up (default 100000);
                the view reads the older ones afterwards
  --all         with --once, --json or --dot: read every record first
  --help        this text
)";

// Exit status 2 stands for a bad command line; status 1 is kept for output that could not be
// written. Since the call does not return, the callers need no value or branch after it.
[[noreturn]] void usage_error(const std::string& what) {
    std::fprintf(stderr, "kvwatch: %s\n%s", what.c_str(), kUsage);
    std::exit(2);
}

// The directory used when --shared is not given. A path that is too long ends the program; after
// any other outcome whatever is in `path` counts, and an empty one becomes ".", so the result is
// never empty.
std::string default_shared_directory() {
    std::string path;
    const auto found = kv::dbf::read_veto_path_file(path);
    if (found == kv::dbf::VetoPathFile::TooLong) usage_error(kv::dbf::veto_path_too_long());
    // A shared path may be written with backslashes; an empty one is here.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path.empty() ? std::string(".") : path;
}

// Prints the records that arrive from now on. The hook is set here, after main's first refresh, so
// the records already in the table at start-up are not printed. The loop ends only when standard
// output fails.
int follow(kv::kvwatch::Watcher& w) {
    w.on_new_record = [](const kv::kvwatch::Record& r) {
        std::printf("%s\n", kv::kvwatch::follow_line(r).c_str());
    };
    for (;;) {
        pollfd p{w.change_fd(), POLLIN, 0};
        // Waits up to a second for a sign of change. With no descriptor to wait on it sleeps a
        // second instead and yields 0, and the test in the next line then passes true all the
        // same. A timeout or an interrupted poll passes false.
        const int ready = w.change_fd() >= 0 ? ::poll(&p, 1, 1000) : (::sleep(1), 0);
        w.refresh(ready > 0 || w.change_fd() < 0);
        // Flushing once a round also brings the lines to a pipe or file promptly, where standard
        // output is fully buffered and would otherwise hold them back.
        if (std::fflush(stdout) != 0) return 1;  // the reader went away
    }
}

}  // namespace

// Checks the arguments before a Watcher is made, so a usage error touches no table. With no mode
// it hands over to the full-screen view; --follow runs until its output fails; the other modes
// read, take one snapshot, print it and end.
int main(int argc, char** argv) {
    std::string shared, mode;
    bool shared_given = false, all = false;
    kv::kvwatch::WatchOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--shared") {
            if (++i >= argc) usage_error("--shared needs a directory");
            shared = argv[i];
            shared_given = true;
        } else if (a == "--window") {
            if (++i >= argc) usage_error("--window needs a number of records");
            // Digits only, and no more than a long long holds: strtoll alone
            // would take " 5" and "+5" and saturate a number too large.
            char* end = nullptr;
            // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE
            // would reject a good number.
            errno = 0;
            const long long n = std::strtoll(argv[i], &end, 10);
            // Refuses an empty argument, trailing text as in "12x", anything below 1 and a number
            // out of range. The digit search catches what strtoll skips or accepts in front of the
            // digits.
            if (!*argv[i] || *end || n < 1 || errno == ERANGE ||
                std::string_view(argv[i]).find_first_not_of("0123456789") != std::string_view::npos)
                usage_error(std::string("--window takes a whole number from 1 up, not ") + argv[i]);
            options.window = n;
        } else if (a == "--all") {
            all = true;
        } else if (a == "--once" || a == "--json" || a == "--follow" || a == "--dot") {
            // Giving the same mode twice is accepted; two different ones are an error.
            if (!mode.empty() && mode != a) usage_error(mode + " and " + a + " do not go together");
            mode = a;
        } else if (a == "--help" || a == "-h") {
            // Takes effect when it is reached: the arguments before it have been checked, those
            // after it are not looked at.
            std::printf("%s%s", kUsage, kHelp);
            return 0;
        } else {
            usage_error("unknown argument " + a);
        }
    }
    if (!shared_given) shared = default_shared_directory();
    // Only an explicit --shared "" gets here empty, since the default falls back to ".".
    if (shared.empty()) usage_error("--shared needs a directory");

    kv::kvwatch::Watcher watcher(shared, options);
    if (mode.empty()) return kv::kvwatch::run_view(watcher);
    if (mode == "--follow") {
        // Takes in what is already there before follow() sets its hook, and gives the record count
        // for the start message below.
        watcher.refresh(true);
        // Where the lines start, on standard error so that standard output
        // holds only records.
        const kv::kvwatch::Snapshot s = watcher.snapshot();
        if (s.exchange.problem.empty())
            std::fprintf(stderr, "kvwatch: following %s/KV2.DBF after record #%lld\n",
                         watcher.dir().c_str(), static_cast<long long>(s.exchange.records));
        else
            std::fprintf(stderr, "kvwatch: following %s (%s): every record once it is there\n",
                         watcher.dir().c_str(), s.exchange.problem.c_str());
        return follow(watcher);
    }
    watcher.refresh(true);
    // Repeats the reading of older records until none are reported left, so that the snapshot
    // below covers them too. The view and --follow have returned before this point and do not use
    // --all.
    if (all)
        while (watcher.read_older(std::chrono::milliseconds(1000))) {
        }
    const kv::kvwatch::Snapshot s = watcher.snapshot();
    if (mode == "--json") {
        std::fputs(kv::kvwatch::json(s).c_str(), stdout);
    } else if (mode == "--dot") {
        std::fputs(kv::kvwatch::dot(s).c_str(), stdout);
    } else {
        for (const kv::kvwatch::Line& l : kv::kvwatch::view_lines(s))
            std::printf("%s\n", l.text.c_str());
    }
    // Output is buffered, so a full disk or a closed pipe may show only at this flush; it then
    // becomes exit status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
