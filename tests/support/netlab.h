// A small network for the network applets' end-to-end tests: two namespaces of the test's own
// ("host", where the programs run, and "peer"), joined by two veth pairs, with a DNS relay
// (dnsmasq) or a responder of the test's own on the host's loopback addresses. Every name carries
// the test's pid and a random suffix; everything is removed when the lab goes away.
//
//   host  hx1 10.91.1.1/24 fd91:1::1/64  <->  py1 10.91.1.2/24 fd91:1::2/64  peer
//         hx2 10.91.2.1/24 fd91:2::1/64  <->  py2 10.91.2.2/24 fd91:2::2/64
//   and link-local fe80::91:N:1 / fe80::91:N:2 on link N (N = 1, 2).
#pragma once

#include "run.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

class NetLab {
public:
    NetLab();
    ~NetLab();
    NetLab(const NetLab &) = delete;
    NetLab &operator=(const NetLab &) = delete;

    // Whether namespaces, the relay and python with dnslib are there (else: skip).
    static bool available(std::string &why);

    const std::string &host_ns() const { return host_; }
    const std::string &peer_ns() const { return peer_; }
    const std::string &dir() const { return dir_.path(); }
    std::string operator/(const std::string &name) const { return dir_ / name; }

    // dnsmasq on 127.0.0.1:53 and [::1]:53 of the host namespace, answering from these hosts
    // lines and extra configuration lines, forwarding nothing; its query log is relay.log.
    void start_relay(const std::string &hosts, const std::string &extra_config = "");
    // Any program as the host's DNS responder instead (argv run inside the host namespace).
    void start_responder(const std::vector<std::string> &argv);

    // A background program in a namespace (argv), output into log; stopped with the lab or by
    // stop(). Returns its pid.
    pid_t start_in(const std::string &ns, const std::vector<std::string> &argv, const std::string &log);
    void stop(pid_t pid);
    // Waits until text appears in file (or the time runs out); true when it did.
    bool wait_for_text(const std::string &file, const std::string &text, int timeout_ms = 5000);

    // A bash script in the host namespace inside a private mount namespace with a fresh tmpfs on
    // /var (with /var/dns). The script sees Q (the quillon program), LAB (the lab folder), HOSTNS
    // and PEERNS, and runs in LAB.
    RunResult in_host(const std::string &script, int timeout_ms = 60000);
    // A bash script in the peer namespace (no private mounts).
    RunResult in_peer(const std::string &script, int timeout_ms = 30000);

private:
    std::string host_, peer_;
    TempDir dir_;
    std::vector<pid_t> children_;
    void wait_for_dns_port();
};

// A fixture with a fresh lab per test (skipped where namespaces or the peers are missing); the
// derived fixture starts its relay or responder in SetUp after calling this one's.
class NetLabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!NetLab::available(why))
            GTEST_SKIP() << why;
        lab = std::make_unique<NetLab>();
    }
    std::unique_ptr<NetLab> lab;
};

}  // namespace testing_support
