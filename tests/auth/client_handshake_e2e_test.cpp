// auth in client-infra mode as the supplicant of the WPA/WPA2-PSK handshakes: against an access
// point of the tests' own (tests/auth/wpa_access_point.py, with the independent crypto of
// wpa_station.py) on a station link of wlsim, and against auth itself in authenticator mode,
// each daemon with its own wlsim in its own namespace and a veth pair as the air between them.
// The keys the driver was given are read back from wlsim's request log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver_log.h"
#include "run.h"
#include "world.h"

namespace {

using testing_support::read_file;
using testing_support::source_path;

const std::string ap_mac = "02:aa:00:00:00:02";  // the access point behind station link sta0
const std::string ap_hex = "02aa00000002";
const std::string rsn_ccmp_psk = "30140100000fac040100000fac040100000fac020000";
const std::string rsn_tkip_psk = "30140100000fac020100000fac020100000fac020000";
const std::string wpa_tkip_psk = "dd160050f20101000050f20201000050f20201000050f202";
const std::string conf_head = "ssid = home-net\nusePassphrase = 1\npsk = correct horse\n";
const std::string wpa2_ccmp = conf_head + "encryption = 4\nauthentication = 2\nwpa2UnicastCipher = 2\n";
const std::string wpa_tkip = conf_head + "encryption = 2\nauthentication = 2\nunicastCipher = 1\n";

bool peers_available()
{
    return auth_world_available() && access("/usr/bin/python3", X_OK) == 0 &&
           system("python3 -c 'import cryptography.hazmat.primitives.keywrap' 2>/dev/null") == 0;
}

// The client daemon in its world, and the access point of the tests' own on sta0.
class ClientAndAccessPoint {
public:
    explicit ClientAndAccessPoint(const std::string &conf)
    {
        w.write_config(conf);
        w.start_wlsim(1);
        if (w.start_auth({"auth", "wl0", "eth0", "client-infra", w.path("auth.conf")}) != 0)
            throw std::runtime_error("auth did not start: " + w.auth_output());
        pid = w.daemon_pid();
        if (!w.wait_wlsim("fifo open"))
            throw std::runtime_error("no fifo");
    }
    // Starts the access point; the driver then reports the association with `beacon_ie` and
    // `ssid`, and the access point begins.
    void associate(const std::string &beacon_ie, const std::vector<std::string> &ap_args,
                   const std::string &ssid = "home-net", const std::string &passphrase = "correct horse")
    {
        std::vector<std::string> argv = {"python3", source_path("tests/auth/wpa_access_point.py"), "sta0", report_path(),
                                         "--client", "02:aa:00:00:00:01", "--ssid", ssid, "--passphrase", passphrase};
        argv.insert(argv.end(), ap_args.begin(), ap_args.end());
        w.spawn(argv, w.path("ap.err"));
        if (!w.wait_file(report_path(), "ready"))
            throw std::runtime_error("access point did not start: " + read_file(w.path("ap.err")));
        w.wlsim("ap " + ap_mac);
        w.wlsim("ssid " + ssid);
        w.wlsim("assoc " + ap_mac + " " + beacon_ie);
        if (!w.sync_wlsim())
            throw std::runtime_error("wlsim stalled");
        int fd = open((report_path() + ".go").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        close(fd);
    }
    std::string report_path() const { return w.path("ap.log"); }
    std::string report() const
    {
        try {
            return read_file(report_path());
        } catch (...) {
            return "";
        }
    }
    bool wait_report(const std::string &needle, int timeout_ms = 15000) const
    {
        return w.wait_file(report_path(), needle, timeout_ms);
    }
    std::vector<std::string> installed() const { return logged_keys(w.wlsim_log()); }
    std::string diagnostics() const { return report() + "---\n" + w.auth_output() + "---\n" + w.wlsim_log(); }

    AuthWorld w;
    pid_t pid = -1;
};

// What the access point handed out, as the client's driver should have been given it: the
// pairwise key for the access point, a GTK of message 3 for its index and for the other one
// (1 <-> 2), a GTK of a group message for its index alone.
std::vector<std::string> expected_keys(const std::string &report, bool gtk_in_message_3)
{
    std::vector<std::string> keys;
    for (const std::string &k : report_lines(report, "ptk"))
        keys.push_back("pairwise " + ap_hex + " " + k);
    std::vector<std::string> gtks = report_lines(report, "gtk");
    for (size_t i = 0; i < gtks.size(); i++) {
        keys.push_back("group " + gtks[i]);
        if (i == 0 && gtk_in_message_3)
            keys.push_back("group " + std::string(gtks[i][0] == '1' ? "2" : "1") + gtks[i].substr(1));
    }
    return keys;
}

// Polls until the client's driver holds `n` keys (or a while has passed).
std::vector<std::string> wait_keys(const ClientAndAccessPoint &c, size_t n)
{
    for (int tries = 0; tries < 100 && c.installed().size() < n; tries++)
        usleep(50000);
    return c.installed();
}

struct SuccessCase {
    const char *name;
    std::string conf;
    std::string beacon_ie;
    std::vector<std::string> ap_args;
    std::string driver_ssid;  // the SSID the driver reports (and the access point uses)
    std::string own_ie;       // what message 2 must carry
    bool gtk_in_message_3;
    size_t keys;
    const char *done;  // the access point's last report line
};

class ClientHandshakeSucceeds : public ::testing::TestWithParam<SuccessCase> {};

// The keys the driver was given equal the access point's; message 2 carried the client's own
// element; the port opened for the access point.
TEST_P(ClientHandshakeSucceeds, KeysEqualAccessPoints)
{
    if (!peers_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    const SuccessCase &t = GetParam();
    ClientAndAccessPoint c(t.conf);
    c.associate(t.beacon_ie, t.ap_args, t.driver_ssid);
    ASSERT_TRUE(c.wait_report(t.done)) << c.diagnostics();
    const std::vector<std::string> keys = wait_keys(c, t.keys);
    EXPECT_EQ(keys, expected_keys(c.report(), t.gtk_in_message_3)) << c.diagnostics();
    EXPECT_EQ(keys.size(), t.keys);
    EXPECT_EQ(report_lines(c.report(), "msg2-ie"), std::vector<std::string>{t.own_ie});
    EXPECT_NE(c.w.wlsim_log().find("request 12 wl0 9 0c0102" + ap_hex), std::string::npos) << c.w.wlsim_log();
    EXPECT_TRUE(c.w.wait_output("4-Way Message 4-4 done")) << c.w.auth_output();
    EXPECT_TRUE(c.w.daemon_running(c.pid));
}

INSTANTIATE_TEST_SUITE_P(
    Ciphers, ClientHandshakeSucceeds,
    ::testing::Values(
        // The GTK of message 3 (index 1), then a group-key handshake with a new key for index 2.
        SuccessCase{"Wpa2Ccmp", wpa2_ccmp, rsn_ccmp_psk, {"--ie", rsn_ccmp_psk, "--group", "2"}, "home-net",
                    rsn_ccmp_psk, true, 4, "group done"},
        // The group key only by the group-key handshake, RC4-encrypted, index 1.
        SuccessCase{"WpaTkip", wpa_tkip, wpa_tkip_psk, {"--ie", wpa_tkip_psk, "--wpa", "--cipher", "tkip"},
                    "home-net", wpa_tkip_psk, false, 2, "group done"},
        // WPA2 with TKIP: descriptor version 1, message 3's key data RC4-encrypted.
        SuccessCase{"Wpa2Tkip", conf_head + "encryption = 4\nauthentication = 2\nwpa2UnicastCipher = 1\n", rsn_tkip_psk,
                    {"--ie", rsn_tkip_psk, "--cipher", "tkip"}, "home-net", rsn_tkip_psk, true, 3, "ptk "},
        // The driver reports another SSID than the configured one: the PMK is computed for it.
        SuccessCase{"SsidFromDriver", wpa2_ccmp, rsn_ccmp_psk, {"--ie", rsn_ccmp_psk}, "cellar-net", rsn_ccmp_psk,
                    true, 3, "ptk "}),
    [](const ::testing::TestParamInfo<SuccessCase> &i) { return std::string(i.param.name); });

// A message 1, message 3 or group message 1 lost on the way: the access point's retransmission
// (with a new counter) completes the handshake.
TEST(ClientHandshake, LostFramesRecoveredByRetransmission)
{
    if (!peers_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    struct Case {
        std::string kind, conf, ie;
        std::vector<std::string> extra;
        bool gtk_in_message_3;
        size_t keys;
    } cases[] = {
        {"msg1", wpa2_ccmp, rsn_ccmp_psk, {}, true, 3},
        {"msg3", wpa2_ccmp, rsn_ccmp_psk, {}, true, 3},
        {"group1", wpa_tkip, wpa_tkip_psk, {"--wpa", "--cipher", "tkip"}, false, 2},
    };
    for (const Case &t : cases) {
        ClientAndAccessPoint c(t.conf);
        std::vector<std::string> args = {"--ie", t.ie, "--lose", t.kind + ":1"};
        args.insert(args.end(), t.extra.begin(), t.extra.end());
        c.associate(t.ie, args);
        ASSERT_TRUE(c.wait_report(t.kind == "group1" ? "group done" : "ptk ")) << t.kind << c.diagnostics();
        EXPECT_EQ(report_lines(c.report(), "lost"), std::vector<std::string>{t.kind});
        EXPECT_EQ(wait_keys(c, t.keys), expected_keys(c.report(), t.gtk_in_message_3)) << t.kind << c.diagnostics();
    }
}

// After the handshakes the access point sends message 3 and group message 1 again: once as they
// were (old counters: dropped, no answer) and once with new counters (answered, since the
// access point may have lost the answer). No key reaches the driver a second time.
TEST(ClientHandshake, ReplayedFramesReinstallNothing)
{
    if (!peers_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    ClientAndAccessPoint c(wpa2_ccmp);
    c.associate(rsn_ccmp_psk, {"--ie", rsn_ccmp_psk, "--group", "2", "--replay"});
    ASSERT_TRUE(c.wait_report("replay done")) << c.diagnostics();
    ASSERT_TRUE(c.w.sync_wlsim());
    usleep(500000);
    const std::string report = c.report();
    EXPECT_EQ(c.installed(), expected_keys(report, true)) << c.diagnostics();
    EXPECT_EQ(c.installed().size(), 4u);
    // Answers came for the first transmission and the new-counter one, never for the replay.
    for (const std::string kind : {"msg3", "group1"}) {
        const std::string answer = kind == "msg3" ? "msg4" : "group2";
        std::set<std::string> answered;
        for (const std::string &r : report_lines(report, "recv"))
            if (r.rfind(answer + " ", 0) == 0)
                answered.insert(r.substr(answer.size() + 1));
        std::set<std::string> expected;
        for (const std::string &s : report_lines(report, "sent"))
            if (s.rfind(kind + " ", 0) == 0)
                expected.insert(s.substr(kind.size() + 1));
        for (const std::string &s : report_lines(report, "resent"))
            if (s.rfind(kind + " ", 0) == 0)
                expected.insert(s.substr(kind.size() + 1));
        EXPECT_EQ(answered, expected) << kind << "\n" << report;
        EXPECT_EQ(expected.size(), 2u) << kind;
        EXPECT_EQ(report_lines(report, "recv").size(), 5u) << report;  // msg2, msg4 x2, group2 x2
    }
    EXPECT_TRUE(c.w.daemon_running(c.pid));
}

// Handshakes the client refuses: no message 4 goes out and no key reaches the driver.
TEST(ClientHandshake, RefusedHandshakesInstallNothing)
{
    if (!peers_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    struct Case {
        const char *what;
        std::string beacon_ie;
        std::vector<std::string> ap_args;
        std::string passphrase;
        std::string ap_sees;      // in the access point's report
        std::string client_says;  // in the daemon's output, or empty
    } cases[] = {
        {"wrong PSK", rsn_ccmp_psk, {"--ie", rsn_ccmp_psk}, "wrong horse", "bad mic msg2", ""},
        // Message 3 names TKIP where the beacon named CCMP: a downgrade.
        {"element differs from the beacon's", rsn_ccmp_psk, {"--ie", rsn_ccmp_psk, "--msg3-ie", rsn_tkip_psk},
         "correct horse", "sent msg3", "Non Equal RSN Information Element received"},
        {"the driver reported no element", "", {"--ie", rsn_ccmp_psk}, "correct horse", "sent msg3",
         "Non Equal RSN Information Element received"},
    };
    for (const Case &t : cases) {
        ClientAndAccessPoint c(wpa2_ccmp);
        c.associate(t.beacon_ie, t.ap_args, "home-net", t.passphrase);
        ASSERT_TRUE(c.wait_report(t.ap_sees)) << t.what << c.diagnostics();
        if (!t.client_says.empty()) {
            ASSERT_TRUE(c.w.wait_output(t.client_says)) << t.what << c.diagnostics();
        }
        usleep(1200000);  // the access point has sent message 1 or 3 again by now
        ASSERT_TRUE(c.w.sync_wlsim());
        EXPECT_TRUE(c.installed().empty()) << t.what << c.diagnostics();
        for (const std::string &r : report_lines(c.report(), "recv"))
            EXPECT_EQ(r.rfind("msg4", 0), std::string::npos) << t.what << c.diagnostics();
        EXPECT_TRUE(c.w.daemon_running(c.pid));
    }
}

// Message 2 unanswered: sent again three times a second apart, then the handshake state is
// dropped (nothing more is sent); the access point's next handshake succeeds.
TEST(ClientHandshake, ResetAfterUnansweredMessage2ThenNewHandshake)
{
    if (!peers_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    ClientAndAccessPoint c(wpa2_ccmp);
    c.associate(rsn_ccmp_psk, {"--ie", rsn_ccmp_psk, "--ignore-msg2", "4", "--restart-after", "8"});
    ASSERT_TRUE(c.wait_report("ptk ", 20000)) << c.diagnostics();
    const std::string report = c.report();
    const std::string before = report.substr(0, report.find("sent msg1 2\n"));
    ASSERT_NE(before.size(), report.size()) << report;
    EXPECT_EQ(report_lines(before, "recv"), std::vector<std::string>(4, "msg2 1")) << report;
    EXPECT_EQ(report_lines(before, "ignored").size(), 4u);
    EXPECT_EQ(wait_keys(c, 3), expected_keys(report, true)) << c.diagnostics();
}

// ---- Against the authenticator ------------------------------------------------------------

// Two daemons back to back: auth as the access point in one world, auth in client-infra mode in
// another, each with its own wlsim; a veth pair "radio" joins the two wlsims' station links.
TEST(ClientHandshake, AgainstAuthenticatorDaemon)
{
    if (!auth_world_available())
        GTEST_SKIP() << "needs root and namespaces";
    struct Case {
        std::string conf, ie;
    } cases[] = {{wpa2_ccmp, rsn_ccmp_psk}, {wpa_tkip, wpa_tkip_psk}};
    for (const Case &t : cases) {
        AuthWorld ap, client;
        ASSERT_EQ(client.in_netns("ip link set wl0 address 02:cc:00:00:00:01"), 0);
        ASSERT_EQ(ap.in_netns("ip link add radio type veth peer name radio2 && ip link set radio2 netns " +
                              client.netns() + " && ip link set radio up"),
                  0);
        ASSERT_EQ(client.in_netns("ip link set radio2 name radio && ip link set radio up"), 0);
        ap.write_config(t.conf);
        client.write_config(t.conf);
        ap.start_wlsim(0, {"radio"});
        client.start_wlsim(0, {"radio"});
        ASSERT_EQ(client.start_auth({"auth", "wl0", "eth0", "client-infra", client.path("auth.conf")}), 0);
        ASSERT_EQ(ap.start_auth({"auth", "wl0", "eth0", "auth", ap.path("auth.conf")}), 0);
        const pid_t client_pid = client.daemon_pid(), ap_pid = ap.daemon_pid();
        ASSERT_TRUE(client.wait_wlsim("fifo open") && ap.wait_wlsim("fifo open"));
        client.wlsim("ap 02:aa:00:00:00:01");
        client.wlsim("ssid home-net");
        client.wlsim("assoc 02:aa:00:00:00:01 " + t.ie);
        ASSERT_TRUE(client.sync_wlsim());
        ap.wlsim("assoc 02:cc:00:00:00:01 " + t.ie);
        // The authenticator installs the group key once the client holds it.
        ASSERT_TRUE(ap.wait_wlsim("request 11 wl0 " + std::string(t.ie[0] == '3' ? "107" : "123") + " 0b00000000000001"))
            << ap.wlsim_log() << client.auth_output() << client.wlsim_log();
        std::vector<std::string> ap_keys = logged_keys(ap.wlsim_log()), client_keys;
        for (int tries = 0; tries < 50; tries++, usleep(50000)) {
            client_keys = logged_keys(client.wlsim_log());
            if (client_keys.size() >= 2)
                break;
        }
        ASSERT_GE(ap_keys.size(), 2u);
        ASSERT_GE(client_keys.size(), 2u) << client.wlsim_log();
        // Each side's pairwise key is for the other's MAC, and they are the same key.
        EXPECT_EQ(ap_keys[0].substr(0, 22), "pairwise 02cc00000001 ");
        EXPECT_EQ(client_keys[0].substr(0, 22), "pairwise 02aa00000001 ");
        EXPECT_EQ(ap_keys[0].substr(22), client_keys[0].substr(22));
        EXPECT_EQ(ap_keys[1], client_keys[1]);  // the group key, index 1
        EXPECT_NE(ap.wlsim_log().find("request 12 wl0 9 0c010202cc00000001"), std::string::npos);
        EXPECT_NE(client.wlsim_log().find("request 12 wl0 9 0c010202aa00000001"), std::string::npos);
        EXPECT_TRUE(ap.daemon_running(ap_pid) && client.daemon_running(client_pid));
    }
}

}  // namespace
