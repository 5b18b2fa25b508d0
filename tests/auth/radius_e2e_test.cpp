// End to end: auth between a real station (wpa_supplicant, wired driver, on a link of its own) and real
// RADIUS servers (freeradius), inside a network namespace of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hex.h"
#include "peers.h"
#include "radius_forge.h"
#include "world.h"

namespace {

const std::string users =
    "bob Cleartext-Password := \"bobpw\"\n"
    "carol Cleartext-Password := \"carolpw\"\n"
    "\tSession-Timeout := 4\n"
    "dave Cleartext-Password := \"davepw\"\n"
    "\tIdle-Timeout := 3\n"
    "erin Cleartext-Password := \"erinpw\"\n"
    "\tAcct-Interim-Interval := 2\n"
    "02aa00000002 Cleartext-Password := \"02aa00000002\"\n";

const std::string station = "02:aa:00:00:00:02";
// A Request/Identity to the station, as captured on wl0s (identifier follows).
const std::string request_identity = "02aa0000000202aa00000001888e0100000501";

std::string auth_conf(const std::string &extra)
{
    // The first line of a key wins: the test's own settings come first.
    return extra + "encryption = 0\nenable1x = 1\nrsIP = 127.0.0.1\nrsPort = 1812\nrsPassword = " + radius_secret +
           "\nrsMaxReq = 3\nrsAWhile = 5\naccountRsIP = 127.0.0.1\naccountRsPort = 1813\naccountRsPassword = " +
           radius_secret + "\naccountRsMaxReq = 3\naccountRsAWhile = 2\n";
}

std::string md5_network(const std::string &identity, const std::string &password)
{
    return "key_mgmt=IEEE8021X\neap=MD5\nidentity=\"" + identity + "\"\npassword=\"" + password +
           "\"\neapol_flags=0\n";
}

std::string peap_network(const std::string &identity, const std::string &password)
{
    return "key_mgmt=IEEE8021X\neap=PEAP\nidentity=\"" + identity + "\"\npassword=\"" + password +
           "\"\nphase2=\"auth=MSCHAPV2\"\nca_cert=\"/etc/ssl/certs/ssl-cert-snakeoil.pem\"\n";
}

// The hex bytes a supplicant log line shows after `label`, as one lowercase string.
std::string hex_after(const std::string &log, const std::string &label)
{
    size_t pos = log.find(label);
    if (pos == std::string::npos)
        return "";
    size_t end = log.find('\n', pos);
    std::string out;
    for (char c : log.substr(pos + label.size(), end - pos - label.size()))
        if (c != ' ')
            out += c;
    return out;
}

// Whether wlsim saw request 12 opening the port of `mac` (12 hex digits), whatever the key method.
bool port_opened(const std::string &log, const std::string &mac)
{
    const std::string head = "request 12 wl0 9 0c01";
    for (size_t pos = 0; (pos = log.find(head, pos)) != std::string::npos; pos += head.size())
        if (log.compare(pos + head.size() + 2, mac.size(), mac) == 0)
            return true;
    return false;
}

int count_of(const std::string &text, const std::string &needle)
{
    int n = 0;
    for (size_t pos = 0; (pos = text.find(needle, pos)) != std::string::npos; pos += needle.size())
        n++;
    return n;
}

class RadiusWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!auth_world_available() || !radius_peers_available())
            GTEST_SKIP() << "needs root, network namespaces, freeradius and wpa_supplicant";
    }
    // The world, its RADIUS server, and auth started with `conf`.
    void start(const std::string &conf)
    {
        radius = std::make_unique<FreeRadius>(w, "radius1", users);
        w.write_config(conf);
        w.start_wlsim(1);
        ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
        pid = w.daemon_pid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(w.wait_wlsim("fifo open"));
    }
    int count(const std::string &text, const std::string &needle) const
    {
        int n = 0;
        for (size_t pos = 0; (pos = text.find(needle, pos)) != std::string::npos; pos += needle.size())
            n++;
        return n;
    }

    bool wait_count(const std::string &needle, int n, int timeout_ms = 15000)
    {
        for (int waited = 0; count(w.wlsim_log(), needle) < n; waited += 50) {
            if (waited > timeout_ms)
                return false;
            usleep(50000);
        }
        return true;
    }

    AuthWorld w;
    std::unique_ptr<FreeRadius> radius;
    pid_t pid = -1;
};

TEST_F(RadiusWorld, Md5SuccessOpensThePort)
{
    start(auth_conf(""));
    Supplicant sta(w, "sta", md5_network("bob", "bobpw"));
    ASSERT_TRUE(sta.wait_log("CTRL-EVENT-EAP-SUCCESS")) << sta.log() << w.auth_output() << radius->log();
    // Request 12 for the station with 1: the port is open.
    EXPECT_TRUE(w.wait_wlsim("request 12 wl0 ")) << w.wlsim_log();
    EXPECT_NE(w.wlsim_log().find("02aa0000000201"), std::string::npos) << w.wlsim_log();
    EXPECT_TRUE(w.daemon_running(pid));
    EXPECT_NE(radius->log().find("Login OK: [bob"), std::string::npos) << radius->log();
}

// A rejected station gets an EAP-Failure and is held off: an EAPOL-Start right after it does not
// start another round before the quiet period is over.
TEST_F(RadiusWorld, Md5FailureHoldsTheStationOff)
{
    start(auth_conf(""));
    Supplicant sta(w, "sta", md5_network("bob", "wrong"));
    ASSERT_TRUE(sta.wait_log("CTRL-EVENT-EAP-FAILURE")) << sta.log() << w.auth_output();
    EXPECT_NE(radius->log().find("Login incorrect"), std::string::npos) << radius->log();
    sta.stop();
    ASSERT_TRUE(w.sync_wlsim());
    const int asked = count(w.wlsim_log(), request_identity);
    w.wlsim("eapol-start " + station);
    w.wlsim("eapol " + station + " 1");
    sleep(3);
    EXPECT_EQ(count(w.wlsim_log(), request_identity), asked) << w.wlsim_log();
    EXPECT_FALSE(port_opened(w.wlsim_log(), "02aa00000002")) << w.wlsim_log();
    EXPECT_TRUE(w.daemon_running(pid));
}

// rsReAuthTO asks an authorised station for its identity again; it authenticates once more.
TEST_F(RadiusWorld, ReauthenticationOnItsTimer)
{
    start(auth_conf("rsReAuthTO = 3\n"));
    Supplicant sta(w, "sta", md5_network("bob", "bobpw"));
    ASSERT_TRUE(sta.wait_log("CTRL-EVENT-EAP-SUCCESS")) << sta.log();
    for (int i = 0; i < 200 && count(sta.log(), "CTRL-EVENT-EAP-SUCCESS") < 2; i++)
        usleep(50000);
    EXPECT_GE(count(sta.log(), "CTRL-EVENT-EAP-SUCCESS"), 2) << sta.log() << w.wlsim_log();
    EXPECT_GE(count(radius->log(), "Login OK: [bob"), 2);
}

// Accounting: On at start-up, Start on the Accept, Interim-Update at the server's interval, and
// Stop with the driver's counters when the Session-Timeout disconnects the station.
TEST_F(RadiusWorld, AccountingAndSessionTimeout)
{
    start(auth_conf("accountRsEnabled = 1\n"));
    ASSERT_TRUE(radius->wait_detail("Acct-Status-Type = Accounting-On")) << radius->detail() << radius->log();
    Supplicant sta(w, "sta", md5_network("carol", "carolpw"));
    ASSERT_TRUE(sta.wait_log("CTRL-EVENT-EAP-SUCCESS")) << sta.log();
    ASSERT_TRUE(radius->wait_detail("Acct-Status-Type = Start")) << radius->detail();
    w.wlsim("counters " + station + " 10 20 300 400");
    // Disconnected after 4 seconds with reason 31.
    ASSERT_TRUE(w.wait_wlsim("request 9 wl0 10 0900001f02aa00000002", 10000)) << w.wlsim_log();
    ASSERT_TRUE(radius->wait_detail("Acct-Status-Type = Stop")) << radius->detail();
    const std::string detail = radius->detail();
    EXPECT_NE(detail.find("Acct-Terminate-Cause = Session-Timeout"), std::string::npos) << detail;
    EXPECT_NE(detail.find("Acct-Input-Octets = 400"), std::string::npos) << detail;
    EXPECT_NE(detail.find("Acct-Output-Octets = 300"), std::string::npos) << detail;
    EXPECT_NE(detail.find("Acct-Input-Packets = 20"), std::string::npos) << detail;
    EXPECT_NE(detail.find("Acct-Output-Packets = 10"), std::string::npos) << detail;
    EXPECT_NE(detail.find("User-Name = \"carol\""), std::string::npos) << detail;
    EXPECT_NE(detail.find("Calling-Station-Id = \"02aa00000002\""), std::string::npos) << detail;
    EXPECT_TRUE(w.daemon_running(pid));
}

TEST_F(RadiusWorld, InterimUpdatesAtTheServersInterval)
{
    start(auth_conf("accountRsEnabled = 1\n"));
    Supplicant sta(w, "sta", md5_network("erin", "erinpw"));
    ASSERT_TRUE(sta.wait_log("CTRL-EVENT-EAP-SUCCESS")) << sta.log();
    w.wlsim("counters " + station + " 1 2 3 4");
    ASSERT_TRUE(radius->wait_detail("Acct-Status-Type = Interim-Update")) << radius->detail();
    EXPECT_TRUE(radius->wait_detail("Acct-Input-Octets = 4")) << radius->detail();
}

// Idle-Timeout: a station whose packet counters move stays; once they stop it is disconnected
// with reason 4 (and its accounting stops with cause Idle-Timeout).
TEST_F(RadiusWorld, IdleTimeout)
{
    start(auth_conf("accountRsEnabled = 1\n"));
    Supplicant sta(w, "sta", md5_network("dave", "davepw"));
    ASSERT_TRUE(sta.wait_log("CTRL-EVENT-EAP-SUCCESS")) << sta.log();
    for (int i = 1; i <= 10; i++) {
        w.wlsim("counters " + station + " " + std::to_string(i) + " " + std::to_string(i) + " 0 0");
        usleep(500000);
    }
    EXPECT_EQ(w.wlsim_log().find("request 9 wl0"), std::string::npos) << "an active station stays";
    ASSERT_TRUE(w.wait_wlsim("request 9 wl0 10 0900000402aa00000002", 10000)) << w.wlsim_log();
    EXPECT_TRUE(radius->wait_detail("Acct-Terminate-Cause = Idle-Timeout")) << radius->detail();
}

// The primary server goes silent: the Access-Request times out, the station is asked again and
// its next request goes to the secondary. When the secondary goes silent in turn, the requests
// go back to the primary.
TEST_F(RadiusWorld, FailOverToTheSecondaryAndBack)
{
    const std::string ns2 = w.netns() + "r2";
    ASSERT_EQ(system(("ip netns add " + ns2 + " && ip -n " + w.netns() + " link add rad2 type veth peer name rad2p netns " +
                      ns2 + " && ip -n " + w.netns() + " addr add 10.78.0.1/24 dev rad2 && ip -n " + w.netns() +
                      " link set rad2 up && ip -n " + ns2 + " addr add 10.78.0.2/24 dev rad2p && ip -n " + ns2 +
                      " link set rad2p up && ip -n " + ns2 + " link set lo up")
                         .c_str()),
              0);
    struct Cleanup {
        std::string ns;
        ~Cleanup() { system(("ip netns del " + ns + " 2>/dev/null").c_str()); }
    } cleanup{ns2};
    FreeRadius secondary(w, "radius2", users, ns2);
    const std::string nft = "nft add table ip t && nft add chain ip t out \"{ type filter hook output priority 0; }\"";
    ASSERT_EQ(w.in_netns(nft), 0);
    ASSERT_EQ(w.in_netns("nft add rule ip t out ip daddr 127.0.0.1 udp dport 1812 drop"), 0);
    start(auth_conf("rsAWhile = 2\nrsReAuthTO = 6\nrs2IP = 10.78.0.2\nrs2Port = 1812\nrs2Password = " + radius_secret + "\n"));
    Supplicant sta(w, "sta", md5_network("bob", "bobpw"));
    ASSERT_TRUE(sta.wait_log("CTRL-EVENT-EAP-SUCCESS", 30000)) << sta.log() << w.wlsim_log();
    EXPECT_NE(secondary.log().find("Login OK: [bob"), std::string::npos) << secondary.log();
    EXPECT_EQ(radius->log().find("Login OK"), std::string::npos);

    // Now the secondary is silent and the primary answers again; the reauthentication finds it.
    ASSERT_EQ(w.in_netns("nft flush chain ip t out && nft add rule ip t out ip daddr 10.78.0.2 udp dport 1812 drop"), 0);
    ASSERT_TRUE(w.wait_file(w.path("radius1/server.log"), "Login OK: [bob", 30000)) << radius->log() << sta.log();
    EXPECT_TRUE(w.daemon_running(pid));
}

// MAC authentication: the station's address is its user name and password.
TEST_F(RadiusWorld, MacAuthentication)
{
    start(auth_conf("enableMacAuth = 1\nenable1x = 0\n"));
    w.wlsim("assoc " + station);
    ASSERT_TRUE(w.wait_file(w.path("radius1/server.log"), "Login OK: [02aa00000002]")) << radius->log();
    ASSERT_TRUE(w.wait_wlsim("0c01ff02aa00000002")) << w.wlsim_log() << radius->log();
    // An unknown address is refused and its port stays shut.
    w.wlsim("assoc 02:aa:00:00:00:09");
    ASSERT_TRUE(w.wait_file(w.path("radius1/server.log"), "Login incorrect")) << radius->log();
    usleep(300000);
    EXPECT_FALSE(port_opened(w.wlsim_log(), "02aa00000009")) << w.wlsim_log();
    EXPECT_TRUE(w.daemon_running(pid));
}

// PEAP yields MPPE keys: the station gets the group key RC4-encrypted and signed, and takes its
// unicast key from its own keying material; both equal what auth installs in the driver.
TEST_F(RadiusWorld, PeapDynamicWepKeys)
{
    start(auth_conf("encryption = 1\nwepKey = 2\nwepGroupKey = 01020304050607080901020304\n"));
    Supplicant sta(w, "sta", peap_network("bob", "bobpw"));
    ASSERT_TRUE(sta.wait_log("Setting dynamic WEP key: unicast keyidx 3 len 13")) << sta.log() << w.auth_output();
    const std::string log = sta.log();
    EXPECT_EQ(count(log, "EAPOL-Key key signature verified"), 2) << log;
    const std::string group = hex_after(log, "Decrypted(RC4) key - hexdump(len=13): ");
    const std::string unicast = hex_after(log, "using part of EAP keying material data encryption key - hexdump(len=13): ");
    EXPECT_EQ(group, "01020304050607080901020304");
    // The unicast key is the start of the MSK, whose first half is the MPPE receive key.
    EXPECT_EQ(unicast, hex_after(log, "EAP-PEAP: Derived key - hexdump(len=64): ").substr(0, 26));
    // Driver requests: group key at index 0 for everyone, port open, unicast key at index 3.
    const std::string wl = w.wlsim_log();
    EXPECT_NE(wl.find("0d0005ffffffffffff" + std::string(16, '0') + group),
              std::string::npos) << wl;
    EXPECT_NE(wl.find("0c010302aa00000002"), std::string::npos) << wl;
    EXPECT_NE(wl.find("03000000" "0d010502aa00000002" + std::string(16, '0') + unicast),
              std::string::npos) << wl;
}

// A RADIUS server of the test's own, for what real servers never send: it knows the secret, so
// its lies pass every check but the one they are meant to fail.
class FakeServer {
public:
    FakeServer(const std::string &netns, uint16_t port)
    {
        std::thread([&] {
            int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0) {
                fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in sa{};
                sa.sin_family = AF_INET;
                sa.sin_port = htons(port);
                sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (bind(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
                    close(fd_);
                    fd_ = -1;
                }
            }
            if (ns >= 0)
                close(ns);
        }).join();
    }
    ~FakeServer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // The next Access-Request (empty after the time-out); remembers where it came from.
    RadiusForge::Bytes receive(int timeout_ms = 10000)
    {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return {};
        uint8_t buf[4096];
        socklen_t len = sizeof peer_;
        ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&peer_), &len);
        RadiusForge::Bytes m = n > 0 ? RadiusForge::Bytes(buf, buf + n) : RadiusForge::Bytes{};
        if (m.size() >= 20)
            memcpy(request_auth, m.data() + 4, 16);
        return m;
    }
    void send(const RadiusForge::Bytes &m)
    {
        sendto(fd_, m.data(), m.size(), 0, reinterpret_cast<const sockaddr *>(&peer_), sizeof peer_);
    }
    uint8_t request_auth[16] = {};

private:
    int fd_ = -1;
    sockaddr_in peer_{};
};

// A station pre-authenticating through the wired side is asked for its identity there, with the
// pre-authentication EtherType, from the wired MAC.
TEST(Preauthentication, IdentityRequestGoesOutOnTheWiredSide)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    AuthWorld w;
    w.write_config("encryption = 0\nenable1x = 1\nenablePreAuth = 1\nrsIP = 127.0.0.1\nrsPort = 1812\nrsPassword = x\n"
                   "rsAWhile = 5\n");
    w.start_wlsim();
    ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
    ASSERT_GT(w.daemon_pid(), 0);
    ASSERT_TRUE(w.wait_wlsim("fifo open"));
    w.wlsim("preauth-start 02:aa:00:00:00:07");
    EXPECT_TRUE(w.wait_wlsim("frame eth0s 02aa0000000702bb0000000188c70100000501")) << w.wlsim_log();
    EXPECT_EQ(w.wlsim_log().find("frame wl0s 02aa00000007"), std::string::npos);
}

// Everything a lying server sends is dropped by the running daemon (also built with the
// sanitizers): the station sees only what the genuine answers carry, and the daemon stays up,
// also when answers come for a station that has left.
TEST(FakeRadiusServer, LiesAreDroppedByTheRunningDaemon)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and network namespaces";
    AuthWorld w;
    FakeServer server(w.netns(), 1812);
    ASSERT_TRUE(server.ok());
    w.write_config("encryption = 1\nwepKey = 2\nenable1x = 1\nwepGroupKey = 01020304050607080901020304\n"
                   "rsIP = 127.0.0.1\nrsPort = 1812\nrsPassword = " + radius_secret + "\nrsMaxReq = 3\nrsAWhile = 10\n");
    w.start_wlsim();
    ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
    pid_t pid = w.daemon_pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(w.wait_wlsim("fifo open"));

    w.wlsim("assoc " + station);
    ASSERT_TRUE(w.wait_wlsim(request_identity + "00"));
    w.wlsim("eapol " + station + " 0 0200000801626f62");
    RadiusForge::Bytes request = server.receive();
    ASSERT_GE(request.size(), 20u);
    const uint8_t id = request[1];
    using Lies = RadiusForge::Lies;
    auto challenge = [&](RadiusForge::Bytes eap, Lies lies, int id_delta = 0) {
        RadiusForge f;
        f.eap(eap);
        return f.build(11, uint8_t(id + id_delta), server.request_auth, radius_secret, lies);
    };
    const RadiusForge::Bytes md5_request = {1, 7, 0, 6, 4, 0x10};
    Lies no_ma, bad_ma, bad_auth, too_long, too_short;
    no_ma.message_authenticator = false;
    bad_ma.bad_ma = true;
    bad_auth.bad_authenticator = true;
    too_long.length_delta = 7;
    too_short.length_delta = -3;
    RadiusForge::Bytes huge(1700, 0x55);
    huge[0] = 1;
    huge[1] = 7;
    huge[2] = 1700 >> 8;
    huge[3] = 1700 & 0xff;
    for (const auto &lie : {challenge(md5_request, no_ma), challenge(md5_request, bad_ma),
                            challenge(md5_request, bad_auth), challenge(md5_request, too_long),
                            challenge(md5_request, too_short), challenge(huge, {}), challenge(md5_request, {}, 1),
                            RadiusForge::Bytes(request.begin(), request.begin() + 19)})
        server.send(lie);
    // Attribute lengths that lie, in a correctly signed message.
    for (const RadiusForge::Bytes &raw : {RadiusForge::Bytes{24, 0}, RadiusForge::Bytes{24, 2},
                                          RadiusForge::Bytes{24, 200, 1, 2}, RadiusForge::Bytes{26, 3, 0}}) {
        RadiusForge f;
        f.eap(md5_request);
        f.raw(raw);
        server.send(f.build(11, id, server.request_auth, radius_secret, {}));
    }
    server.send(challenge(md5_request, {}));
    const std::string relayed = "02aa0000000202aa00000001888e01000006010700060410";
    ASSERT_TRUE(w.wait_wlsim(relayed)) << w.wlsim_log();
    ASSERT_TRUE(w.sync_wlsim());
    EXPECT_EQ(count_of(w.wlsim_log(), relayed), 1) << w.wlsim_log();

    // The answer to the challenge: Accepts with lying MPPE keys first, then the honest one.
    w.wlsim("eapol " + station + " 0 020700160410" "00112233445566778899aabbccddeeff");
    request = server.receive();
    ASSERT_GE(request.size(), 20u);
    const uint8_t id2 = request[1];
    RadiusForge::Bytes key(32);
    for (size_t i = 0; i < key.size(); i++)
        key[i] = uint8_t(0xa0 + i);
    auto accept = [&](int claimed, size_t pad_to, Lies lies) {
        RadiusForge f;
        f.eap({3, 7, 0, 4});
        f.mppe(16, key, radius_secret, server.request_auth, claimed, pad_to);
        f.mppe(17, key, radius_secret, server.request_auth, claimed, pad_to);
        return f.build(2, id2, server.request_auth, radius_secret, lies);
    };
    server.send(accept(-1, 0, bad_ma));
    server.send(accept(-1, 0, bad_auth));
    EXPECT_TRUE(w.sync_wlsim());
    usleep(300000);
    EXPECT_EQ(w.wlsim_log().find("02aa0000000202aa00000001888e0100000403"), std::string::npos)
        << "no success for a forged accept";
    server.send(accept(60, 0, {}));  // key length beyond the decrypted bytes: no keys
    ASSERT_TRUE(w.wait_wlsim("02aa0000000202aa00000001888e0100000403")) << w.wlsim_log();
    // Without honest keys no key frame goes out; the port opens for a WEP station without them.
    EXPECT_TRUE(w.wait_wlsim("0c010302aa00000002")) << w.wlsim_log();
    EXPECT_EQ(w.wlsim_log().find("888e0103"), std::string::npos) << "no EAPOL-Key frame" << w.wlsim_log();

    // Late answers, for a station that has left.
    w.wlsim("disassoc " + station + " 3");
    ASSERT_TRUE(w.sync_wlsim());
    usleep(200000);
    server.send(accept(-1, 0, {}));
    server.send(challenge(md5_request, {}));
    ASSERT_TRUE(w.sync_wlsim());
    usleep(300000);
    EXPECT_TRUE(w.daemon_running(pid)) << w.auth_output();
    EXPECT_EQ(count_of(w.wlsim_log(), relayed), 1);
}

}  // namespace
