// The client-infra handshake's frame handler in process: a WPA2-PSK/CCMP access point whose frames
// the test builds at fixed offsets, the client's answers read from a socket pair. Bad frames are
// dropped without an answer and without touching the handshake; replays install nothing; the
// retransmission timer gives up and resets. Runs on the big-endian target too.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "auth/bytes.h"
#include "auth/crypto/crypto.h"
#include "auth/elements.h"
#include "auth/frames.h"
#include "auth/machines.h"
#include "auth/machines/client_key.h"
#include "auth/network.h"
#include "hex.h"
#include "socket_endpoint.h"

namespace {

using Bytes = std::vector<uint8_t>;
const uint8_t client_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t ap_mac[6] = {0x02, 0xaa, 0x00, 0x00, 0x00, 0x01};
const Bytes rsn_ie = from_hex("30140100000fac040100000fac040100000fac020000");
const Bytes rsn_tkip = from_hex("30140100000fac020100000fac020100000fac020000");

// What message 3 or group message 1 carries, and how the test spoils it.
struct KeyFrameFields {
    uint16_t info = 0x13ca;  // version 2, pairwise, install, ack, MIC, secure, encrypted
    uint64_t counter = 2;
    Bytes nonce;             // empty: the ANonce of message 1
    Bytes plain;             // empty: the element and a GTK KDE
    bool encrypt = true;
    bool mic = true;
};

class ClientFrames : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_daemon(d);
        DaemonSettings &c = d.settings;
        c.mode = mode_client_infra;
        c.wpa_family = c.wpa2 = 1;
        c.wpa2_pairwise.entries[suite_ccmp].enabled = 1;
        c.group_ciphers.entries[suite_ccmp].enabled = 1;
        c.group_cipher = suite_ccmp;
        c.akm_suites.entries[akm_psk].enabled = 1;
        c.descriptor_type = 254;
        memset(c.pmk, 0x42, 32);
        build_own_elements(d);
        net = {};
        net.ioctl_fd = -1;
        strcpy(net.wlan_ifname, "nonexistent0");
        memcpy(net.wireless_mac, client_mac, 6);
        ap_side = socket_pair_endpoint(wireless);
        ASSERT_GE(ap_side, 0);
        net.wireless = &wireless;
        d.network = &net;
        setup_client(d);
        ASSERT_NE(d.client, nullptr);
        associate(rsn_ie);
        memset(anonce, 0xa1, sizeof anonce);
        memset(gtk, 0x6b, sizeof gtk);
    }
    void TearDown() override
    {
        close(ap_side);
        close(wireless.auth_fd);
        free(d.client);
        free(d.settings.own_ie);
    }
    void associate(const Bytes &ie)
    {
        Bytes message = {0, 0, 0, 0, 2, 3, 0};
        message.insert(message.end(), ap_mac, ap_mac + 6);
        message.push_back(0);
        message.push_back(uint8_t(ie.size()));
        message.insert(message.end(), ie.begin(), ie.end());
        DriverEvent ev;
        ASSERT_EQ(parse_fifo_message(message, ev), FifoParse::ok);
        client_event(d, ev);
    }
    ClientKeyRecord &key() { return d.client->key; }

    // The next frame the client sent, or an empty one.
    Bytes next_frame()
    {
        uint8_t buf[2048];
        ssize_t n = recv(ap_side, buf, sizeof buf, 0);
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }
    Bytes ap_frame(uint16_t info, uint64_t counter, const uint8_t *nonce, const Bytes &data)
    {
        Bytes f(key_frame::data + data.size());
        write_eapol_header(f.data(), client_mac, ap_mac, ethertype_eapol, eapol_key, uint16_t(f.size() - eapol_header_size));
        f[key_frame::descriptor_type] = 2;
        store_be16(&f[key_frame::key_info], info);
        store_be16(&f[key_frame::key_length], 16);
        store_be64(&f[key_frame::replay_counter], counter);
        if (nonce)
            memcpy(&f[key_frame::nonce], nonce, 32);
        store_be16(&f[key_frame::data_length], uint16_t(data.size()));
        if (!data.empty())
            memcpy(&f[key_frame::data], data.data(), data.size());
        return f;
    }
    // The client's result; on 0 its answer goes out as the event loop would send it.
    int feed(const Bytes &frame)
    {
        int r = client_process_key(d, frame);
        if (r == client_ok)
            client_send_reply(d);
        return r;
    }
    // Message 1 answered: the PTK the access point derives from message 2's SNonce.
    Bytes handshake_to_message_2(uint64_t counter = 1)
    {
        EXPECT_EQ(feed(ap_frame(0x008a, counter, anonce, {})), client_ok);
        Bytes msg2 = next_frame();
        EXPECT_EQ(msg2.size(), key_frame::data + rsn_ie.size());
        if (msg2.size() < key_frame::data)
            return msg2;
        derive_ptk(d.settings.pmk, ap_mac, client_mac, anonce, &msg2[key_frame::nonce], ptk);
        return msg2;
    }
    Bytes gtk_kde(int index, size_t length) const
    {
        Bytes k = {0xdd, uint8_t(6 + length), 0x00, 0x0f, 0xac, 0x01, uint8_t(index), 0};
        k.insert(k.end(), gtk, gtk + length);
        return k;
    }
    Bytes wrap(Bytes plain) const
    {
        if (plain.size() % 8 || plain.size() < 16) {
            plain.push_back(0xdd);
            while (plain.size() % 8 || plain.size() < 16)
                plain.push_back(0);
        }
        Bytes out(plain.size() + 8);
        aes_wrap(ptk + 16, 16, plain.data(), plain.size(), out.data());
        return out;
    }
    Bytes key_frame_of(KeyFrameFields s)
    {
        if (s.plain.empty()) {
            s.plain = rsn_ie;
            const Bytes kde = gtk_kde(1, 16);
            s.plain.insert(s.plain.end(), kde.begin(), kde.end());
        }
        Bytes f = ap_frame(s.info, s.counter, s.nonce.empty() ? anonce : s.nonce.data(), s.encrypt ? wrap(s.plain) : s.plain);
        if (s.mic)
            eapol_key_mic(2, ptk, f.data(), f.size());
        return f;
    }
    Bytes group_message_1(uint64_t counter, int index)
    {
        KeyFrameFields s;
        s.info = 0x1382;  // version 2, ack, MIC, secure, encrypted
        s.counter = counter;
        s.plain = gtk_kde(index, 16);
        Bytes f = key_frame_of(s);
        memset(&f[key_frame::nonce], 0, 32);
        eapol_key_mic(2, ptk, f.data(), f.size());
        return f;
    }

    Dot1xDaemon d;
    Dot1xNetwork net;
    lib1x_nal_intfdesc wireless;
    int ap_side = -1;
    uint8_t anonce[32];
    uint8_t ptk[64];
    uint8_t gtk[40];
};

TEST_F(ClientFrames, Message2AndMessage4Answer)
{
    const Bytes msg2 = handshake_to_message_2();
    ASSERT_EQ(msg2.size(), key_frame::data + rsn_ie.size());
    EXPECT_EQ(Bytes(msg2.begin(), msg2.begin() + 6), Bytes(ap_mac, ap_mac + 6));
    EXPECT_EQ(load_be16(&msg2[key_frame::key_info]), 0x010a);
    EXPECT_EQ(load_be64(&msg2[key_frame::replay_counter]), 1u);
    EXPECT_EQ(Bytes(msg2.begin() + key_frame::data, msg2.end()), rsn_ie);
    EXPECT_TRUE(eapol_key_mic_verify(2, ptk, msg2.data(), msg2.size()));

    ASSERT_EQ(feed(key_frame_of({})), client_ok);
    const Bytes msg4 = next_frame();
    ASSERT_EQ(msg4.size(), key_frame::data);
    EXPECT_EQ(load_be16(&msg4[key_frame::key_info]), 0x030a);
    EXPECT_EQ(load_be64(&msg4[key_frame::replay_counter]), 2u);
    EXPECT_EQ(Bytes(msg4.begin() + key_frame::nonce, msg4.begin() + key_frame::nonce + 32), Bytes(32, 0));
    EXPECT_TRUE(eapol_key_mic_verify(2, ptk, msg4.data(), msg4.size()));
    EXPECT_EQ(key().state, client_ptk_done);
    EXPECT_TRUE(key().handshake_complete);
    EXPECT_EQ(Bytes(key().gtk[1], key().gtk[1] + 16), Bytes(gtk, gtk + 16));
    EXPECT_EQ(Bytes(key().ptk, key().ptk + 64), Bytes(ptk, ptk + 64));
}

struct BadMessage3 {
    const char *what;
    std::function<void(KeyFrameFields &, Bytes &frame, const uint8_t *ptk)> spoil;
    int result;
};

class ClientBadMessage3 : public ClientFrames, public ::testing::WithParamInterface<BadMessage3> {};

// Each spoilt message 3 is dropped: no message 4, the handshake still waits for message 3, and
// the good message 3 after it still completes it.
TEST_P(ClientBadMessage3, DroppedAndHandshakeGoesOn)
{
    handshake_to_message_2();
    KeyFrameFields s;
    Bytes unused;
    GetParam().spoil(s, unused, ptk);
    Bytes frame = key_frame_of(s);
    GetParam().spoil(s, frame, ptk);
    EXPECT_EQ(feed(frame), GetParam().result);
    EXPECT_TRUE(next_frame().empty());
    EXPECT_EQ(key().state, client_ptk_negotiating);
    EXPECT_EQ(key().replay, client_replay_unset);
    EXPECT_FALSE(key().install_pairwise_pending || key().gtk_pending);
    EXPECT_EQ(feed(key_frame_of({})), client_ok);
    EXPECT_EQ(key().state, client_ptk_done);
}

Bytes with_kde(const Bytes &element, Bytes kde)
{
    Bytes out = element;
    out.insert(out.end(), kde.begin(), kde.end());
    return out;
}

const Bytes long_gtk_kde = [] {
    Bytes k = {0xdd, 6 + 40, 0x00, 0x0f, 0xac, 0x01, 1, 0};
    k.resize(k.size() + 40, 0x77);
    return k;
}();

INSTANTIATE_TEST_SUITE_P(
    Spoilt, ClientBadMessage3,
    ::testing::Values(
        BadMessage3{"cut inside the descriptor", [](KeyFrameFields &, Bytes &f, const uint8_t *) {
                        if (!f.empty()) f.resize(100);
                    }, client_bad_frame},
        BadMessage3{"key data length past the body", [](KeyFrameFields &, Bytes &f, const uint8_t *) {
                        if (!f.empty()) store_be16(&f[key_frame::data_length], uint16_t(f.size()));
                    }, client_bad_frame},
        BadMessage3{"wrong MIC", [](KeyFrameFields &, Bytes &f, const uint8_t *) {
                        if (!f.empty()) f[key_frame::mic] ^= 1;
                    }, client_bad_mic},
        BadMessage3{"counter of message 1", [](KeyFrameFields &s, Bytes &, const uint8_t *) { s.counter = 1; },
                    client_old_counter},
        BadMessage3{"another ANonce", [](KeyFrameFields &s, Bytes &, const uint8_t *) { s.nonce = Bytes(32, 0xee); },
                    client_nonce_differs},
        BadMessage3{"element other than the beacon's", [](KeyFrameFields &s, Bytes &, const uint8_t *) {
                        s.plain = rsn_tkip;
                        s.plain.insert(s.plain.end(), {0xdd, 22, 0x00, 0x0f, 0xac, 0x01, 1, 0});
                        s.plain.resize(s.plain.size() + 16, 0x6b);
                    }, client_element_differs},
        BadMessage3{"key data not wrapped", [](KeyFrameFields &s, Bytes &, const uint8_t *) { s.encrypt = false; },
                    client_unwrap_failed},
        BadMessage3{"GTK longer than its slot", [](KeyFrameFields &s, Bytes &, const uint8_t *) {
                        s.plain = with_kde(rsn_ie, long_gtk_kde);
                    }, client_bad_group_key},
        BadMessage3{"second RSN element", [](KeyFrameFields &s, Bytes &, const uint8_t *) { s.plain = with_kde(rsn_ie, rsn_ie); },
                    client_second_rsn_element},
        BadMessage3{"ack bit clear", [](KeyFrameFields &s, Bytes &, const uint8_t *) { s.info &= ~key_info_ack; },
                    client_bad_frame},
        BadMessage3{"descriptor version 1", [](KeyFrameFields &s, Bytes &, const uint8_t *) { s.info = (s.info & ~7) | 1; },
                    client_bad_frame}),
    [](const ::testing::TestParamInfo<BadMessage3> &i) {
        std::string n;
        for (const char *p = i.param.what; *p; p++)
            n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    });

// Message 1's key data: nothing, or exactly the PMKID KDE.
TEST_F(ClientFrames, Message1KeyDataChecked)
{
    const Bytes pmkid_kde = from_hex("dd14000fac04 00112233445566778899aabbccddeeff");
    EXPECT_EQ(feed(ap_frame(0x008a, 1, anonce, from_hex("dd0a000fac04"))), client_bad_data);
    EXPECT_EQ(feed(ap_frame(0x008a, 1, anonce, from_hex("dd14000fac05 00112233445566778899aabbccddeeff"))),
              client_bad_data);
    EXPECT_TRUE(next_frame().empty());
    EXPECT_EQ(key().state, client_unset);
    EXPECT_EQ(feed(ap_frame(0x008a, 1, anonce, pmkid_kde)), client_ok);
    EXPECT_FALSE(next_frame().empty());
}

// The same message 1 sent again keeps the SNonce; a new ANonce gets a new one.
TEST_F(ClientFrames, SnonceFreshForEachNewMessage1)
{
    const Bytes first = handshake_to_message_2(1);
    const Bytes again = handshake_to_message_2(2);
    anonce[0] ^= 1;
    const Bytes renewed = handshake_to_message_2(3);
    auto snonce = [](const Bytes &f) { return Bytes(f.begin() + key_frame::nonce, f.begin() + key_frame::nonce + 32); };
    EXPECT_EQ(snonce(first), snonce(again));
    EXPECT_NE(snonce(first), snonce(renewed));
    EXPECT_NE(snonce(renewed), Bytes(32, 0));
}

// After the handshake: message 3 and group message 1 replayed (old counter) are dropped; sent
// again with a new counter they are answered and install nothing; a new group key is taken.
TEST_F(ClientFrames, ReplaysInstallNothing)
{
    handshake_to_message_2();
    const Bytes msg3 = key_frame_of({});
    ASSERT_EQ(feed(msg3), client_ok);
    next_frame();
    EXPECT_EQ(feed(msg3), client_old_counter);
    KeyFrameFields resent;
    resent.counter = 3;
    EXPECT_EQ(feed(key_frame_of(resent)), client_ok);
    EXPECT_EQ(load_be64(&next_frame()[key_frame::replay_counter]), 3u);
    EXPECT_FALSE(key().install_pairwise_pending || key().gtk_pending);

    const Bytes group = group_message_1(4, 2);
    ASSERT_EQ(feed(group), client_ok);
    const Bytes group2 = next_frame();
    ASSERT_EQ(group2.size(), key_frame::data);
    EXPECT_EQ(load_be16(&group2[key_frame::key_info]), 0x0302);
    EXPECT_TRUE(eapol_key_mic_verify(2, ptk, group2.data(), group2.size()));
    EXPECT_EQ(feed(group), client_old_counter);
    EXPECT_TRUE(next_frame().empty());
    EXPECT_EQ(key().replay, 4u);
    // Message 1 of the finished handshake, replayed, starts nothing.
    EXPECT_EQ(feed(ap_frame(0x008a, 1, anonce, {})), client_old_counter);
    EXPECT_EQ(key().state, client_ptk_done);
    // A genuine rekey of the pairwise key (newer counter) does.
    EXPECT_EQ(feed(ap_frame(0x008a, 5, anonce, {})), client_ok);
    EXPECT_EQ(key().state, client_ptk_negotiating);
}

// A group message 1 before message 3 (no counter stored yet) is dropped.
TEST_F(ClientFrames, GroupMessageBeforeMessage3Dropped)
{
    handshake_to_message_2();
    EXPECT_EQ(feed(group_message_1(9, 2)), client_old_counter);
    EXPECT_TRUE(next_frame().empty());
}

// An unanswered message 2 goes out again on the second, third and fourth period, identical; on
// the fifth the record is reset, after which a new message 1 (any counter) is answered.
TEST_F(ClientFrames, RetransmissionsThenReset)
{
    const Bytes msg2 = handshake_to_message_2(7);
    std::vector<Bytes> resent;
    for (int period = 0; period < 8; period++) {
        client_retransmit(d);
        for (Bytes f = next_frame(); !f.empty(); f = next_frame())
            resent.push_back(f);
    }
    ASSERT_EQ(resent.size(), 3u);
    for (const Bytes &f : resent)
        EXPECT_EQ(f, msg2);
    EXPECT_EQ(key().state, client_unset);
    EXPECT_FALSE(key().message1_received);
    EXPECT_EQ(key().replay, client_replay_unset);
    EXPECT_EQ(feed(ap_frame(0x008a, 1, anonce, {})), client_ok);
    EXPECT_FALSE(next_frame().empty());
}

// Frames the event loop hands over that are not for the client: dropped before any parsing.
TEST_F(ClientFrames, ForeignFramesDropped)
{
    handshake_to_message_2();
    const Bytes good = key_frame_of({});
    Bytes other_dst = good;
    other_dst[0] ^= 0x80;
    Bytes other_type = good;
    other_type[12] = 0x88;
    other_type[13] = 0xc7;
    for (const Bytes &f : {other_dst, other_type, Bytes(good.begin(), good.begin() + 18)})
        client_eapol(d, f);
    // The driver stand-in is absent here (request 36 fails): even the good frame is dropped.
    client_eapol(d, good);
    EXPECT_TRUE(next_frame().empty());
    EXPECT_EQ(key().state, client_ptk_negotiating);
}

// Disassociation resets the record; the group cipher notice updates the own element copy.
TEST_F(ClientFrames, DriverEventsResetAndUpdate)
{
    handshake_to_message_2();
    DriverEvent ev;
    const Bytes disassoc = from_hex("0000000002 0800 02aa00000001 00000000 00000000 00000000 00000000 00000000");
    ASSERT_EQ(parse_fifo_message(disassoc, ev), FifoParse::ok);
    client_event(d, ev);
    EXPECT_EQ(key().state, client_unset);
    EXPECT_FALSE(key().message1_received);
    const Bytes cipher = from_hex("0000000002 2f0002");
    ASSERT_EQ(parse_fifo_message(cipher, ev), FifoParse::ok);
    client_event(d, ev);
    EXPECT_EQ(d.client->group_cipher, suite_tkip);
    EXPECT_EQ(key().own_ie[7], suite_tkip);
    const Bytes wpa_cipher = from_hex("0000000002 300004");  // WPA is not enabled: ignored
    ASSERT_EQ(parse_fifo_message(wpa_cipher, ev), FifoParse::ok);
    client_event(d, ev);
    EXPECT_EQ(d.client->group_cipher, suite_tkip);
}

}  // namespace
