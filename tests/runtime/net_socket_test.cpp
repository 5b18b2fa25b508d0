// The socket helpers and their messages, each in a forked child inside a network namespace of
// its own (the host's interfaces are never touched).
#include "runtime/net.h"
#include "runtime/runtime.h"
#include "emulation.h"
#include "run.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <net/if.h>
#include <sched.h>
#include <unistd.h>

using testing_support::run_in_child;

namespace {

// Runs body in a child with a fresh network namespace whose loopback is up; the child's standard
// error is merged into the output.
testing_support::RunResult in_own_network(const std::function<int()> &body)
{
    return run_in_child([&] {
        if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up") != 0)
            return 99;
        running_applet_name = "app";
        return body();
    }, {}, true);
}

class SocketHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testing_support::can_unshare())
            GTEST_SKIP() << "needs root for network namespaces";
    }
};

TEST_F(SocketHelpers, ConnectFailureMessages)
{
    auto v4 = in_own_network([] {
        connect_stream_or_die(parse_numeric_host_port("127.0.0.1:1", 0));
        return 0;
    });
    EXPECT_EQ(v4.out, "app: cannot connect to remote host (127.0.0.1): Connection refused\n");
    EXPECT_EQ(v4.status, 1);
    auto v6 = in_own_network([] {
        connect_stream_or_die(parse_numeric_host_port("[::1]:1", 0));
        return 0;
    });
    EXPECT_EQ(v6.out, "app: cannot connect to remote host: Connection refused\n");
    EXPECT_EQ(v6.status, 1);
}

TEST_F(SocketHelpers, BindLocalAddresses)
{
    // A wildcard stream socket is IPv6 first and takes the port; a numeric address binds there.
    auto r = in_own_network([] {
        int fd = bind_local_stream(nullptr, 2121);
        sockaddr_in6 bound{};
        socklen_t length = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
        listen_or_die(fd, 1);
        int v4 = bind_local_socket("127.0.0.1", 2122, SOCK_DGRAM);
        sockaddr_in bound4{};
        length = sizeof bound4;
        getsockname(v4, reinterpret_cast<sockaddr *>(&bound4), &length);
        printf("%d %u %u\n", bound.sin6_family == AF_INET6, ntohs(bound.sin6_port), ntohs(bound4.sin_port));
        return 0;
    });
    EXPECT_EQ(r.out, "1 2121 2122\n");
    auto refused = in_own_network([] {
        bind_local_socket("10.1.2.3", 21, SOCK_STREAM);
        return 0;
    });
    EXPECT_EQ(refused.out, "app: bind: Cannot assign requested address\n");
    EXPECT_EQ(refused.status, 1);
}

// A link-local address is bound with the scope of the gateway's bridge "br0".
TEST_F(SocketHelpers, LinkLocalBindTakesTheBridgeScope)
{
    GATEWAY_SKIP_IF_EMULATED("the emulator's getsockname swaps sin6_scope_id as a 16-bit word");
    auto r = in_own_network([] {
        if (system("ip link add br0 type bridge && ip link add other0 type bridge && ip link set other0 up && "
                   "ip link set br0 up && ip addr add fe80::91/64 dev br0 nodad") != 0)
            return 98;
        int fd = bind_local_socket("fe80::91", 0, SOCK_DGRAM);
        sockaddr_in6 bound{};
        socklen_t length = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
        printf("%d\n", bound.sin6_scope_id != 0 && bound.sin6_scope_id == if_nametoindex("br0"));
        return 0;
    });
    EXPECT_EQ(r.out, "1\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(SocketHelpers, RawSocketNeedsPrivilege)
{
    auto r = in_own_network([] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 98;
        open_raw_icmp_socket();
        return 0;
    });
    EXPECT_EQ(r.out, "app: permission denied. (are you root?)\n");
    EXPECT_EQ(r.status, 1);
    auto v6 = in_own_network([] {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 98;
        open_raw_icmp6_socket();
        return 0;
    });
    EXPECT_EQ(v6.out, "app: permission denied. (are you root?)\n");
}

}  // namespace
