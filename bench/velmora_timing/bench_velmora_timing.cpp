// Measures the counter in its real window on the offscreen platform and
// prints the figures, each beside a baseline taken in the same run:
//   - the timer keeps its interval: ticks counted at Speed 10 over 5 s,
//     against a bare Qt timer of 10 ms in this process over the same time;
//   - while paused the process uses no processor time to speak of, against
//     the same process counting at Speed 10;
//   - the window is shown soon after the process starts, against the start
//     and end of the same program asked only for its usage line.
// The program is driven through its test hook (velmora --drive).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Run {
    std::string out;
    int status = -1;
    double started_ms = 0, ended_ms = 0;
};

// Starts velmora offscreen with the arguments and collects its output.
Run velmora(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "QT_QPA_PLATFORM=offscreen", VELMORA_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", 0, 0);
    Run r;
    pid_t pid;
    r.started_ms = now_ms();
    if (posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), environ) != 0) return r;
    close(out[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.ended_ms = now_ms();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// The "name=value" lines of a run, in order, by name.
std::map<std::string, std::vector<double>> values(const std::string& out) {
    std::map<std::string, std::vector<double>> v;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos)
            v[line.substr(0, eq)].push_back(std::stod(line.substr(eq + 1)));
        at = end + 1;
    }
    return v;
}

bool has(const std::map<std::string, std::vector<double>>& v, const char* name, std::size_t n) {
    auto it = v.find(name);
    return it != v.end() && it->second.size() >= n;
}

void timer_accuracy(int argc, char** argv) {
    constexpr int kSpanMs = 5000;
    Run r = velmora(
        {"--drive", "type text3 10; click btn3; clock; wait 5000; clock; print text1; close"});
    auto v = values(r.out);
    if (r.status != 0 || !has(v, "clock", 2) || !has(v, "text1", 1)) {
        std::printf("timer: the run failed (status %d)\n", r.status);
        return;
    }
    const double elapsed = v["clock"][1] - v["clock"][0];
    const double ticks = v["text1"][0] - 1;  // Start shows From (1) at once
    const double expected = elapsed / 10.0;

    // Baseline: a bare 10 ms Qt timer in this process over the same span.
    QCoreApplication app(argc, argv);
    QTimer t;
    t.setTimerType(Qt::PreciseTimer);
    int bare = 0;
    QObject::connect(&t, &QTimer::timeout, [&] { ++bare; });
    QElapsedTimer clock;
    clock.start();
    t.start(10);
    QTimer::singleShot(kSpanMs, Qt::PreciseTimer, [&] { app.quit(); });
    app.exec();
    const double bare_elapsed = static_cast<double>(clock.nsecsElapsed()) / 1e6;

    std::printf(
        "timer at Speed 10: %.0f ticks in %.0f ms (%.0f expected, %+.1f%%); "
        "bare Qt timer: %d ticks in %.0f ms (%+.1f%%)\n",
        ticks, elapsed, expected, 100.0 * (ticks - expected) / expected, bare, bare_elapsed,
        100.0 * (bare - bare_elapsed / 10.0) / (bare_elapsed / 10.0));
}

void paused_cpu() {
    Run r = velmora({"--drive",
                     "type text3 10; click btn3; wait 300; cpu; clock; wait 3000; cpu; clock; "
                     "click btn1; wait 300; cpu; clock; wait 5000; cpu; clock; close"});
    auto v = values(r.out);
    if (r.status != 0 || !has(v, "cpu", 4) || !has(v, "clock", 4)) {
        std::printf("cpu: the run failed (status %d)\n", r.status);
        return;
    }
    auto share = [&](int from, int to) {
        return 100.0 * (v["cpu"][to] - v["cpu"][from]) / (v["clock"][to] - v["clock"][from]);
    };
    std::printf(
        "processor time while paused: %.2f%% of one core; while counting at Speed 10: "
        "%.2f%%\n",
        share(2, 3), share(0, 1));
}

void start_up() {
    constexpr int kRuns = 7;
    std::vector<double> shown, usage;
    for (int i = 0; i < kRuns; ++i) {
        Run r = velmora({"--drive", "clock; close"});
        auto v = values(r.out);
        if (r.status == 0 && has(v, "clock", 1)) shown.push_back(v["clock"][0] - r.started_ms);
        Run u = velmora({"--help"});
        if (u.status == 0) usage.push_back(u.ended_ms - u.started_ms);
    }
    if (shown.empty() || usage.empty()) {
        std::printf("start-up: the runs failed\n");
        return;
    }
    std::sort(shown.begin(), shown.end());
    std::sort(usage.begin(), usage.end());
    std::printf(
        "window shown after process start: median %.0f ms, worst %.0f ms (%zu runs); "
        "the program's usage line alone: median %.0f ms\n",
        shown[shown.size() / 2], shown.back(), shown.size(), usage[usage.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    start_up();
    paused_cpu();
    timer_accuracy(argc, argv);
    return 0;
}
