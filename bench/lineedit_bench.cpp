// Line-editor benchmark driver: runs one interactive shell at a pseudo-terminal (80x24), types a
// 200-character line one key at a time and then recalls earlier lines with Up, and reports for
// each phase the bytes the shell wrote per key and the median time from a key to the first byte
// of its echo. Each phase ends by running the line, and the command's output is printed so that
// the caller can check that both shells did the same thing.
//
// usage: lineedit_bench SHELL [ARGS...]   (the environment is passed on as it is)
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int master = -1;
std::string seen;   // everything the shell wrote

long long now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads what is there within wait_ms; returns the number of bytes.
size_t read_some(int wait_ms)
{
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0)
        return 0;
    char buf[65536];
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0)
        return 0;
    seen.append(buf, static_cast<size_t>(n));
    return static_cast<size_t>(n);
}

bool wait_for(const std::string &what, size_t from, int timeout_ms = 5000)
{
    long long end = now_us() + timeout_ms * 1000LL;
    while (seen.find(what, from) == std::string::npos) {
        if (now_us() > end)
            return false;
        read_some(50);
    }
    return true;
}

// Sends one key; returns the microseconds to the first byte of the answer and adds the bytes of
// the whole answer (everything until the output has been quiet for 3 ms) to *bytes.
long long press(const std::string &key, size_t *bytes)
{
    long long start = now_us();
    if (write(master, key.data(), key.size()) != static_cast<ssize_t>(key.size()))
        exit(1);
    size_t n = read_some(2000);
    long long latency = now_us() - start;
    *bytes += n;
    while ((n = read_some(3)) > 0)
        *bytes += n;
    return latency;
}

long long median(std::vector<long long> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: lineedit_bench SHELL [ARGS...]\n");
        return 2;
    }
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 80;
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0)
        return 1;
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    if (!wait_for("$ ", 0))
        return 1;

    // Phase 1: a 200-character line typed key by key, then run.
    std::string text = "echo ";
    for (int i = 0; text.size() < 200; i++)
        text += static_cast<char>('a' + i % 26);
    std::vector<long long> latencies;
    size_t bytes = 0;
    for (char c : text)
        latencies.push_back(press(std::string(1, c), &bytes));
    size_t mark = seen.size();
    size_t ignored = 0;
    press("\r", &ignored);
    wait_for("$ ", mark);
    printf("typing bytes_per_key %.2f latency_us %lld\n", static_cast<double>(bytes) / text.size(),
           median(latencies));

    // Phase 2: 15 lines of different lengths (all that the smaller history keeps), then Up through
    // all of them, then run the oldest.
    for (int i = 0; i < 15; i++) {
        std::string line = "echo line" + std::to_string(i) + " " + std::string(static_cast<size_t>(5 + i * 3), 'x');
        mark = seen.size();
        write(master, line.data(), line.size());
        write(master, "\r", 1);
        wait_for("$ ", mark + line.size());
    }
    while (read_some(20) > 0) {
    }
    latencies.clear();
    bytes = 0;
    for (int i = 0; i < 15; i++)
        latencies.push_back(press("\x1b[A", &bytes));
    printf("history bytes_per_key %.2f latency_us %lld\n", bytes / 15.0, median(latencies));
    mark = seen.size();
    for (char c : std::string(" again"))
        press(std::string(1, c), &ignored);
    press("\r", &ignored);
    wait_for("$ ", mark + 1);

    // The outputs of both phases, for the caller's comparison: the command's output stands at the
    // start of a screen line (the echo of a typed line never does: the prompt comes first).
    auto ran = [](const std::string &out) {
        for (size_t at = seen.find(out); at != std::string::npos; at = seen.find(out, at + 1))
            if (at > 0 && (seen[at - 1] == '\n' || seen[at - 1] == '\r'))
                return true;
        return false;
    };
    printf("result %s %s\n", ran(text.substr(5) + "\r\n") ? "typed-line-ran" : "-",
           ran("line0 xxxxx again\r\n") ? "oldest-line-recalled" : "-");
    if (const char *dump = getenv("LINEEDIT_BENCH_DUMP")) {
        if (FILE *f = fopen(dump, "w")) {
            fwrite(seen.data(), 1, seen.size(), f);
            fclose(f);
        }
    }
    write(master, "exit\r", 5);
    kill(pid, SIGHUP);
    waitpid(pid, nullptr, 0);
    return 0;
}
