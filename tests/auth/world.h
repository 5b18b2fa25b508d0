// A small world for end-to-end tests of auth: a network namespace of its own with veth pairs
// standing for the wireless interface (wl0, stations behind wl0s) and the wired one (eth0,
// peer eth0s), a scratch directory whose var/ is bound over /var for auth, and wlsim answering
// the driver requests and writing the FIFO. Later tests drive stations through it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "run.h"

class AuthWorld {
public:
    AuthWorld();
    ~AuthWorld();
    AuthWorld(const AuthWorld &) = delete;
    AuthWorld &operator=(const AuthWorld &) = delete;

    const std::string &netns() const { return netns_; }
    std::string path(const std::string &name) const { return dir_ / name; }
    // Runs a shell command inside the namespace (for ip and friends); its exit status.
    int in_netns(const std::string &command) const;

    void write_config(const std::string &text, const std::string &name = "auth.conf") const;

    // wlsim with its socket, the FIFO of wl0, captures on wl0s and eth0s, and pre-authentication
    // frames heard on eth0 (sent from eth0s to wl0's MAC) relayed to auth; waits until it is ready.
    // With `stations`, that many links for real supplicants: sta0, sta1, … (MAC 02:aa:00:00:00:02
    // and up) whose other ends wlsim carries to and from auth as the radio and driver would.
    // `radio_links` are interfaces already in the namespace that wlsim treats the same way (the
    // air between two worlds: one end of a veth pair in each).
    void start_wlsim(int stations = 0, const std::vector<std::string> &radio_links = {});
    void wlsim(const std::string &command_line);  // one command to wlsim's standard input
    std::string wlsim_log() const;
    // Waits until the log holds `needle` (at most timeout_ms); false when it never came.
    bool wait_wlsim(const std::string &needle, int timeout_ms = 15000) const;
    // Sends "echo TOKEN" and waits for it: every command before it has been handled.
    bool sync_wlsim();

    // Starts auth (argv[0] free) in the namespace with /var bound and the shim preloaded;
    // waits for the started process (which is the daemon's parent once it detaches) and returns
    // its status.
    int start_auth(const std::vector<std::string> &argv);
    // The detached daemon named by the pid file (-1 when none appeared within the time).
    pid_t daemon_pid(const std::string &wlan = "wl0", int timeout_ms = 10000);
    // The daemon's exit status (128 + signal when killed); -1 when still running after timeout.
    int wait_daemon(pid_t pid, int timeout_ms = 15000);
    bool daemon_running(pid_t pid);
    // Everything auth wrote to standard output and standard error.
    std::string auth_output() const;
    // Waits until auth's output holds `needle`.
    bool wait_output(const std::string &needle, int timeout_ms = 15000) const;

    // Starts a peer program (a path, or a name found in /usr/sbin, /usr/bin) in the namespace
    // (or in `netns`), output appended to `out`; stopped with SIGTERM when the world goes.
    pid_t spawn(const std::vector<std::string> &argv, const std::string &out, const std::string &netns = "");
    // Stops one peer: SIGTERM, then SIGKILL after a second.
    void stop(pid_t pid);
    // Waits until the file holds `needle`.
    bool wait_file(const std::string &file, const std::string &needle, int timeout_ms = 15000) const;

private:
    testing_support::TempDir dir_;
    std::vector<pid_t> peers_;
    std::string netns_;
    pid_t wlsim_pid_ = -1;
    int wlsim_input_ = -1;
    std::vector<pid_t> daemons_;
    int token_ = 0;
};

// True when namespaces and the stand-in are usable (root, ip, veth).
bool auth_world_available();
