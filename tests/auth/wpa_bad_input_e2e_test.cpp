// What hostile or broken stations can send the running daemon through wlsim: EAPOL-Key frames
// of every length with garbage bodies, lying lengths, descriptors that do not fit the cipher,
// stations that vanish and come back in the middle of a handshake, floods of association events.
// The daemon must stay up, install only keys of exchanges it verified (the driver's request log
// against what the test's own station derived), and still serve a good station afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "driver_log.h"
#include "run.h"
#include "world.h"

namespace {

using testing_support::read_file;
using testing_support::source_path;

const std::string rsn_ccmp_psk = "30140100000fac040100000fac040100000fac020000";
const std::string rsn_ccmp_tkip_group = "30140100000fac020100000fac040100000fac020000";
const std::string wpa_tkip_psk = "dd160050f20101000050f20201000050f20201000050f202";
const std::string conf_head = "ssid = home-net\nusePassphrase = 1\npsk = correct horse\n";
const std::string wpa2_ccmp = conf_head + "encryption = 4\nauthentication = 2\nwpa2UnicastCipher = 2\n";
// WPA with TKIP and WPA2 with CCMP side by side (the group key is TKIP).
const std::string mixed = conf_head + "encryption = 6\nauthentication = 2\nunicastCipher = 1\nwpa2UnicastCipher = 2\n";

bool station_available()
{
    return auth_world_available() && access("/usr/bin/python3", X_OK) == 0 &&
           system("python3 -c 'import cryptography.hazmat.primitives.keywrap' 2>/dev/null") == 0;
}

std::string mac_of(int n)  // the MAC of station link staN
{
    char mac[18];
    snprintf(mac, sizeof mac, "02:aa:00:00:00:%02x", unsigned(n + 2));
    return mac;
}

std::string hex_of(const std::string &mac)
{
    std::string h;
    for (char c : mac)
        if (c != ':')
            h += c;
    return h;
}

std::string to_hex(const std::vector<uint8_t> &bytes)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += d[b >> 4];
        s += d[b & 15];
    }
    return s;
}

// A daemon with wlsim and station links sta0…, and the test's stations on them.
class Network {
public:
    explicit Network(const std::string &conf, int links = 1)
    {
        w.write_config(conf);
        w.start_wlsim(links);
        if (w.start_auth({"auth", "wl0", "eth0", "auth", w.path("auth.conf")}) != 0)
            throw std::runtime_error("auth did not start");
        pid = w.daemon_pid();
        if (!w.wait_wlsim("fifo open"))
            throw std::runtime_error("no fifo");
    }
    // Starts a station process on link staN (report `name`.log); returns its pid once it is ready.
    pid_t station(int n, const std::string &name, const std::string &ie, const std::vector<std::string> &extra = {},
                  const std::string &cipher = "ccmp")
    {
        std::vector<std::string> argv = {"python3", source_path("tests/auth/wpa_station.py"), "sta" + std::to_string(n),
                                         path(name), "--ssid", "home-net", "--passphrase", "correct horse", "--ie", ie,
                                         "--cipher", cipher};
        argv.insert(argv.end(), extra.begin(), extra.end());
        pid_t p = w.spawn(argv, w.path(name + ".err"));
        if (!w.wait_file(path(name), "ready"))
            throw std::runtime_error("station did not start: " + read_file(w.path(name + ".err")));
        return p;
    }
    std::string path(const std::string &name) const { return w.path(name + ".log"); }
    std::string report(const std::string &name) const
    {
        try {
            return read_file(path(name));
        } catch (...) {
            return "";
        }
    }
    // The keys station `name` on link staN derived, as installed_keys gives them.
    std::vector<std::string> station_keys(int n, const std::string &name) const
    {
        std::vector<std::string> keys;
        for (const std::string &k : lines_of(report(name), "ptk"))
            keys.push_back("pairwise " + hex_of(mac_of(n)) + " " + k);
        for (const std::string &g : lines_of(report(name), "gtk"))
            keys.push_back("group " + g);
        // A resent group message (its answer was late) brings the same key again.
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        return keys;
    }
    // Every key the driver got for this MAC (pairwise) and every group key.
    std::vector<std::string> pairwise_keys(const std::string &mac) const
    {
        std::vector<std::string> out;
        for (const std::string &k : installed_keys(w.wlsim_log()))
            if (k.rfind("pairwise " + hex_of(mac), 0) == 0)
                out.push_back(k);
        return out;
    }
    // A good station joins on link staN and gets the keys the driver got.
    void good_station_joins(int n, const std::string &name)
    {
        station(n, name, rsn_ccmp_psk);
        w.wlsim("assoc " + mac_of(n) + " " + rsn_ccmp_psk);
        ASSERT_TRUE(w.wait_file(path(name), "gtk ")) << report(name) << w.wlsim_log().substr(0, 4000);
        const std::vector<std::string> mine = station_keys(n, name);
        ASSERT_EQ(mine.size(), 2u) << report(name);
        ASSERT_TRUE(w.wait_wlsim("request 12 wl0 9 0c0102" + hex_of(mac_of(n))));
        EXPECT_EQ(pairwise_keys(mac_of(n)), std::vector<std::string>{mine[0]});
        // The group key the station got is the driver's current key of that index.
        std::string group;
        for (const std::string &k : installed_keys(w.wlsim_log()))
            if (k.rfind("group " + mine[1].substr(6, 2), 0) == 0)
                group = k;
        EXPECT_EQ(group, mine[1]) << w.wlsim_log().substr(0, 4000);
    }
    // Disconnections (request 9) of this MAC, whatever the reason.
    int disconnections(const std::string &mac) const
    {
        int n = 0;
        for (const Request &r : driver_requests(w.wlsim_log()))
            n += r.id == 9 && r.hex.substr(8, 12) == hex_of(mac);
        return n;
    }
    int count(int id, const std::string &prefix = "") const
    {
        int n = 0;
        for (const Request &r : driver_requests(w.wlsim_log()))
            n += r.id == id && r.hex.rfind(prefix, 0) == 0;
        return n;
    }
    long rss_kb() const
    {
        const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
        size_t at = status.find("VmRSS:");
        return at == std::string::npos ? -1 : atol(status.c_str() + at + 6);
    }

    AuthWorld w;
    pid_t pid = -1;
};

// An EAPOL frame from `src` to the daemon's wireless MAC with this body-length field and body.
std::vector<uint8_t> eapol_frame(const std::string &src, uint8_t type, uint16_t body_length, const std::vector<uint8_t> &body)
{
    std::vector<uint8_t> f = {0x02, 0xaa, 0x00, 0x00, 0x00, 0x01};
    const std::string h = hex_of(src);
    for (size_t i = 0; i < 12; i += 2)
        f.push_back(uint8_t(std::stoi(h.substr(i, 2), nullptr, 16)));
    f.insert(f.end(), {0x88, 0x8e, 0x01, type, uint8_t(body_length >> 8), uint8_t(body_length)});
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// Frames of every length up to 1600 bytes with garbage after a valid EAPOL header (and the
// headers themselves cut short), from a station whose handshake is done and from one in the
// middle of its handshake. Half of them look like WPA2 key frames (descriptor 2, version 2,
// random flags and key data length). Nothing is installed, nobody is disconnected, the done
// station keeps its keys and a new station is served.
TEST(WpaBadInput, KeyFramesOfEveryLengthWithGarbageBodies)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    Network net(wpa2_ccmp, 3);
    net.good_station_joins(0, "done");
    const std::vector<std::string> keys_before = installed_keys(net.w.wlsim_log());
    // Station 1 associates and never answers: message 1 and its resends go out meanwhile.
    net.w.wlsim("assoc " + mac_of(1) + " " + rsn_ccmp_psk);
    std::mt19937 rng(1600);
    for (size_t length = 0; length <= 1600; length++) {
        const std::string src = mac_of(length % 2 ? 0 : 1);
        std::vector<uint8_t> frame;
        if (length < 18) {
            frame = eapol_frame(src, 3, 0, {});
            frame.resize(length);
        } else {
            std::vector<uint8_t> body(length - 18);
            for (uint8_t &b : body)
                b = uint8_t(rng());
            if (length % 4 < 2 && body.size() >= 3) {
                body[0] = 2;
                body[1] = uint8_t((body[1] & 0x1f) | 0x01);
                body[2] = uint8_t((body[2] & 0xf8) | 0x02);
            }
            // A FIFO message is at most 1600 bytes: of a longer one the rest reads as another
            // message, whose kind byte is kept 0 (dropped) here.
            for (size_t i = 1600 - 9 - 18; i < body.size(); i++)
                body[i] = 0;
            frame = eapol_frame(src, 3, uint16_t(body.size()), body);
        }
        net.w.wlsim("frame " + to_hex(frame));
    }
    ASSERT_TRUE(net.w.sync_wlsim());
    EXPECT_TRUE(net.w.daemon_running(net.pid));
    EXPECT_EQ(installed_keys(net.w.wlsim_log()), keys_before);
    EXPECT_EQ(net.count(16), 0) << "a MIC failure report reached the driver";
    EXPECT_EQ(net.count(9, "0900000e"), 0) << "a station was disconnected for MIC failures";
    EXPECT_EQ(net.disconnections(mac_of(0)), 0) << "the station whose handshake was done";
    EXPECT_EQ(net.count(12, "0c0102" + hex_of(mac_of(1))), 0) << "the unanswered station's port opened";
    net.good_station_joins(2, "after");
    EXPECT_TRUE(net.w.daemon_running(net.pid));
}

// Stations whose message 2 carries a valid MIC but a descriptor type, a version or a key data
// length that does not fit: dropped every time, so they run out of tries and get no key (reason
// 15; 14 where the lie makes the MIC cover other bytes than the station's); good WPA and WPA2
// stations of the same daemon are served alongside.
TEST(WpaBadInput, MismatchedDescriptorsAndLyingLengthsGetNoKeys)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    struct Case {
        const char *what;
        std::string ie;
        std::string cipher;
        std::vector<std::string> options;
        std::string reason = "0f";
    };
    const std::string rsn = rsn_ccmp_tkip_group;
    const std::vector<Case> cases = {
        {"WPA2 station with the WPA descriptor", rsn, "ccmp", {"--msg2-descriptor", "254"}},
        {"WPA2 station with the RC4 descriptor", rsn, "ccmp", {"--msg2-descriptor", "1"}},
        {"WPA2 station with version 1 (HMAC-MD5)", rsn, "ccmp", {"--msg2-version", "1"}},
        {"WPA2 station with version 3", rsn, "ccmp", {"--msg2-version", "3"}},
        {"WPA station with the RSN descriptor", wpa_tkip_psk, "tkip", {"--msg2-descriptor", "2"}},
        {"WPA station with version 2 (HMAC-SHA1)", wpa_tkip_psk, "tkip", {"--msg2-version", "2"}},
        {"key data length one past the body", rsn, "ccmp", {"--msg2-data-length", "23"}},
        {"key data length 65535", rsn, "ccmp", {"--msg2-data-length", "65535"}},
        {"key data length one short", rsn, "ccmp", {"--msg2-data-length", "21"}, "0e"},
        {"no key data", rsn, "ccmp", {"--msg2-data-length", "0"}, "0e"},
    };
    const int good_wpa = int(cases.size()), good_wpa2 = good_wpa + 1;
    Network net(mixed, good_wpa2 + 1);
    for (size_t i = 0; i < cases.size(); i++)
        net.station(int(i), "bad" + std::to_string(i), cases[i].ie, cases[i].options, cases[i].cipher);
    net.station(good_wpa, "wpa", wpa_tkip_psk, {}, "tkip");
    net.station(good_wpa2, "wpa2", rsn);
    for (int i = 0; i <= good_wpa2; i++)
        net.w.wlsim("assoc " + mac_of(i) + " " + (i < good_wpa ? cases[size_t(i)].ie : i == good_wpa ? wpa_tkip_psk : rsn));
    for (size_t i = 0; i < cases.size(); i++)
        ASSERT_TRUE(net.w.wait_wlsim("request 9 wl0 10 090000" + cases[i].reason + hex_of(mac_of(int(i))), 20000))
            << cases[i].what << "\n" << net.report("bad" + std::to_string(i)) << [&] {
                   std::string all;
                   for (const Request &r : driver_requests(net.w.wlsim_log()))
                       if (r.id == 9)
                           all += r.hex + "\n";
                   return all;
               }();
    for (size_t i = 0; i < cases.size(); i++) {
        EXPECT_TRUE(net.pairwise_keys(mac_of(int(i))).empty()) << cases[i].what;
        EXPECT_GE(lines_of(net.report("bad" + std::to_string(i)), "sent").size(), 6u) << cases[i].what;
    }
    ASSERT_TRUE(net.w.wait_file(net.path("wpa"), "sent group2")) << net.report("wpa");
    ASSERT_TRUE(net.w.wait_file(net.path("wpa2"), "gtk ")) << net.report("wpa2");
    const std::vector<std::string> wpa = net.station_keys(good_wpa, "wpa"), wpa2 = net.station_keys(good_wpa2, "wpa2");
    ASSERT_EQ(wpa.size(), 2u);
    ASSERT_EQ(wpa2.size(), 2u);
    EXPECT_EQ(net.pairwise_keys(mac_of(good_wpa)), std::vector<std::string>{wpa[0]});
    EXPECT_EQ(net.pairwise_keys(mac_of(good_wpa2)), std::vector<std::string>{wpa2[0]});
    EXPECT_EQ(wpa[1], wpa2[1]) << "both hold the one group key";
    EXPECT_TRUE(net.w.daemon_running(net.pid));
}

// A station answers message 1, gets message 3 and vanishes before message 4; it comes back
// (associating again, re-associating, or after a disassociation) as a fresh station. Only the
// new session's key reaches the driver, and the old session's message 4, replayed before and
// after the new handshake, changes nothing.
TEST(WpaBadInput, StationReturningMidHandshakeGetsOnlyTheNewKeys)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    const std::vector<std::vector<std::string>> returns = {
        {"assoc"}, {"reassoc"}, {"disassoc", "assoc"}};
    Network net(wpa2_ccmp, 1);
    const std::string mac = mac_of(0);
    for (size_t r = 0; r < returns.size(); r++) {
        const std::string old_name = "old" + std::to_string(r), new_name = "new" + std::to_string(r);
        const size_t installed_before = net.pairwise_keys(mac).size();
        const pid_t old_station = net.station(0, old_name, rsn_ccmp_psk, {"--withhold-msg4"});
        net.w.wlsim("assoc " + mac + " " + rsn_ccmp_psk);
        ASSERT_TRUE(net.w.wait_file(net.path(old_name), "withheld ")) << net.report(old_name);
        net.w.stop(old_station);
        const std::string old_msg4 = lines_of(net.report(old_name), "withheld").at(0);
        const std::string old_ptk = lines_of(net.report(old_name), "ptk").at(0);

        const pid_t new_station = net.station(0, new_name, rsn_ccmp_psk);
        for (const std::string &command : returns[r])
            net.w.wlsim(command + " " + mac + (command == "disassoc" ? " 3" : " " + rsn_ccmp_psk));
        net.w.wlsim("frame " + old_msg4);
        ASSERT_TRUE(net.w.wait_file(net.path(new_name), "gtk ")) << returns[r][0] << net.report(new_name);
        net.w.wlsim("frame " + old_msg4);
        ASSERT_TRUE(net.w.sync_wlsim());
        usleep(200000);
        const std::vector<std::string> keys = net.pairwise_keys(mac);
        ASSERT_EQ(keys.size(), installed_before + 1) << returns[r][0] << net.w.wlsim_log().substr(0, 4000);
        EXPECT_EQ(keys.back(), net.station_keys(0, new_name).at(0)) << returns[r][0];
        EXPECT_NE(keys.back().substr(keys.back().rfind(' ') + 1), old_ptk);
        EXPECT_EQ(net.count(9, "0900000e" + hex_of(mac)), 0) << returns[r][0];
        EXPECT_TRUE(net.w.daemon_running(net.pid));
        net.w.stop(new_station);
    }
}

// Stations that leave while a new group key waits for their answer: the key still reaches the
// driver, so the station that comes next holds the key the driver uses.
TEST(WpaBadInput, GroupKeyReachesTheDriverWhenStationsLeaveBeforeAnswering)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    Network net(wpa2_ccmp, 4);
    net.station(0, "s0", rsn_ccmp_psk);
    for (int n = 1; n < 3; n++)
        net.station(n, "s" + std::to_string(n), rsn_ccmp_psk, {"--drop", "9:group1"});
    for (int n = 0; n < 3; n++)
        net.w.wlsim("assoc " + mac_of(n) + " " + rsn_ccmp_psk);
    for (int n = 0; n < 3; n++)
        ASSERT_TRUE(net.w.wait_file(net.path("s" + std::to_string(n)), "gtk 1 ")) << net.report("s" + std::to_string(n));
    // The first leaves: a new key for the other two, which never answer, and then leave too.
    net.w.wlsim("disassoc " + mac_of(0) + " 3");
    for (int n = 1; n < 3; n++)
        ASSERT_TRUE(net.w.wait_file(net.path("s" + std::to_string(n)), "dropped group1")) << net.report("s1");
    net.w.wlsim("disassoc " + mac_of(1) + " 3");
    net.w.wlsim("disassoc " + mac_of(2) + " 3");
    ASSERT_TRUE(net.w.sync_wlsim());
    net.good_station_joins(3, "next");
    EXPECT_EQ(lines_of(net.report("next"), "gtk").at(0).substr(0, 2), "2 ");
}

// Thousands of association events through the FIFO, over many more MACs than the table holds:
// a full table drops the others without an answer, refused elements get their reason codes,
// memory stays where the full table put it, and a good station is served afterwards.
TEST(WpaBadInput, AssociationFloodIsBounded)
{
    if (!station_available())
        GTEST_SKIP() << "needs root, namespaces, python3-cryptography";
    Network net(wpa2_ccmp, 1);
    auto flood_mac = [](int i) {
        char mac[18];
        snprintf(mac, sizeof mac, "02:f0:00:00:%02x:%02x", unsigned(i >> 8) & 0xffu, unsigned(i) & 0xffu);
        return std::string(mac);
    };
    // 40 stations at once: 32 fill the table and are answered, 8 are dropped unanswered.
    for (int i = 0; i < 40; i++)
        net.w.wlsim("assoc " + flood_mac(i) + " " + rsn_ccmp_psk);
    ASSERT_TRUE(net.w.sync_wlsim());
    for (int tries = 0; tries < 100 && net.count(4) < 32; tries++)
        usleep(50000);
    EXPECT_EQ(net.count(4), 32);
    for (int i = 32; i < 40; i++)
        EXPECT_EQ(net.count(4, "0400" + hex_of(flood_mac(i))), 0) << flood_mac(i);
    for (int i = 0; i < 40; i++)
        net.w.wlsim("disassoc " + flood_mac(i) + " 3");
    ASSERT_TRUE(net.w.sync_wlsim());
    const long full_table_kb = net.rss_kb();

    // Then a flood over 1500 MACs: good elements that leave again, refused elements, the same
    // MAC over and over, re-associations.
    struct Refusal {
        std::string ie;
        int status;
    };
    const Refusal refusals[] = {
        {"30180100000fac040200000fac04000fac020100000fac020000", 13},  // two pairwise suites
        {"30140100000fac040100000fac020100000fac020000", 19},          // TKIP not offered
        {"30140100000fac040100000fac040100000fac010000", 20},          // 802.1X not offered
        {"dd160050f20102000050f20201000050f20201000050f202", 21},      // WPA version 2
        {"", 13},                                                      // no element with PSK
    };
    std::map<std::string, int> expected;
    for (int i = 40; i < 1540; i++) {
        const std::string m = flood_mac(i);
        switch (i % 4) {
        case 0:
            net.w.wlsim("assoc " + m + " " + rsn_ccmp_psk);
            net.w.wlsim("disassoc " + m + " 3");
            break;
        case 1: {
            const Refusal &r = refusals[size_t(i / 4) % std::size(refusals)];
            net.w.wlsim("assoc " + m + " " + r.ie);
            expected[hex_of(m)] = r.status;
            break;
        }
        case 2:
            net.w.wlsim("reassoc " + m + " " + rsn_ccmp_psk);
            net.w.wlsim("disassoc " + m + " 1");
            break;
        default:
            net.w.wlsim("assoc " + flood_mac(40) + " " + rsn_ccmp_psk);
            break;
        }
    }
    net.w.wlsim("disassoc " + flood_mac(40) + " 3");
    ASSERT_TRUE(net.w.sync_wlsim());
    EXPECT_TRUE(net.w.daemon_running(net.pid));
    std::map<std::string, int> refused;
    for (const Request &r : driver_requests(net.w.wlsim_log()))
        if (r.id == 4 && r.hex.substr(16, 2) != "00")
            refused[r.hex.substr(4, 12)] = std::stoi(r.hex.substr(16, 2), nullptr, 16);
    EXPECT_EQ(refused, expected);
    EXPECT_EQ(net.count(11), 0) << "a key was installed";
    const long after_kb = net.rss_kb();
    EXPECT_LT(after_kb - full_table_kb, 512) << full_table_kb << " kB with the table full, " << after_kb << " after";
    net.good_station_joins(0, "good");
}

}  // namespace
