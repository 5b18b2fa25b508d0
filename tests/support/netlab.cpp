/*
 * Builds a two-namespace network with ip and bash and runs programs in it. The constructor creates
 * the namespaces and their veth pairs; start_relay or start_responder then launches a DNS server
 * in the host namespace and returns only once port 53 is bound, so later in_host scripts can query
 * it at once. Scripts go through bash(), which waits for their result, while start_in leaves a
 * program running and records its pid in children_. stop and the destructor signal and reap from
 * that list.
 */
#include "netlab.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace testing_support {

namespace {

RunResult bash(const std::string &script, int timeout_ms = 30000)
{
    RunOptions options;
    options.inherit_env = true;
    options.timeout_ms = timeout_ms;
    return run_program("/bin/bash", {"bash", "-c", script}, options);
}

void must(const std::string &script)
{
    // Without set -e only the last command's status would count, and an earlier failed step would
    // go unnoticed. A script killed at the time limit also ends non-zero and throws.
    RunResult r = bash("set -e\n" + script);
    if (r.status != 0)
        throw std::runtime_error("lab set-up failed: " + script + "\n" + r.out + r.err);
}

std::string unique_suffix()
{
    std::random_device device;
    char text[32];
    // Pid 1234567 with random value 0xab gives "3456700ab". The modulo keeps the pid part to five
    // digits, so names built from it stay short.
    snprintf(text, sizeof text, "%d%04x", int(getpid()) % 100000, unsigned(device() & 0xffff));
    return text;
}

bool have(const std::string &command)
{
    // The name is pasted into the script unquoted, so pass plain command names only.
    return bash("command -v " + command + " >/dev/null").status == 0;
}

}  // namespace

bool NetLab::available(std::string &why)
{
    // The first missing requirement decides the reason; why is left untouched when everything is
    // there.
    if (!can_unshare())
        why = "needs root for network namespaces";
    else if (!have("dnsmasq"))
        why = "dnsmasq (dnsmasq-base) not installed";
    else if (bash("/usr/bin/python3 -c 'import dnslib'").status != 0)
        why = "python3-dnslib not installed";
    else if (!have("tcpdump"))
        why = "tcpdump not installed";
    else
        return true;
    return false;
}

NetLab::NetLab()
{
    std::string suffix = unique_suffix();
    host_ = "qnh" + suffix;
    peer_ = "qnp" + suffix;
    const std::string H = host_, P = peer_;
    // Each veth peer is created directly inside the other namespace. nodad skips duplicate address
    // detection, so the IPv6 addresses are usable as soon as the links are up.
    must("ip netns add " + H + "; ip netns add " + P + "\n"
         "ip -n " + H + " link set lo up; ip -n " + P + " link set lo up\n"
         "for n in 1 2; do\n"
         "  ip -n " + H + " link add hx$n type veth peer name py$n netns " + P + "\n"
         "  ip -n " + H + " addr add 10.91.$n.1/24 dev hx$n\n"
         "  ip -n " + P + " addr add 10.91.$n.2/24 dev py$n\n"
         "  ip -n " + H + " addr add fd91:$n::1/64 dev hx$n nodad\n"
         "  ip -n " + P + " addr add fd91:$n::2/64 dev py$n nodad\n"
         "  ip -n " + H + " addr add fe80::91:$n:1/64 dev hx$n nodad\n"
         "  ip -n " + P + " addr add fe80::91:$n:2/64 dev py$n nodad\n"
         "  ip -n " + H + " link set hx$n up; ip -n " + P + " link set py$n up\n"
         "done\n");
}

NetLab::~NetLab()
{
    // Programs end before the namespaces they run in are deleted. The folder, a member, is removed
    // only after this body, so logs stay writable until then.
    for (pid_t pid : children_) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    bash("ip netns del " + host_ + " 2>/dev/null; ip netns del " + peer_ + " 2>/dev/null");
}

pid_t NetLab::start_in(const std::string &ns, const std::vector<std::string> &argv, const std::string &log)
{
    std::vector<std::string> full = {"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char *> args;
    for (std::string &a : full)
        args.push_back(a.data());
    // args points into the strings of full, which must not change from here until the exec.
    args.push_back(nullptr);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened before the chdir below, so a relative log path counts from the test's own
        // directory.
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (chdir(dir().c_str()) != 0)
            _exit(125);
        // A blocked signal stays blocked across exec; with an empty mask the SIGTERM from stop or
        // the destructor gets through.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execvp("ip", args.data());
        _exit(127);
    }
    children_.push_back(pid);
    return pid;
}

void NetLab::stop(pid_t pid)
{
    // A pid not in the list is ignored, so a second stop of the same program does nothing.
    for (auto it = children_.begin(); it != children_.end(); ++it) {
        if (*it == pid) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            children_.erase(it);
            return;
        }
    }
}

bool NetLab::wait_for_text(const std::string &file, const std::string &text, int timeout_ms)
{
    // Counts sleeps, not clock time: 5000 ms means 250 rounds. The whole file is read afresh each
    // round, so text that arrives in several writes is still found.
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        FILE *f = fopen(file.c_str(), "r");
        if (f) {
            std::string content;
            char buffer[4096];
            size_t got;
            while ((got = fread(buffer, 1, sizeof buffer, f)) > 0)
                content.append(buffer, got);
            fclose(f);
            if (content.find(text) != std::string::npos)
                return true;
        }
        usleep(20000);
    }
    return false;
}

void NetLab::wait_for_dns_port()
{
    // Both loopback addresses must be bound, in whichever order ss lists them. The 250 rounds of
    // 0.02 s give the server about five seconds.
    RunResult r = bash("for i in $(seq 250); do\n"
                       "  s=$(ip netns exec " + host_ + " ss -Hlun)\n"
                       "  case $s in *127.0.0.1:53*'[::1]:53'*|*'[::1]:53'*127.0.0.1:53*) exit 0;; esac\n"
                       "  sleep 0.02\ndone; exit 1");
    if (r.status != 0)
        throw std::runtime_error("the DNS responder did not start");
}

void NetLab::start_relay(const std::string &hosts, const std::string &extra_config)
{
    dir_.write("hosts", hosts);
    dir_.write("dnsmasq.conf", "no-resolv\nno-hosts\nno-poll\nbind-interfaces\n"
                               "listen-address=127.0.0.1\nlisten-address=::1\nport=53\n"
                               "addn-hosts=" + dir() + "/hosts\nlocal=/test/\nlocal-ttl=60\n"
                               "log-queries\nlog-facility=" + dir() + "/relay.log\nuser=root\n"
                               "pid-file=\n" + extra_config);
    // -k keeps dnsmasq in the foreground, so it remains the child that start_in recorded and can
    // be stopped.
    start_in(host_, {"dnsmasq", "-k", "-C", dir() + "/dnsmasq.conf"}, dir() + "/dnsmasq.out");
    wait_for_dns_port();
}

void NetLab::start_responder(const std::vector<std::string> &argv)
{
    start_in(host_, argv, dir() + "/responder.log");
    wait_for_dns_port();
}

RunResult NetLab::in_host(const std::string &script, int timeout_ms)
{
    // If any step of this chain fails, the script is not run and the status is 99.
    std::string body = "export Q=" + shell_quote(build_path("quillon")) + " LAB=" + shell_quote(dir()) +
                       " HOSTNS=" + host_ + " PEERNS=" + peer_ + "\n"
                       "mount -t tmpfs tmpfs /var && mkdir -p /var/dns && cd \"$LAB\" || exit 99\n" + script;
    // Private propagation keeps the tmpfs on /var out of the host's mounts. Quoting the body hands
    // it through the outer bash unchanged to the inner one.
    return bash("exec ip netns exec " + host_ + " unshare -m --propagation private bash -c " +
                    shell_quote(body),
                timeout_ms);
}

RunResult NetLab::in_peer(const std::string &script, int timeout_ms)
{
    return bash("cd " + shell_quote(dir()) + " && exec ip netns exec " + peer_ + " bash -c " +
                    shell_quote(script),
                timeout_ms);
}

}  // namespace testing_support
