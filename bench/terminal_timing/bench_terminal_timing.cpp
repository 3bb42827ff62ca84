// Measures the counter on the terminal backend, in a tmux pane of its own,
// and prints each figure beside a baseline from the same run:
//   - the timer keeps its interval: the display's advance at Speed 10 over
//     5 s, against a bare 10 ms sleep loop in this process over the same time;
//   - counting costs little processor time: the process's share of one core
//     while counting, against the same process paused;
//   - redraws touch only what changed: the bytes written to the terminal per
//     tick, against the bytes of the first full drawing of the window.
// Needs tmux (scripts/install-deps).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kSocket = "kvtiming" + std::to_string(getpid());

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string tmux(const std::string& args) {
    return run("tmux -L " + kSocket + " " + args + " 2>/dev/null");
}

// Ends the tmux server and removes its socket file.
void end_tmux() {
    std::string path = tmux("display-message -p '#{socket_path}'");
    while (!path.empty() && path.back() == '\n') path.pop_back();
    tmux("kill-server");
    if (!path.empty()) std::remove(path.c_str());
}

long display() {
    static const std::regex kDisplay(R"(│ +(-?[0-9]+) +│)");
    std::smatch m;
    const std::string s = tmux("capture-pane -p -t 0");
    return std::regex_search(s, m, kDisplay) ? std::stol(m[1]) : -1;
}

// User and system time of a process, in seconds.
double cpu_seconds(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stat.rfind(')') == std::string::npos) return 0;
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) {
            stime = std::stol(f);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::size_t file_size(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::size_t>(in.tellg()) : 0;
}

}  // namespace

int main() {
    const std::string out = "/tmp/" + kSocket + ".out";
    tmux("new-session -d -x 80 -y 24 'env -u DISPLAY -u WAYLAND_DISPLAY " VELMORA_PATH
         "; sleep 60'");
    std::this_thread::sleep_for(100ms);
    tmux("pipe-pane -t 0 'cat > " + out + "'");
    std::this_thread::sleep_for(500ms);
    tmux("send-keys -t 0 C-l");  // draw the whole window again, into the pipe
    std::this_thread::sleep_for(300ms);
    const std::size_t full = file_size(out);
    std::string pid = run("pgrep -n -x velmora");
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
    if (pid.empty() || display() != -1) {
        std::fprintf(stderr, "terminal_timing: the counter did not start in tmux\n");
        end_tmux();
        return 1;
    }
    tmux("send-keys -t 0 Tab BSpace BSpace BSpace 1 0 Tab Enter");
    std::this_thread::sleep_for(500ms);

    // Counting at Speed 10.
    const std::size_t bytes0 = file_size(out);
    const long d0 = display();
    const double c0 = cpu_seconds(pid);
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(5s);
    const long d1 = display();
    const double c1 = cpu_seconds(pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const std::size_t bytes1 = file_size(out);

    // Paused (Start -> Pause).
    tmux("send-keys -t 0 Tab Enter");
    std::this_thread::sleep_for(300ms);
    const double p0 = cpu_seconds(pid);
    std::this_thread::sleep_for(5s);
    const double p1 = cpu_seconds(pid);
    end_tmux();

    // A bare 10 ms loop here, over the same time.
    long bare = 0;
    const Clock::time_point b0 = Clock::now();
    Clock::time_point due = b0 + 10ms;
    while (Clock::now() - b0 < std::chrono::duration<double>(seconds)) {
        std::this_thread::sleep_until(due);
        due += 10ms;
        ++bare;
    }

    const long ticks = d1 - d0;
    std::printf(
        "advance at Speed 10 over %.2f s: %ld (expected 500 +- 5%%); bare 10 ms loop: %ld\n",
        seconds, ticks, bare);
    std::printf("processor while counting: %.2f%% of one core; paused: %.2f%%\n",
                100.0 * (c1 - c0) / seconds, 100.0 * (p1 - p0) / 5.0);
    std::printf("terminal bytes per tick: %.1f; first full drawing: %zu bytes\n",
                ticks > 0 ? static_cast<double>(bytes1 - bytes0) / static_cast<double>(ticks) : 0.0,
                full);
    std::remove(out.c_str());
    return 0;
}
