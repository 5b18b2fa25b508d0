// WPA-PSK and WPA2-PSK handshakes of the running daemon with a station of the tests' own
// (tests/auth/wpa_station.py, written from the 802.11i procedures with hashlib and
// python3-cryptography) on a station link of wlsim: the keys the driver was given are those the
// station derived; a wrong PSK, lost, replayed and forged frames.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver_log.h"
#include "run.h"
#include "world.h"

namespace {

using testing_support::read_file;
using testing_support::source_path;

const std::string sta_mac = "02:aa:00:00:00:02";
const std::string rsn_ccmp_psk = "30140100000fac040100000fac040100000fac020000";
const std::string wpa_tkip_psk = "dd160050f20101000050f20201000050f20201000050f202";
const std::string conf_head = "ssid = home-net\nusePassphrase = 1\npsk = correct horse\n";
const std::string wpa2_ccmp = conf_head + "encryption = 4\nauthentication = 2\nwpa2UnicastCipher = 2\n";
const std::string wpa_tkip = conf_head + "encryption = 2\nauthentication = 2\nunicastCipher = 1\n";

bool station_available()
{
    return auth_world_available() && access("/usr/bin/python3", X_OK) == 0 &&
           system("python3 -c 'import cryptography.hazmat.primitives.keywrap' 2>/dev/null") == 0;
}

class Handshake {
public:
    explicit Handshake(const std::string &conf, int stations = 1)
    {
        w.write_config(conf);
        w.start_wlsim(stations);
        if (w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}) != 0)
            throw std::runtime_error("auth did not start");
        pid = w.daemon_pid();
        if (!w.wait_wlsim("fifo open"))
            throw std::runtime_error("no fifo");
    }
    // Starts the station on link staN with this element and PSK, then associates it.
    void join(int n, const std::string &ie, const std::string &passphrase, const std::vector<std::string> &extra = {},
              const std::string &cipher = "ccmp")
    {
        const std::string report = w.path("station" + std::to_string(n) + ".log");
        std::vector<std::string> argv = {"python3", source_path("tests/auth/wpa_station.py"), "sta" + std::to_string(n),
                                         report, "--ssid", "home-net", "--passphrase", passphrase, "--ie", ie,
                                         "--cipher", cipher};
        argv.insert(argv.end(), extra.begin(), extra.end());
        w.spawn(argv, w.path("station" + std::to_string(n) + ".err"));
        if (!w.wait_file(report, "ready"))
            throw std::runtime_error("station did not start: " + read_file(w.path("station0.err")));
        char mac[18];
        snprintf(mac, sizeof mac, "02:aa:00:00:00:%02x", unsigned(n + 2));
        w.wlsim("assoc " + std::string(mac) + " " + ie);
    }
    std::string report(int n = 0) const
    {
        try {
            return read_file(w.path("station" + std::to_string(n) + ".log"));
        } catch (...) {
            return "";
        }
    }
    bool wait_report(const std::string &needle, int n = 0, int timeout_ms = 15000) const
    {
        return w.wait_file(w.path("station" + std::to_string(n) + ".log"), needle, timeout_ms);
    }
    // What the station derived, in the form installed_keys gives.
    std::vector<std::string> station_keys(int n = 0) const
    {
        char mac[13];
        snprintf(mac, sizeof mac, "02aa000000%02x", unsigned(n + 2));
        std::vector<std::string> keys;
        for (const std::string &k : lines_of(report(n), "ptk"))
            keys.push_back("pairwise " + std::string(mac) + " " + k);
        for (const std::string &g : lines_of(report(n), "gtk"))
            keys.push_back("group " + g);
        return keys;
    }

    AuthWorld w;
    pid_t pid = -1;
};

// The association answers (requests 4 and 35): station MAC (hex) -> status.
std::map<std::string, int> association_answers(const std::string &log)
{
    std::map<std::string, int> out;
    for (const Request &r : driver_requests(log))
        if (r.id == 4 || r.id == 35)
            out[r.hex.substr(4, 12)] = std::stoi(r.hex.substr(16, 2), nullptr, 16);
    return out;
}

TEST(WpaHandshake, Wpa2CcmpKeysEqualStations)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    Handshake h(wpa2_ccmp);
    h.join(0, rsn_ccmp_psk, "correct horse");
    ASSERT_TRUE(h.wait_report("gtk ")) << h.report() << h.w.wlsim_log();
    ASSERT_TRUE(h.w.wait_wlsim("request 11 wl0 107 0b00000000000001")) << h.w.wlsim_log();
    EXPECT_EQ(association_answers(h.w.wlsim_log()), (std::map<std::string, int>{{"02aa00000002", 0}}));
    std::vector<std::string> installed = installed_keys(h.w.wlsim_log());
    EXPECT_EQ(installed, h.station_keys()) << h.report();
    // Message 1 carried the PMKID KDE.
    EXPECT_EQ(lines_of(h.report(), "pmkid-kde").at(0).substr(0, 12), "dd14000fac04");
    // The port opened for the station.
    EXPECT_NE(h.w.wlsim_log().find("request 12 wl0 9 0c010202aa00000002"), std::string::npos) << h.w.wlsim_log();
    EXPECT_TRUE(h.w.daemon_running(h.pid));
}

TEST(WpaHandshake, WpaTkipGroupKeyHandshake)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    Handshake h(wpa_tkip);
    h.join(0, wpa_tkip_psk, "correct horse", {}, "tkip");
    ASSERT_TRUE(h.wait_report("gtk ")) << h.report() << h.w.wlsim_log();
    ASSERT_TRUE(h.w.wait_wlsim("request 11 wl0 123 0b00000000000001")) << h.w.wlsim_log();
    EXPECT_EQ(installed_keys(h.w.wlsim_log()), h.station_keys()) << h.report();
    EXPECT_TRUE(lines_of(h.report(), "pmkid-kde").at(0).empty());
    EXPECT_EQ(lines_of(h.report(), "sent").back(), "group2");
}

// A wrong PSK: every message 2 fails its MIC; message 1 is sent again and the station is
// disconnected with reason 14 when the tries run out. No key reaches the driver.
TEST(WpaHandshake, WrongPskDisconnects)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    Handshake h(wpa2_ccmp);
    h.join(0, rsn_ccmp_psk, "wrong horse");
    ASSERT_TRUE(h.w.wait_wlsim("request 9 wl0 10 0900000e02aa00000002", 15000)) << h.w.wlsim_log();
    EXPECT_GE(lines_of(h.report(), "sent").size(), 6u) << h.report();
    EXPECT_TRUE(installed_keys(h.w.wlsim_log()).empty());
    EXPECT_TRUE(h.w.daemon_running(h.pid));
    // Each message 2 failed its MIC; the retries ran out, then the station was disconnected.
    EXPECT_TRUE(h.w.wait_output("akm_run: EventId = akmsm_EVENT_EAPOLKeyRecvd\n4-2: ERROR_MIC_FAIL\nMIC Failure\n"))
        << h.w.auth_output();
    EXPECT_TRUE(h.w.wait_output("Time Out\nakm_run: EventId = akmsm_EVENT_Disconnect\n")) << h.w.auth_output();
}

// Lost frames are recovered by retransmissions, each with a counter of its own.
TEST(WpaHandshake, LostFramesRetransmitted)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    for (const std::string kind : {"msg1", "msg3"}) {
        Handshake h(wpa2_ccmp);
        h.join(0, rsn_ccmp_psk, "correct horse", {"--drop", "1:" + kind});
        ASSERT_TRUE(h.wait_report("gtk ")) << kind << h.report();
        EXPECT_EQ(lines_of(h.report(), "old").size(), 0u) << h.report();
        ASSERT_TRUE(h.w.wait_wlsim("request 11 wl0 107 0b00000000000001"));
        EXPECT_EQ(installed_keys(h.w.wlsim_log()), h.station_keys());
    }
    Handshake h(wpa_tkip);
    h.join(0, wpa_tkip_psk, "correct horse", {"--drop", "1:group1"}, "tkip");
    ASSERT_TRUE(h.wait_report("gtk ")) << h.report();
    ASSERT_TRUE(h.w.wait_wlsim("request 11 wl0 123 0b00000000000001"));
    EXPECT_EQ(installed_keys(h.w.wlsim_log()), h.station_keys());
}

// Replayed message 2 and 4, a forged Michael MIC failure report and a forged request after the
// handshake change nothing: no key is installed again, no MIC failure reaches the driver.
TEST(WpaHandshake, ReplayedAndForgedFramesIgnored)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    Handshake h(wpa2_ccmp);
    h.join(0, rsn_ccmp_psk, "correct horse", {"--replay", "--forge-mic-failure"});
    ASSERT_TRUE(h.wait_report("sent forged")) << h.report();
    ASSERT_TRUE(h.w.wait_wlsim("request 11 wl0 107 0b00000000000001"));
    ASSERT_TRUE(h.w.sync_wlsim());
    sleep(2);  // a resend of message 1 or 3 would have come by now
    const std::string log = h.w.wlsim_log();
    EXPECT_EQ(installed_keys(log).size(), 2u) << log;
    for (const Request &r : driver_requests(log)) {
        EXPECT_NE(r.id, 16) << "a forged MIC failure report reached the driver";
        EXPECT_NE(r.id, 9) << "the station was disconnected";
    }
    EXPECT_EQ(lines_of(h.report(), "sent").size(), 4u) << h.report();  // msg2, msg4, two forged, nothing more
    EXPECT_TRUE(h.w.daemon_running(h.pid));
}

// Message 2 naming other suites than the association (a downgrade) disconnects the station
// with reason 17; an element the daemon does not offer is refused at association.
TEST(WpaHandshake, ElementMismatchAndRefusedSuites)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    {
        Handshake h(conf_head + "encryption = 4\nauthentication = 2\nwpa2UnicastCipher = 3\n");
        const std::string tkip = "30140100000fac020100000fac020100000fac020000";
        h.join(0, "30140100000fac020100000fac040100000fac020000", "correct horse", {"--downgrade-ie", tkip});
        ASSERT_TRUE(h.w.wait_wlsim("request 9 wl0 10 0900001102aa00000002")) << h.w.wlsim_log();
        EXPECT_TRUE(installed_keys(h.w.wlsim_log()).empty());
    }
    // Refused at association, each with its 802.11 reason as the status.
    struct Case {
        std::string ie;
        int status;
    } cases[] = {
        {"30140100000fac040100000fac020100000fac020000", 19},              // TKIP is not offered
        {"30140100000fac040100000fac060100000fac020000", 19},              // no such pairwise suite
        {"30180100000fac040200000fac04000fac020100000fac020000", 13},      // two pairwise suites
        {"30140100000fac040100000fac040100000fac010000", 20},              // 802.1X is not offered
        {"30130100000fac040100000fac040100000fac0200", 22},                // half a capabilities field
        {"30140100000fac020100000fac040100000fac020000", 18},              // TKIP group key
        {"dd160050f20102000050f20201000050f20201000050f202", 21},          // WPA version 2
        {"", 13},                                                          // no element in PSK mode
    };
    Handshake h(wpa2_ccmp);
    std::map<std::string, int> expected;
    for (size_t i = 0; i < std::size(cases); i++) {
        char mac[18], hex[13];
        snprintf(mac, sizeof mac, "02:00:00:00:00:%02zx", i + 16);
        snprintf(hex, sizeof hex, "0200000000%02zx", i + 16);
        h.w.wlsim("assoc " + std::string(mac) + " " + cases[i].ie);
        expected[hex] = cases[i].status;
    }
    ASSERT_TRUE(h.w.sync_wlsim());
    for (int tries = 0; tries < 50 && association_answers(h.w.wlsim_log()).size() < expected.size(); tries++)
        usleep(100000);
    EXPECT_EQ(association_answers(h.w.wlsim_log()), expected) << h.w.wlsim_log();
    EXPECT_TRUE(installed_keys(h.w.wlsim_log()).empty());
    EXPECT_TRUE(h.w.daemon_running(h.pid));
}

// A station that never answers group message 1 gets it three times and is then disconnected
// with reason 8; the group key still reaches the driver.
TEST(WpaHandshake, GroupKeyUnansweredDisconnects)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    Handshake h(wpa_tkip);
    h.join(0, wpa_tkip_psk, "correct horse", {"--drop", "9:group1"}, "tkip");
    ASSERT_TRUE(h.w.wait_wlsim("request 9 wl0 10 0900000802aa00000002")) << h.w.wlsim_log();
    EXPECT_EQ(lines_of(h.report(), "dropped").size(), 3u) << h.report();
    ASSERT_TRUE(h.w.wait_wlsim("request 11 wl0 123 0b00000000000001"));
}

// A genuine Michael MIC failure report reaches the driver once; its replay does not.
TEST(WpaHandshake, MicFailureReportCheckedBeforeActing)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    Handshake h(wpa_tkip);
    h.join(0, wpa_tkip_psk, "correct horse", {"--report-mic-failure"}, "tkip");
    ASSERT_TRUE(h.wait_report("replayed report")) << h.report();
    ASSERT_TRUE(h.w.wait_wlsim("request 16 wl0 2 10")) << h.w.wlsim_log();
    ASSERT_TRUE(h.w.sync_wlsim());
    usleep(300000);
    int reports = 0;
    for (const Request &r : driver_requests(h.w.wlsim_log()))
        reports += r.id == 16;
    EXPECT_EQ(reports, 1) << h.w.wlsim_log();
}

// The group key is renewed on the rekey timer and when a station leaves; each new key takes
// the other index, and reaches the driver only after every station acknowledged it.
TEST(WpaHandshake, GroupKeyRenewedWithAlternatingIndex)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    Handshake h(wpa2_ccmp + "groupRekeyTime = 3\n", 3);
    for (int n = 0; n < 3; n++)
        h.join(n, rsn_ccmp_psk, "correct horse");
    for (int n = 0; n < 3; n++)
        ASSERT_TRUE(h.wait_report("ptk ", n)) << h.report(n);
    // The timer: every station gets key 2, then the driver.
    for (int n = 0; n < 3; n++)
        ASSERT_TRUE(h.wait_report("gtk 2 ", n, 10000)) << h.report(n);
    ASSERT_TRUE(h.w.wait_wlsim("request 11 wl0 107 0b00000000000002")) << h.w.wlsim_log();
    // A station leaves: the two left get key 1 anew.
    h.w.wlsim("disassoc 02:aa:00:00:00:04");
    for (int n = 0; n < 2; n++) {
        for (int tries = 0; tries < 100 && lines_of(h.report(n), "gtk").size() < 3; tries++)
            usleep(100000);
        const std::vector<std::string> gtks = lines_of(h.report(n), "gtk");
        ASSERT_GE(gtks.size(), 3u) << h.report(n);
        EXPECT_EQ(gtks[2].substr(0, 2), "1 ");
        EXPECT_NE(gtks[2], gtks[0]);
    }
    std::vector<std::string> group;
    for (const std::string &k : installed_keys(h.w.wlsim_log()))
        if (k.rfind("group", 0) == 0)
            group.push_back(k);
    for (int tries = 0; tries < 50 && group.size() < 3; tries++) {
        usleep(100000);
        group.clear();
        for (const std::string &k : installed_keys(h.w.wlsim_log()))
            if (k.rfind("group", 0) == 0)
                group.push_back(k);
    }
    ASSERT_GE(group.size(), 3u) << h.w.wlsim_log();
    // What the driver got equals what the stations decrypted, in order.
    const std::vector<std::string> gtks = lines_of(h.report(0), "gtk");
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(group[i], "group " + gtks[i]);
}

}  // namespace
