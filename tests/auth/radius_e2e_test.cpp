// End to end: auth between a real station (wpa_supplicant, wired driver, behind wl0s) and real
// RADIUS servers (freeradius), inside a network namespace of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "peers.h"
#include "world.h"

namespace {

const std::string users =
    "bob Cleartext-Password := \"bobpw\"\n"
    "carol Cleartext-Password := \"carolpw\"\n"
    "\tSession-Timeout := 4\n"
    "dave Cleartext-Password := \"davepw\"\n"
    "\tIdle-Timeout := 3\n"
    "02aa00000002 Cleartext-Password := \"02aa00000002\"\n";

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
        w.start_wlsim(true);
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

}  // namespace
