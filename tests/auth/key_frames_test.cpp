// The 4-way handshake's frames in process, byte by byte: a WPA2-PSK/CCMP station whose frames
// the test builds at fixed offsets (with the crypto checked against the 802.11i vectors
// elsewhere), the daemon's answers read from a socket pair. Runs on the big-endian target too.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "auth/bytes.h"
#include "auth/crypto/crypto.h"
#include "auth/elements.h"
#include "auth/frames.h"
#include "auth/machines.h"
#include "auth/machines/dot1x.h"
#include "auth/network.h"
#include "auth/station.h"
#include "hex.h"
#include "socket_endpoint.h"

namespace {

using Bytes = std::vector<uint8_t>;
const uint8_t sta_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t ap_mac[6] = {0x02, 0xaa, 0x00, 0x00, 0x00, 0x01};
// Id 0x30, length 0x14 (20), version 1, group cipher CCMP, one pairwise cipher CCMP, one key
// management suite, no capabilities. The suite's last byte is 2 for PSK here and 1 for 802.1X in
// the next element; the rest is the same.
const Bytes rsn_ie = from_hex("30140100000fac040100000fac040100000fac020000");
const Bytes rsn_8021x = from_hex("30140100000fac040100000fac040100000fac010000");

// Plays the station against a daemon in the same process. SetUp ends with an association, so a PSK
// test starts with message 1 already waiting on the socket. A test then reads the daemon's frames
// with next_frame, builds the station's answer with message_2 or station_frame, and hands it over
// with deliver, which also runs the key machine. Time passes only through explicit akm_timer or
// supervise_stations calls, which keeps the retransmission tests exact.
class FourWay : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_daemon(d);
        DaemonSettings &c = d.settings;
        c.wpa_family = c.wpa2 = 1;
        c.wpa2_pairwise.entries[suite_ccmp].enabled = 1;
        c.group_ciphers.entries[suite_ccmp].enabled = 1;
        c.group_cipher = suite_ccmp;
        c.akm_suites.entries[key_method()].enabled = 1;
        c.enable1x = key_method() == akm_8021x;
        // This setting must not leak into WPA2 frames: message 1 is expected to carry descriptor
        // 2, and a station frame carrying 254 is refused.
        c.descriptor_type = 254;
        c.fourway_retry_limit = 5;
        c.group_retry_limit = 2;
        if (key_method() == akm_psk)
            memset(c.pmk, 0x42, 32);
        // The settings come first because the element sent in message 3 must match the ciphers and
        // key method chosen above. The network follows before associate, whose akm_run already
        // sends message 1 through it.
        build_own_elements(d);
        setup_group_key(d);
        net = {};
        // With no ioctl descriptor the driver requests fail, which is why the diagnostics test
        // expects the text about the pairwise key not being set.
        net.ioctl_fd = -1;
        strcpy(net.wlan_ifname, "wl0");
        memcpy(net.wireless_mac, ap_mac, 6);
        station_side = socket_pair_endpoint(wireless);
        ASSERT_GE(station_side, 0);
        net.wireless = &wireless;
        d.network = &net;
        associate(key_method() == akm_psk ? rsn_ie : rsn_8021x);
    }
    // SetUp asks this for the key method, the PMK and the element to associate with. It runs after
    // construction, so a derived fixture's override is the one that counts.
    virtual int key_method() const { return akm_psk; }
    // Feeds in an association the way the driver reports it, through the FIFO parser. After the
    // fixed bytes and the address come a zero, the element's length in one byte and the element,
    // so `ie` may hold at most 255 bytes. Tests call it again after remove_station to get a second
    // association.
    void associate(const Bytes &ie)
    {
        Bytes message = {0, 0, 0, 0, 2, 3, 0};
        message.insert(message.end(), sta_mac, sta_mac + 6);
        message.push_back(0);
        message.push_back(uint8_t(ie.size()));
        message.insert(message.end(), ie.begin(), ie.end());
        DriverEvent ev;
        ASSERT_EQ(parse_fifo_message(message, ev), FifoParse::ok);
        int i = find_or_add_station(d, ev);
        ASSERT_GE(i, 0);
        // Points into the slot's record, which stays allocated after the station is removed: tests
        // read `s->akm` once `in_use` is false, and TearDown frees the records whether in use or
        // not.
        s = d.slots[i]->station;
        handle_station_event(d, *s, ev);
        // For a PSK station this sends message 1. An 802.1X station without a cached PMK stops in
        // akm_wait_pmk instead.
        akm_run(d, *s);
    }
    void TearDown() override
    {
        close(station_side);
        close(wireless.auth_fd);
        pmk_cache_clear(d);
        // Slots are freed by pointer and not by `in_use`, since a removed station keeps its
        // memory. The two machines go before the station record that holds their pointers.
        for (StationSlot *sl : d.slots)
            if (sl) {
                free(sl->station->pae);
                free(sl->station->akm);
                free(sl->station);
                free(sl);
            }
        free(d.group_key);
        free(d.settings.own_ie);
    }
    // The next frame the daemon sent to the station, or an empty one.
    Bytes next_frame()
    {
        uint8_t buf[2048];
        // Tests loop until this comes back empty, so the socket must not block, and one recv must
        // return exactly one frame. An error counts as empty too.
        ssize_t n = recv(station_side, buf, sizeof buf, 0);
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }
    // A frame from the station with these fields; MIC under `kck` when given.
    Bytes station_frame(uint16_t info, uint64_t counter, const uint8_t *nonce, const Bytes &data, const uint8_t *kck)
    {
        // The vector starts zeroed, so key length, IV, nonce and MIC stay zero unless set below.
        Bytes f(key_frame::data + data.size());
        write_eapol_header(f.data(), ap_mac, sta_mac, ethertype_eapol, eapol_key, uint16_t(f.size() - eapol_header_size));
        f[key_frame::descriptor_type] = 2;
        store_be16(&f[key_frame::key_info], info);
        store_be64(&f[key_frame::replay_counter], counter);
        if (nonce)
            memcpy(&f[key_frame::nonce], nonce, 32);
        store_be16(&f[key_frame::data_length], uint16_t(data.size()));
        if (!data.empty())
            memcpy(&f[key_frame::data], data.data(), data.size());
        // The MIC covers the finished frame, so it has to come last; a field changed afterwards
        // makes it wrong. It is computed as version 2 whatever version `info` names.
        if (kck)
            eapol_key_mic(2, kck, f.data(), f.size());
        return f;
    }
    void deliver(const Bytes &frame)
    {
        EapolFrame f;
        ASSERT_TRUE(parse_eapol_frame(frame, f));
        // eapol_receive takes the frame in and akm_run lets the key machine act on it, so a test
        // can check state and answer right after deliver. The EAPOL header must parse, or the
        // assertion above ends the helper.
        eapol_receive(d, *s, f);
        akm_run(d, *s);
    }
    // Message 1 read, message 2 built for it: the PTK both sides then hold.
    Bytes message_2(const Bytes &msg1, uint8_t ptk[64], const Bytes &ie = rsn_ie, const uint8_t *pmk = nullptr)
    {
        // A fixed SNonce makes the PTK repeatable for one message 1. It is kept in the fixture so
        // that later station_frame calls can send the same nonce.
        memset(snonce, 0x5e, 32);
        derive_ptk(pmk ? pmk : d.settings.pmk, ap_mac, sta_mac, &msg1[key_frame::nonce], snonce, ptk);
        // 0x010a is version 2, pairwise (0x08) and MIC (0x100). The counter is copied from message
        // 1, and the first 16 bytes of the PTK serve as the MIC key.
        return station_frame(0x010a, load_be64(&msg1[key_frame::replay_counter]), snonce, ie, ptk);
    }

    // What the daemon printed while `body` ran.
    template <class F> std::string printed(F body)
    {
        // Flushing first keeps earlier buffered text out of the capture; the flush after `body`
        // gets its own text in before the capture ends.
        fflush(stdout);
        testing::internal::CaptureStdout();
        body();
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    void ticks(int n)
    {
        // The timer steps alone do not finish the work: the akm_run after them acts on a timeout.
        // With this setup ten steps bring one timeout.
        for (int t = 0; t < n; t++)
            akm_timer(d, *s);
        akm_run(d, *s);
    }

    Dot1xDaemon d;
    Dot1xNetwork net;
    lib1x_nal_intfdesc wireless;
    int station_side = -1;
    StationContext *s = nullptr;
    // Unset until message_2 has run, so tests call that before passing it to station_frame.
    uint8_t snonce[32];
};

TEST_F(FourWay, MessagesByteByByte)
{
    const Bytes msg1 = next_frame();
    // The 22 bytes are one PMKID element: 0xdd, length 0x14 (20), four bytes of OUI and type, and
    // the 16-byte PMKID.
    ASSERT_EQ(msg1.size(), key_frame::data + 22u);
    EXPECT_EQ(to_hex(msg1.data(), 14), to_hex(sta_mac, 6) + to_hex(ap_mac, 6) + "888e");
    // The length at offset 16 leaves out the Ethernet and EAPOL headers, 18 bytes together. Here
    // it is 95 bytes of key descriptor plus 22 of data, 117.
    EXPECT_EQ(load_be16(&msg1[16]), msg1.size() - eapol_header_size);
    EXPECT_EQ(msg1[key_frame::descriptor_type], 2);
    EXPECT_EQ(load_be16(&msg1[key_frame::key_info]), 0x008a);  // version 2, pairwise, ack
    EXPECT_EQ(load_be16(&msg1[key_frame::key_length]), 16);
    EXPECT_EQ(load_be64(&msg1[key_frame::replay_counter]), 0u);
    uint8_t pmkid[16];
    derive_pmkid(d.settings.pmk, ap_mac, sta_mac, pmkid);
    EXPECT_EQ(to_hex(&msg1[key_frame::data], 22), "dd14000fac04" + to_hex(pmkid, 16));
    EXPECT_NE(to_hex(&msg1[key_frame::nonce], 32), std::string(64, '0'));

    uint8_t ptk[64];
    deliver(message_2(msg1, ptk));
    const Bytes msg3 = next_frame();
    ASSERT_GT(msg3.size(), key_frame::data);
    // Message 1's 0x008a plus 0x0040 install, 0x0100 MIC, 0x0200 secure and 0x1000 encrypted gives
    // 0x13ca.
    EXPECT_EQ(load_be16(&msg3[key_frame::key_info]), 0x13ca);  // + install, MIC, secure, encrypted
    EXPECT_EQ(load_be64(&msg3[key_frame::replay_counter]), 1u);
    EXPECT_EQ(to_hex(&msg3[key_frame::nonce], 32), to_hex(&msg1[key_frame::nonce], 32));
    EXPECT_TRUE(eapol_key_mic_verify(2, ptk, msg3.data(), msg3.size()));
    const size_t wrapped = load_be16(&msg3[key_frame::data_length]);
    ASSERT_EQ(wrapped + key_frame::data, msg3.size());
    // AES key wrap adds 8 bytes. The plain data is 22 bytes of element, 24 of group key and 2 of
    // padding, 48 in all, so 56 arrive wrapped. The unwrapping key is the PTK's second 16 bytes.
    Bytes plain(wrapped - 8);
    ASSERT_TRUE(aes_unwrap(ptk + 16, 16, &msg3[key_frame::data], wrapped, plain.data()));
    const GroupKeyState &g = *d.group_key;
    // In the group key element, length 0x16 (22) covers OUI and type (4), key id 1 with a reserved
    // byte (2) and the key (16). The closing "dd00" pads 46 bytes up to 48, a multiple of 8 as the
    // wrap needs.
    EXPECT_EQ(to_hex(plain), to_hex(rsn_ie) + "dd16000fac010100" + to_hex(g.gtk[g.gn], 16) + "dd00");

    // Message 4 has the secure bit as well (0x030a) and echoes message 3's counter, 1; it carries
    // neither nonce nor data.
    deliver(station_frame(0x030a, 1, nullptr, {}, ptk));
    EXPECT_EQ(s->akm->state, akm_ptkinitdone);
    // CCMP uses 48 bytes of PTK: 16 each for the MIC key, the wrapping key and the data key.
    EXPECT_EQ(to_hex(s->ptk, 48), to_hex(ptk, 48));
    EXPECT_TRUE(next_frame().empty());
}

// Frames that fail a check are dropped before they act: the state stays, nothing is sent.
TEST_F(FourWay, ChecksBeforeActing)
{
    const Bytes msg1 = next_frame();
    uint8_t ptk[64];
    // Built first because it also fills `snonce` and `ptk`, which the cases below use. Each case
    // spoils one thing: "old_counter" sends 7 while 0 is outstanding, so the counter has to match
    // exactly, and "ack_set" adds 0x80 to 0x010a.
    Bytes good = message_2(msg1, ptk);
    struct Case {
        const char *name;
        Bytes frame;
    } cases[] = {
        {"wrong_mic", [&] { Bytes f = good; f[key_frame::mic] ^= 1; return f; }()},
        {"old_counter", station_frame(0x010a, 7, snonce, rsn_ie, ptk)},
        {"version_1", station_frame(0x0109, 0, snonce, rsn_ie, ptk)},
        {"ack_set", station_frame(0x018a, 0, snonce, rsn_ie, ptk)},
        {"descriptor_254", [&] { Bytes f = good; f[key_frame::descriptor_type] = 254; return f; }()},
        {"data_length_lies", [&] { Bytes f = good; store_be16(&f[key_frame::data_length], 200); return f; }()},
        {"cut_short", Bytes(good.begin(), good.begin() + 100)},
    };
    for (const Case &c : cases) {
        Bytes f = c.frame;
        // Makes the EAPOL length fit the frame again, so that deliver can parse it and the fault
        // is left to the key checks. For "cut_short" it becomes 100 - 18 = 82, less than the 95
        // bytes of a key descriptor.
        if (f.size() >= eapol_header_size)
            store_be16(&f[16], uint16_t(f.size() - eapol_header_size));
        deliver(f);
        EXPECT_EQ(s->akm->state, akm_ptkstart) << c.name;
        EXPECT_TRUE(next_frame().empty()) << c.name;
    }
    // A message 2 with a good MIC but another element than the association's: disconnected.
    uint8_t other[64];
    // This element asks for TKIP (type 2) as the pairwise cipher where the association had CCMP.
    // The refused frames before it left the handshake in place, so counter 0 is still the one to
    // answer.
    EXPECT_EQ(printed([&] { deliver(message_2(msg1, other, from_hex("30140100000fac040100000fac020100000fac020000"))); }),
              "akm_run: EventId = akmsm_EVENT_EAPOLKeyRecvd\n"
              "Non Equal RSN Information Element received\n"
              "akm_run: EventId = akmsm_EVENT_Disconnect\n");
    EXPECT_TRUE(next_frame().empty());
    EXPECT_FALSE(d.slots[0]->in_use);
}

// A retransmitted message 1 carries a new counter; message 2 must answer the latest one.
TEST_F(FourWay, RetransmissionsCarryFreshCounters)
{
    const Bytes first = next_frame();
    // Ten timer steps without an answer make the daemon send message 1 again.
    for (int t = 0; t < 10; t++)
        akm_timer(d, *s);
    akm_run(d, *s);
    const Bytes again = next_frame();
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(load_be64(&again[key_frame::replay_counter]), load_be64(&first[key_frame::replay_counter]) + 1);
    uint8_t ptk[64];
    deliver(message_2(first, ptk));  // answers the first: too old
    EXPECT_EQ(s->akm->state, akm_ptkstart);
    // This call also overwrites `ptk`, so the MIC checks on both copies of message 3 use the key
    // belonging to the message 1 that was answered.
    deliver(message_2(again, ptk));
    EXPECT_EQ(s->akm->state, akm_ptkinitnegotiating);
    const Bytes msg3 = next_frame();
    for (int t = 0; t < 10; t++)
        akm_timer(d, *s);
    akm_run(d, *s);
    const Bytes msg3_again = next_frame();
    ASSERT_EQ(msg3_again.size(), msg3.size());
    EXPECT_EQ(load_be64(&msg3_again[key_frame::replay_counter]), load_be64(&msg3[key_frame::replay_counter]) + 1);
    EXPECT_TRUE(eapol_key_mic_verify(2, ptk, msg3_again.data(), msg3_again.size()));
    // Message 4 for the first message 3 is too old; for the latest it completes.
    deliver(station_frame(0x030a, load_be64(&msg3[key_frame::replay_counter]), nullptr, {}, ptk));
    EXPECT_EQ(s->akm->state, akm_ptkinitnegotiating);
    deliver(station_frame(0x030a, load_be64(&msg3_again[key_frame::replay_counter]), nullptr, {}, ptk));
    EXPECT_EQ(s->akm->state, akm_ptkinitdone);
}

// Every event the key management runs prints its id; every check a frame fails prints the
// check's text (the driver requests fail here, so the pairwise key's installation does too).
TEST_F(FourWay, EventAndResultDiagnostics)
{
    // Printed for each delivered key frame, before its checks, so even a refused frame shows this
    // line.
    const std::string received = "akm_run: EventId = akmsm_EVENT_EAPOLKeyRecvd\n";
    const Bytes msg1 = next_frame();
    uint8_t ptk[64];
    const Bytes good2 = message_2(msg1, ptk);
    Bytes bad_mic = good2;
    bad_mic[key_frame::mic] ^= 1;
    EXPECT_EQ(printed([&] { deliver(station_frame(0x010a, 9, snonce, rsn_ie, ptk)); }), received + "Non Equal Replay \n");
    EXPECT_EQ(printed([&] { deliver(bad_mic); }), received + "4-2: ERROR_MIC_FAIL\nMIC Failure\n");
    EXPECT_EQ(printed([&] { deliver(station_frame(0x018a, 0, snonce, rsn_ie, ptk)); }), received);  // ack bit: refused
    EXPECT_EQ(printed([&] { deliver(good2); }), received);
    const Bytes msg3 = next_frame();
    EXPECT_EQ(printed([&] { ticks(10); }), "akm_run: EventId = akmsm_EVENT_TimeOut\n");
    // Message 3 first went out with counter 1 and the timeout sent it again with 2, so message 4
    // must now carry 2. Reading the first copy above keeps the socket in step.
    const uint64_t c3 = load_be64(&next_frame()[key_frame::replay_counter]);
    EXPECT_EQ(printed([&] { deliver(station_frame(0x030a, c3 + 1, nullptr, {}, ptk)); }), received + "Non Equal Replay \n");
    // Starting the key one byte late gives a wrong MIC key while the rest of the frame stays
    // right.
    EXPECT_EQ(printed([&] { deliver(station_frame(0x030a, c3, nullptr, {}, ptk + 1)); }),
              received + "4-4: RSN_MIC_failure\nMIC Failure\n");
    // The failed driver request is reported, yet the handshake still reaches akm_ptkinitdone.
    EXPECT_EQ(printed([&] { deliver(station_frame(0x030a, c3, nullptr, {}, ptk)); }),
              received + "Fail to set Pairwise Transient Key\nWPA2: 4-way handshake done\n");
    ASSERT_EQ(s->akm->state, akm_ptkinitdone);

    // A new group key: group message 2 must carry group message 1's counter and a good MIC.
    group_rekey(d);
    const uint64_t g = load_be64(&next_frame()[key_frame::replay_counter]);
    // 0x0302 is version 2, MIC and secure without the pairwise bit, which marks the group
    // handshake. Here a counter that is too high and one that is too low print different texts,
    // unlike messages 2 and 4.
    EXPECT_EQ(printed([&] { deliver(station_frame(0x0302, g + 1, nullptr, {}, ptk)); }), received + "Larger Replay \n");
    EXPECT_EQ(printed([&] { deliver(station_frame(0x0302, g - 1, nullptr, {}, ptk)); }), received + "Non Equal Replay \n");
    EXPECT_EQ(printed([&] { deliver(station_frame(0x0302, g, nullptr, {}, ptk + 1)); }), received + "MIC Failure\n");
    EXPECT_EQ(printed([&] { deliver(station_frame(0x0302, g, nullptr, {}, ptk)); }), received);
    EXPECT_EQ(s->akm->group_done, 1);

    // Requests (here Michael MIC failure reports) must each carry a higher counter.
    EXPECT_EQ(printed([&] { deliver(station_frame(0x0f0a, 50, nullptr, {}, ptk)); }), received);
    // 0x0f0a is 0x030a plus the error (0x0400) and request (0x0800) bits. The station picks these
    // counters itself: 50 passes the first time, its repeat is refused, and 51 passes the counter
    // check but fails on the MIC.
    EXPECT_EQ(printed([&] { deliver(station_frame(0x0f0a, 50, nullptr, {}, ptk)); }), received + "Equal/Smaller Replay \n");
    EXPECT_EQ(printed([&] { deliver(station_frame(0x0f0a, 51, nullptr, {}, ptk + 1)); }), received + "MIC Failure\n");

    s->pending_key_event = 99;
    EXPECT_EQ(printed([&] { akm_run(d, *s); }), "akm_run: Unknown EventId = 99\n");
    // Set by hand to stand for a disconnection asked for elsewhere; the next akm_run carries it
    // out and gives up the slot. The unknown event before it is not reported a second time.
    s->akm->disconnect_request = 1;
    s->akm->reason = reason_mic_failure;
    EXPECT_EQ(printed([&] { akm_run(d, *s); }), "akm_run: EventId = akmsm_EVENT_Disconnect\n");
    EXPECT_FALSE(d.slots[0]->in_use);
}

// A daemon without a usable PSK (its PMK left zero) completes no handshake: a zero PMK is known
// to everybody.
TEST_F(FourWay, ZeroPmkCompletesNothing)
{
    remove_station(d, sta_mac);
    while (!next_frame().empty()) {
    }
    // Cleared before the new association and also used by message_2, so both sides derive the same
    // PTK and the MIC is right. The refusal therefore comes from the zero PMK alone.
    memset(d.settings.pmk, 0, sizeof d.settings.pmk);
    associate(rsn_ie);
    const Bytes msg1 = next_frame();
    uint8_t ptk[64];
    EXPECT_EQ(printed([&] { deliver(message_2(msg1, ptk)); }),
              "akm_run: EventId = akmsm_EVENT_EAPOLKeyRecvd\nNUUL Pairwise Share Key\n");
    EXPECT_EQ(s->akm->state, akm_ptkstart);
    EXPECT_TRUE(next_frame().empty());
}

// Message 1's replay counter starts at 0 or 1 by turns, one association after another.
TEST_F(FourWay, FirstCounterAlternatesAcrossAssociations)
{
    std::vector<uint64_t> first;
    // The first value comes from the association SetUp made; the loop adds two more, giving 0, 1,
    // 0.
    first.push_back(load_be64(&next_frame()[key_frame::replay_counter]));
    for (int i = 0; i < 2; i++) {
        remove_station(d, sta_mac);
        associate(rsn_ie);
        first.push_back(load_be64(&next_frame()[key_frame::replay_counter]));
    }
    EXPECT_EQ(first, (std::vector<uint64_t>{0, 1, 0}));
}

// Pins the texts exactly, with their spelling and trailing blanks, because the diagnostics tests
// compare whole output. Codes outside -1 to -11, including 0 and positive ones, give the general
// failure text.
TEST(KeyResults, Texts)
{
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {-1, "NUUL Pairwise Share Key"},
        {-2, "Time Out"},
        {-3, "MIC Failure"},
        {-4, "Fail to set Pairwise Transient Key"},
        {-5, "Non Equal Replay "},
        {-6, "Equal/Smaller Replay "},
        {-7, "Non Equal Nonce received in 3rd Message"},
        {-8, "AES_WRAP MIC Fail"},
        {-9, "Larger Replay "},
        {-10, "Invalid Group key length received"},
        {-11, "Non Equal RSN Information Element received"},
        {-12, "Uknown Failure"},
        {0, "Uknown Failure"},
        {1, "Uknown Failure"},
        {-1000, "Uknown Failure"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(key_result_text(c.code), c.text) << c.code;
}

// WPA2 with 802.1X: the PMK from the server's MS-MPPE receive key (only a whole one), cached;
// the station coming back with that PMKID skips 802.1X.
class FourWayRadius : public FourWay {
protected:
    // Through this SetUp turns 802.1X on, leaves the configured PMK unset and associates with the
    // 802.1X element.
    int key_method() const override { return akm_8021x; }
};

TEST_F(FourWayRadius, PmkFromServerThenFromCache)
{
    EXPECT_TRUE(next_frame().empty());  // waiting for the server
    EXPECT_EQ(s->akm->state, akm_wait_pmk);
    // Puts the station by hand where a successful server answer would: authenticated, with both
    // MPPE keys received.
    s->authSuccess = 1;
    s->pae->rxRespId = 1;
    s->mppe_keys_received = mppe_both_keys;
    memset(s->mppe_recv_key, 0x77, 32);
    // One byte short of a 32-byte PMK: the machine must keep waiting and cache nothing. The same
    // call with 32 bytes then starts the handshake.
    s->mppe_recv_key_len = 31;  // too short for a PMK
    akm_run(d, *s);
    EXPECT_EQ(s->akm->state, akm_wait_pmk);
    EXPECT_EQ(pmk_cache_size(d), 0);
    s->mppe_recv_key_len = 32;
    akm_run(d, *s);
    const Bytes msg1 = next_frame();
    ASSERT_EQ(msg1.size(), key_frame::data);  // no PMKID: the station does not know it yet
    uint8_t pmk[32], pmkid[16], ptk[64];
    memset(pmk, 0x77, 32);
    derive_pmkid(pmk, ap_mac, sta_mac, pmkid);
    ASSERT_EQ(pmk_cache_size(d), 1);
    // The PMK has to be passed in, since the default is the configured PSK, which this fixture
    // does not set.
    deliver(message_2(msg1, ptk, rsn_8021x, pmk));
    EXPECT_EQ(s->akm->state, akm_ptkinitnegotiating);

    // The station leaves and associates again naming the PMKID: message 1 at once, with it.
    while (!next_frame().empty()) {
    }
    remove_station(d, sta_mac);
    // The length grows from 0x14 (20) to 0x26 (38): two bytes for a PMKID count of 1 and 16 for
    // the PMKID. Removing the station leaves the cache entry in place for this lookup.
    const Bytes with_pmkid = from_hex("30260100000fac040100000fac040100000fac0100000100" + to_hex(pmkid, 16));
    associate(with_pmkid);
    while (true) {
        Bytes f = next_frame();
        if (f.empty())
            break;
        // Other EAPOL frames may come first, so the loop skips whatever is not a key frame with
        // data; byte 15 is the EAPOL packet type.
        if (f.size() > key_frame::data && f[15] == eapol_key) {
            EXPECT_EQ(to_hex(&f[key_frame::data], 22), "dd14000fac04" + to_hex(pmkid, 16));
            deliver(message_2(f, ptk, with_pmkid, pmk));
            EXPECT_EQ(s->akm->state, akm_ptkinitnegotiating);
            // Reached without any server answer in this second association, which shows that the
            // cached PMK took the place of 802.1X.
            EXPECT_EQ(s->pae->authPaeState, AuthPaeState::AUTHENTICATED);
            return;
        }
    }
    ADD_FAILURE() << "no message 1 after the association with a cached PMKID";
}

// A station whose PMK came from the cache and whose handshake fails loses the cache entry, with
// the notice of what failed; a frame with a wrong MIC alone does not end the handshake (anyone
// can send one), the retries running out does.
TEST_F(FourWayRadius, FailedHandshakeDropsCachedPmk)
{
    uint8_t pmk[32], pmkid[16];
    memset(pmk, 0x77, 32);
    derive_pmkid(pmk, ap_mac, sta_mac, pmkid);
    const Bytes with_pmkid = from_hex("30260100000fac040100000fac040100000fac0100000100" + to_hex(pmkid, 16));
    enum Fault { no_answer, wrong_mic_2, repeated_wrong_mic_2, wrong_mic_4 };
    const struct {
        Fault fault;
        const char *notice;
        uint16_t reason;
    } cases[] = {
        {no_answer, "\nlib1x_akmsm_Timer_proc:1321 del_pmksa due to 4-1 or 4-3 timeout\n", reason_fourway_timeout},
        {wrong_mic_2, "\nlib1x_akmsm_ProcessEAPOL_proc:555 del_pmksa due to 4-2 ERROR_MIC_FAIL\n", reason_mic_failure},
        {repeated_wrong_mic_2, "\nlib1x_akmsm_ProcessEAPOL_proc:810 del_pmksa due to 4-2 ERROR_MIC_FAIL\n",
         reason_mic_failure},
        {wrong_mic_4, "\nlib1x_akmsm_ProcessEAPOL_proc:1012 del_pmksa due to 4-4 RSN_MIC_failure\n", reason_mic_failure},
    };
    for (const auto &c : cases) {
        remove_station(d, sta_mac);
        while (!next_frame().empty()) {
        }
        // Each round needs a new entry because the failed handshake of the round before dropped
        // it. pmk_cache_add puts it in the cache before the station names its PMKID.
        PmkCacheEntry *e = get_pmksa_node();
        ASSERT_NE(e, nullptr);
        memcpy(e->pmkid, pmkid, 16);
        memcpy(e->pmk, pmk, 32);
        e->key_method = akm_8021x;
        memcpy(e->mac, sta_mac, 6);
        pmk_cache_add(d, e, monotonic_seconds());
        associate(with_pmkid);
        Bytes msg1;
        for (Bytes f = next_frame(); !f.empty(); f = next_frame())
            if (f.size() > key_frame::data && f[15] == eapol_key)
                msg1 = f;
        ASSERT_FALSE(msg1.empty()) << c.fault;
        uint8_t ptk[64];
        Bytes msg2 = message_2(msg1, ptk, with_pmkid, pmk);
        if (c.fault == wrong_mic_2)
            msg2[key_frame::mic] ^= 1;
        if (c.fault != no_answer)
            deliver(msg2);
        // The first message 2 was good and moved the handshake on, so this copy with a flipped MIC
        // bit arrives while message 4 is awaited, and is reported from another place than
        // wrong_mic_2.
        if (c.fault == repeated_wrong_mic_2) {
            Bytes again = msg2;
            again[key_frame::mic] ^= 1;
            deliver(again);
        }
        // The counter is taken from message 3, so the shifted key is the one fault in this message
        // 4.
        if (c.fault == wrong_mic_4)
            deliver(station_frame(0x030a, load_be64(&next_frame()[key_frame::replay_counter]), nullptr, {}, ptk + 1));
        std::string out;
        // Up to six timeouts, one more than the retry limit of 5. Only this output is captured, so
        // the notice searched for below must come with the final timeout and not when the bad
        // frame arrived.
        for (int retry = 0; retry < 6 && d.slots[0]->in_use; retry++)
            out += printed([&] { ticks(10); });
        EXPECT_FALSE(d.slots[0]->in_use) << c.fault;
        // A MIC failure seen earlier remains the reason although a timeout ends the handshake;
        // only the silent station gets the timeout reason.
        EXPECT_EQ(s->akm->reason, c.reason) << c.fault;
        EXPECT_NE(out.find(std::string("Time Out\n") + c.notice + "akm_run: EventId = akmsm_EVENT_Disconnect\n"),
                  std::string::npos)
            << c.fault << ": " << out;
        EXPECT_EQ(pmk_cache_size(d), 0) << c.fault;
    }
}

// The server's Session-Timeout ends a WPA station's session through its key management.
TEST_F(FourWayRadius, SessionTimeoutDisconnects)
{
    d.settings.session_timeout_enforce = 1;
    s->authSuccess = 1;
    s->pae->rxRespId = 1;
    s->mppe_keys_received = mppe_both_keys;
    memset(s->mppe_recv_key, 0x77, 32);
    s->mppe_recv_key_len = 32;
    // Two rounds of supervise_stations are allowed: the station is still in after the first and
    // gone after the second. The handshake is only at message 1 by then, so the limit does not
    // wait for it to finish.
    s->akm->session_timeout = 2;
    s->akm->session_timeout_on = 1;
    akm_run(d, *s);
    EXPECT_EQ(s->akm->state, akm_ptkstart);
    supervise_stations(d);
    akm_run(d, *s);
    EXPECT_TRUE(d.slots[0]->in_use);
    supervise_stations(d);
    akm_run(d, *s);
    EXPECT_FALSE(d.slots[0]->in_use);
    EXPECT_EQ(s->akm->state, akm_disconnected);
}

}  // namespace
