// WPA2 with 802.1X through the running daemon: a station of the tests' own (wpa_station.py with
// its EAP-TTLS/PAP peer, eap_ttls.py) authenticates through auth to a real freeradius, knows its
// MSK from its own TLS session, and runs the 4-way handshake with the PMK auth took from the
// server's MPPE receive key; or it pre-authenticates over the wired side and later associates
// naming the PMKID, so that auth skips 802.1X and starts the 4-way with the cached PMK.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver_log.h"
#include "peers.h"
#include "run.h"
#include "world.h"

namespace {

using testing_support::read_file;
using testing_support::source_path;

const std::string bssid = "02:aa:00:00:00:01";  // auth's wireless interface
const std::string users = "bob Cleartext-Password := \"bobpw\"\ncarol Cleartext-Password := \"carolpw\"\n";
// RSN element of a station: CCMP, CCMP, 802.1X; then the PMKID list when one is named.
const std::string rsn_eap = "30140100000fac040100000fac040100000fac010000";
const std::vector<std::string> preauth = {"--preauth", "eth0s", "--bssid", bssid};

std::string rsn_with_pmkid(const std::string &pmkid)
{
    return "30260100000fac040100000fac040100000fac0100000100" + pmkid;
}

std::string wpa2_eap_conf(const std::string &extra = "")
{
    return extra + "ssid = home-net\nencryption = 4\nauthentication = 1\nwpa2UnicastCipher = 2\nenable1x = 1\n"
                   "rsIP = 127.0.0.1\nrsPort = 1812\nrsPassword = " + radius_secret + "\nrsMaxReq = 3\nrsAWhile = 5\n";
}

std::string mac_text(int n)
{
    char mac[18];
    snprintf(mac, sizeof mac, "02:aa:00:00:00:%02x", unsigned(n + 2));
    return mac;
}

std::string mac_hex(int n)
{
    char mac[13];
    snprintf(mac, sizeof mac, "02aa000000%02x", unsigned(n + 2));
    return mac;
}

bool peers_available()
{
    return auth_world_available() && radius_peers_available() && access("/usr/bin/python3", X_OK) == 0 &&
           system("python3 -c 'import cryptography.hazmat.primitives.keywrap' 2>/dev/null") == 0;
}

class EapStations : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!peers_available())
            GTEST_SKIP() << "needs root, namespaces, freeradius, python3-cryptography";
    }
    void start(const std::string &conf, int stations = 1)
    {
        radius = std::make_unique<FreeRadius>(w, "radius1", users);
        w.write_config(conf);
        w.start_wlsim(stations);
        ASSERT_EQ(w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}), 0);
        pid = w.daemon_pid();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(w.wait_wlsim("fifo open"));
    }
    // Starts station n on its link staN, with `extra` options (`preauth` makes it pre-authenticate
    // over the wired peer, eth0s, before it reports "ready"); `ie` is what it associates with and
    // repeats in message 2.
    void station(int n, const std::string &login, const std::vector<std::string> &extra = {},
                 const std::string &ie = rsn_eap)
    {
        std::vector<std::string> argv = {"python3", source_path("tests/auth/wpa_station.py"), "sta" + std::to_string(n),
                                         report_path(n), "--eap", login, "--ie", ie};
        argv.insert(argv.end(), extra.begin(), extra.end());
        w.spawn(argv, w.path("station" + std::to_string(n) + ".err"));
        ASSERT_TRUE(w.wait_file(report_path(n), "ready", 30000))
            << report(n) << err(n) << w.wlsim_log() << radius->log();
    }
    std::string report_path(int n) const { return w.path("station" + std::to_string(n) + ".log"); }
    std::string report(int n = 0) const
    {
        try {
            return read_file(report_path(n));
        } catch (...) {
            return "";
        }
    }
    std::string err(int n = 0) const
    {
        try {
            return read_file(w.path("station" + std::to_string(n) + ".err"));
        } catch (...) {
            return "";
        }
    }
    std::string first(const std::string &word, int n = 0) const
    {
        const std::vector<std::string> l = report_lines(report(n), word);
        return l.empty() ? "" : l.front();
    }
    // What station n derived, in the form installed_keys gives.
    std::vector<std::string> station_keys(int n) const
    {
        std::vector<std::string> keys;
        for (const std::string &k : report_lines(report(n), "ptk"))
            keys.push_back("pairwise " + mac_hex(n) + " " + k);
        for (const std::string &g : report_lines(report(n), "gtk"))
            keys.push_back("group " + g);
        return keys;
    }
    // The keys the driver got for station n (its pairwise key) and the group key, sorted.
    std::vector<std::string> installed_for(int n) const
    {
        std::vector<std::string> out;
        for (const std::string &k : logged_keys(w.wlsim_log()))
            if (k.rfind("group", 0) == 0 || k.rfind("pairwise " + mac_hex(n), 0) == 0)
                out.push_back(k);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> sorted_station_keys(int n) const
    {
        std::vector<std::string> keys = station_keys(n);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    // Associates station n and waits until its 4-way handshake is done and its keys installed.
    void associate_and_wait(int n, const std::string &ie)
    {
        w.wlsim("assoc " + mac_text(n) + " " + ie);
        ASSERT_TRUE(w.wait_file(report_path(n), "gtk ", 30000)) << report(n) << err(n) << w.wlsim_log() << radius->log();
        ASSERT_TRUE(w.wait_wlsim("request 12 wl0 9 0c0101" + mac_hex(n))) << w.wlsim_log();
        wait_keys_installed(n);
    }
    // Waits (a few seconds at most) until the driver has every key station n derived: the group
    // key follows the port request, a new pairwise key follows message 4.
    void wait_keys_installed(int n) const
    {
        for (int i = 0; i < 100; i++, usleep(50000)) {
            const std::vector<std::string> installed = logged_keys(w.wlsim_log());
            bool all = true;
            for (const std::string &k : station_keys(n))
                all = all && std::find(installed.begin(), installed.end(), k) != installed.end();
            if (all)
                return;
        }
    }
    // EAP packets auth sent to station n over the air (EAPOL packet type 0 on wl0s).
    int eap_over_the_air(int n) const
    {
        const std::string needle = "frame wl0s " + mac_hex(n) + "02aa00000001888e0100";
        int count = 0;
        const std::string log = w.wlsim_log();
        for (size_t pos = 0; (pos = log.find(needle, pos)) != std::string::npos; pos += needle.size())
            count++;
        return count;
    }

    AuthWorld w;
    std::unique_ptr<FreeRadius> radius;
    pid_t pid = -1;
};

// EAP-TTLS through auth to freeradius; the PMK is the MPPE receive key, which is the first half
// of the MSK the station derived itself: the keys installed equal the station's.
TEST_F(EapStations, Wpa2KeysFromTheServersMppeKey)
{
    start(wpa2_eap_conf());
    station(0, "bob:bobpw");
    associate_and_wait(0, rsn_eap);
    EXPECT_EQ(logged_keys(w.wlsim_log()), station_keys(0)) << report() << w.wlsim_log();
    EXPECT_NE(radius->log().find("Login OK: [bob"), std::string::npos) << radius->log();
    EXPECT_GT(eap_over_the_air(0), 0);
    // A fresh 802.1X PMK: message 1 names no PMKID.
    EXPECT_EQ(first("pmkid-kde"), "") << report();
    EXPECT_TRUE(w.daemon_running(pid));
}

// Reauthentication on rsReAuthTO: the station authenticates again over the air, and the new
// PMK (a new TLS session, a new MSK) gets a new 4-way handshake whose keys the driver gets.
TEST_F(EapStations, ReauthenticationBringsANewPmkAndHandshake)
{
    start(wpa2_eap_conf("rsReAuthTO = 3\n"));
    station(0, "bob:bobpw");
    associate_and_wait(0, rsn_eap);
    for (int i = 0; i < 200 && report_lines(report(), "ptk").size() < 2; i++)
        usleep(50000);
    const std::vector<std::string> msks = report_lines(report(), "msk");
    ASSERT_GE(msks.size(), 2u) << report() << w.wlsim_log();
    EXPECT_NE(msks[0], msks[1]);
    ASSERT_GE(report_lines(report(), "ptk").size(), 2u) << report() << w.wlsim_log();
    wait_keys_installed(0);
    std::vector<std::string> pairwise;
    for (const std::string &k : logged_keys(w.wlsim_log()))
        if (k.rfind("pairwise", 0) == 0)
            pairwise.push_back(k.substr(k.rfind(' ') + 1));
    const std::vector<std::string> ptks = report_lines(report(), "ptk");
    EXPECT_EQ(std::vector<std::string>(pairwise.begin(), pairwise.begin() + std::min<size_t>(2, pairwise.size())),
              std::vector<std::string>(ptks.begin(), ptks.begin() + 2)) << w.wlsim_log();
    EXPECT_EQ(w.wlsim_log().find("request 9 wl0"), std::string::npos) << w.wlsim_log();
    EXPECT_TRUE(w.daemon_running(pid));
}

// A refused password: EAP-Failure to the station, no 4-way, no keys, no open port.
TEST_F(EapStations, RefusedStationGetsNoKeys)
{
    start(wpa2_eap_conf());
    station(0, "bob:wrong");
    w.wlsim("assoc " + mac_text(0) + " " + rsn_eap);
    ASSERT_TRUE(w.wait_file(report_path(0), "eap failure", 30000)) << report() << err() << radius->log();
    ASSERT_TRUE(w.sync_wlsim());
    usleep(500000);
    EXPECT_TRUE(report_lines(report(), "sent").empty()) << report();
    EXPECT_TRUE(logged_keys(w.wlsim_log()).empty()) << w.wlsim_log();
    EXPECT_EQ(w.wlsim_log().find("request 12 wl0 9 0c0101"), std::string::npos) << w.wlsim_log();
    EXPECT_TRUE(w.daemon_running(pid));
}

// Pre-authentication over the wired side (EtherType 0x88C7 to the BSSID), then association
// naming the PMKID: no EAP over the air, message 1 carries that PMKID, the keys are the station's.
TEST_F(EapStations, PreauthenticatedStationSkips8021X)
{
    start(wpa2_eap_conf("enablePreAuth = 1\n"));
    station(0, "bob:bobpw", preauth);
    ASSERT_NE(report().find("preauth done"), std::string::npos) << report();
    const std::string pmkid = first("pmkid");
    ASSERT_EQ(pmkid.size(), 32u) << report();
    // Everything auth sent for the pre-authentication went out of the wired interface.
    EXPECT_NE(w.wlsim_log().find("frame eth0s " + mac_hex(0) + "02bb0000000188c7"), std::string::npos)
        << w.wlsim_log();
    EXPECT_EQ(eap_over_the_air(0), 0) << w.wlsim_log();
    ASSERT_EQ(first("ie"), rsn_with_pmkid(pmkid));
    associate_and_wait(0, first("ie"));
    EXPECT_EQ(first("pmkid-kde"), "dd14000fac04" + pmkid) << report();
    EXPECT_EQ(eap_over_the_air(0), 0) << w.wlsim_log();
    EXPECT_EQ(logged_keys(w.wlsim_log()), station_keys(0)) << report() << w.wlsim_log();
    EXPECT_TRUE(w.daemon_running(pid));
}

// A PMKID the cache does not hold, and one cached for another station's MAC, both lead to a full
// 802.1X authentication over the air; the cached PMK of the other station is not used.
TEST_F(EapStations, UnknownOrForeignPmkidGetsFull8021X)
{
    start(wpa2_eap_conf("enablePreAuth = 1\n"), 3);
    station(0, "bob:bobpw", preauth);  // its PMK is cached for its own MAC
    const std::string cached = first("pmkid", 0);
    ASSERT_EQ(cached.size(), 32u) << report(0);
    struct Case {
        int n;
        std::string login, pmkid;
    } cases[] = {
        {1, "carol:carolpw", "00112233445566778899aabbccddeeff"},  // never cached
        {2, "bob:bobpw", cached},                                  // cached for station 0
    };
    for (const Case &c : cases) {
        station(c.n, c.login, {}, rsn_with_pmkid(c.pmkid));
        associate_and_wait(c.n, rsn_with_pmkid(c.pmkid));
        EXPECT_GT(eap_over_the_air(c.n), 0) << c.n << w.wlsim_log();
        EXPECT_EQ(first("pmkid-kde", c.n), "") << c.n << report(c.n);
        EXPECT_NE(first("pmkid", c.n), c.pmkid);
        EXPECT_EQ(installed_for(c.n), sorted_station_keys(c.n)) << c.n << report(c.n) << w.wlsim_log();
    }
    // Station 0 still finds its own entry afterwards.
    associate_and_wait(0, first("ie", 0));
    EXPECT_EQ(first("pmkid-kde", 0), "dd14000fac04" + cached) << report(0);
    EXPECT_EQ(eap_over_the_air(0), 0) << w.wlsim_log();
    EXPECT_TRUE(w.daemon_running(pid));
}

// Without enablePreAuth the daemon serves no pre-authentication: the station's EAPOL-Start over
// the wired side goes unanswered; its association over the air then authenticates as usual.
TEST_F(EapStations, PreauthenticationNotServedUnlessEnabled)
{
    start(wpa2_eap_conf());
    std::vector<std::string> options = preauth;
    options.insert(options.end(), {"--preauth-wait", "2"});
    station(0, "bob:bobpw", options);
    EXPECT_NE(report().find("preauth unanswered"), std::string::npos) << report();
    EXPECT_NE(w.wlsim_log().find("preauth " + mac_hex(0)), std::string::npos) << w.wlsim_log();
    EXPECT_EQ(w.wlsim_log().find("frame eth0s"), std::string::npos) << w.wlsim_log();
    associate_and_wait(0, rsn_eap);
    EXPECT_EQ(logged_keys(w.wlsim_log()), station_keys(0)) << report() << w.wlsim_log();
}

// A station that began pre-authenticating and then associates over the air: 802.1X runs over the
// air, not on the wired side where it started.
TEST_F(EapStations, AssociationAfterUnfinishedPreauthenticationGoesOverTheAir)
{
    start(wpa2_eap_conf("enablePreAuth = 1\n"));
    station(0, "bob:bobpw");
    w.wlsim("preauth-start " + mac_text(0));
    ASSERT_TRUE(w.wait_wlsim("frame eth0s " + mac_hex(0) + "02bb0000000188c70100000501")) << w.wlsim_log();
    associate_and_wait(0, rsn_eap);
    EXPECT_GT(eap_over_the_air(0), 0) << w.wlsim_log();
    EXPECT_EQ(logged_keys(w.wlsim_log()), station_keys(0)) << report() << w.wlsim_log();
    EXPECT_TRUE(w.daemon_running(pid));
}

// A cached PMK whose 4-way handshake fails (the station named the PMKID but holds another PMK) is
// forgotten: the station is disconnected, and when it associates again naming that PMKID it gets
// a full 802.1X authentication over the air, then keys from the new PMK.
TEST_F(EapStations, CachedPmkThatFailsTheHandshakeIsForgotten)
{
    start(wpa2_eap_conf("enablePreAuth = 1\n"));
    std::vector<std::string> options = preauth;
    options.push_back("--wrong-pmk");
    station(0, "bob:bobpw", options);
    const std::string ie = first("ie");
    ASSERT_FALSE(ie.empty()) << report();
    w.wlsim("assoc " + mac_text(0) + " " + ie);
    ASSERT_TRUE(w.wait_wlsim("request 9 wl0 10 0900000e" + mac_hex(0), 20000)) << report() << w.wlsim_log();
    EXPECT_EQ(first("pmkid-kde"), "dd14000fac04" + first("pmkid")) << report();
    EXPECT_TRUE(logged_keys(w.wlsim_log()).empty()) << w.wlsim_log();
    EXPECT_EQ(eap_over_the_air(0), 0);
    w.wlsim("disassoc " + mac_text(0));
    associate_and_wait(0, ie);
    EXPECT_GT(eap_over_the_air(0), 0) << w.wlsim_log();
    EXPECT_EQ(report_lines(report(), "msk").size(), 2u) << report();
    EXPECT_EQ(logged_keys(w.wlsim_log()), station_keys(0)) << report() << w.wlsim_log();
    EXPECT_TRUE(w.daemon_running(pid));
}

// A refused pre-authentication holds off further pre-authentication, not the station's later
// association: 802.1X over the air starts at once.
TEST_F(EapStations, RefusedPreauthenticationDoesNotHoldOffTheAssociation)
{
    start(wpa2_eap_conf("enablePreAuth = 1\n"));
    station(0, "bob:wrong", preauth);
    ASSERT_NE(report().find("eap failure"), std::string::npos) << report();
    w.wlsim("assoc " + mac_text(0) + " " + rsn_eap);
    for (int i = 0; i < 100 && report_lines(report(), "eap").size() < 2; i++)
        usleep(50000);
    EXPECT_GT(eap_over_the_air(0), 0) << w.wlsim_log();
    EXPECT_EQ(report_lines(report(), "eap").size(), 2u) << report();  // refused over the air too
    EXPECT_TRUE(logged_keys(w.wlsim_log()).empty());
    EXPECT_TRUE(w.daemon_running(pid));
}

// Pre-authentication frames from the wired side naming a station that is associated and
// authorised over the air (anyone on the wired side can send them) leave that station alone: a
// start, an EAPOL-Logoff, an EAP response. Its port stays open, nothing is sent to it on the
// wired side, it is not disconnected.
TEST_F(EapStations, WiredPreauthenticationFramesLeaveAnAssociatedStationAlone)
{
    start(wpa2_eap_conf("enablePreAuth = 1\n"));
    station(0, "bob:bobpw");
    associate_and_wait(0, rsn_eap);
    ASSERT_TRUE(w.sync_wlsim());
    const size_t before = w.wlsim_log().size();
    w.wlsim("preauth-start " + mac_text(0));
    w.wlsim("preauth " + mac_text(0) + " 2");
    w.wlsim("preauth " + mac_text(0) + " 0 0200000801626f62");
    ASSERT_TRUE(w.sync_wlsim());
    sleep(1);
    const std::string after = w.wlsim_log().substr(before);
    EXPECT_EQ(after.find("frame eth0s"), std::string::npos) << after;
    EXPECT_EQ(after.find("request 12 wl0 9 0c00"), std::string::npos) << after;
    EXPECT_EQ(after.find("request 9 wl0"), std::string::npos) << after;
    EXPECT_TRUE(w.daemon_running(pid));
}

}  // namespace
