// What the network-configuration tests share: a network namespace of the test's own (veth pairs,
// a bridge named like the gateway's), the kernel's state read back through iproute2's JSON, and
// runs of quillon over fabricated /proc/net tables.
#pragma once

#include <arpa/inet.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "run.h"

namespace netconfig_testing {

using testing_support::RunResult;

// A network namespace with a unique name, removed with everything in it when the object goes.
class Namespace {
public:
    Namespace();
    ~Namespace();
    Namespace(const Namespace &) = delete;
    Namespace &operator=(const Namespace &) = delete;
    const std::string &name() const { return name_; }
    // A shell command inside the namespace; its output (stderr merged) and status.
    RunResult sh(const std::string &command) const;
    // Like sh, but the test fails when the command does.
    std::string must(const std::string &command) const;
    // quillon run as the applet argv[0] inside the namespace.
    RunResult quillon(const std::vector<std::string> &argv, const std::string &input = "") const;
    // `ip -j ARGS` in the namespace, reduced by a Python expression over the parsed JSON `j`
    // (for example "[a['local'] for i in j for a in i['addr_info']]"); printed with repr().
    std::string ip_json(const std::string &args, const std::string &expression) const;
private:
    std::string name_;
};

// A command line that must fail: its message on standard error (empty: the usage text), nothing
// on standard output, status 1.
struct Refusal {
    std::vector<std::string> argv;
    std::string err;
};
void expect_refusals(const Namespace &ns, const std::vector<Refusal> &cases);

// An IPv4 address as the kernel writes it in /proc/net/tcp, udp and raw: the address's 32-bit word
// printed as a number, so in the byte order of the kernel's CPU (this one's). /proc/net/route is
// left out: qemu-user rewrites its words into the emulated CPU's order itself.
inline std::string proc_net_ipv4(const char *dotted)
{
    in_addr address{};
    inet_pton(AF_INET, dotted, &address);
    char hex[9];
    snprintf(hex, sizeof hex, "%08X", unsigned(address.s_addr));
    return hex;
}

// A fresh name with the test's pid and a counter: unique among parallel tests.
std::string unique_name(const std::string &prefix);

// Runs quillon (argv[0] as the applet) in new mount and network namespaces whose /proc/net holds
// only the given files (name → content, e.g. {"route", "..."}); /proc/self still works.
// `setup` runs first in the new network namespace (e.g. "ip link set lo up").
RunResult run_with_proc_net(const std::map<std::string, std::string> &files,
                            const std::vector<std::string> &argv, const std::string &setup = "");

}  // namespace netconfig_testing
