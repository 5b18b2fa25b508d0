// The RADIUS client in process: a station of a daemon record whose server and station sockets
// are socket pairs, so the test reads every Access-Request and every frame to the station and
// answers as any server might — including servers that lie.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "auth/frames.h"
#include "auth/machines.h"
#include "auth/machines/dot1x.h"
#include "auth/machines/radius_message.h"
#include "auth/network.h"
#include "auth/station.h"
#include "hex.h"
#include "radius_forge.h"
#include "socket_endpoint.h"

namespace {

using Bytes = std::vector<uint8_t>;
const std::string secret = "s3cret";
const uint8_t sta_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

// Holds one station already taken through association. Tests play the station with respond() and
// identity(), play the server with answer(), and read what the daemon sends from the far ends of
// the socket pairs.
class RadiusClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_daemon(d);
        d.settings.enable1x = 1;
        d.settings.rsAWhile = 5;
        d.settings.rsMaxReq = 3;
        d.settings.accountRsAWhile = 2;
        d.settings.accountRsMaxReq = 2;
        // The buffer is a member because both server records are given its address and need it for
        // the whole test. It is longer than the secret, so the length is passed separately.
        secret_buf.assign(64, 0);
        memcpy(secret_buf.data(), secret.data(), secret.size());
        d.servers.primary.secret = {secret_buf.data(), int(secret.size())};
        d.servers.accounting.secret = {secret_buf.data(), int(secret.size())};
        net = {};
        net.ioctl_fd = -1;
        memcpy(net.wireless_mac, "\x02\xaa\x00\x00\x00\x01", 6);
        memcpy(net.wired_mac, "\x02\xbb\x00\x00\x00\x01", 6);
        net.wired_addr = htonl(0x0a4d0001);
        // The sockets must be in place before the association below, whose handling already sends
        // to the station.
        pair(server, net_radius);
        pair(station_side, net_wireless);
        d.network = &net;
        // The event is a member so that later tests can change its id and send it again for the
        // same MAC.
        ev = {};
        ev.id = event_association_ind;
        ev.has_mac = true;
        memcpy(ev.mac, sta_mac, 6);
        // This only provides the slot; the event still has to be handled, and one step run, before
        // the station asks for an identity.
        int i = find_or_add_station(d, ev);
        ASSERT_GE(i, 0);
        slot = d.slots[i];
        s = slot->station;
        handle_station_event(d, *s, ev);
        step_station(d, *s);
    }
    void TearDown() override
    {
        // Descriptors set to -1 are skipped, which lets a test close one itself and mark it so.
        for (int fd : {server, station_side, net_radius.auth_fd, net_radius.acct_fd, net_wireless.auth_fd})
            if (fd >= 0)
                close(fd);
        for (StationSlot *sl : d.slots)
            if (sl) {
                // The machines hang off the station and the station off the slot, so they are
                // freed from the inside out.
                free(sl->station->pae);
                free(sl->station->akm);
                free(sl->station);
                free(sl);
            }
    }
    // A socket pair whose one end the daemon sends on (as its RADIUS or station endpoint).
    void pair(int &ours, lib1x_nal_intfdesc &theirs)
    {
        ours = socket_pair_endpoint(theirs);
        ASSERT_GE(ours, 0);
        // The address tells the two endpoints apart: anything other than net_radius is installed
        // as the wireless side.
        if (&theirs == &net_radius)
            net.radius = &theirs;
        else
            net.wireless = &theirs;
    }
    // Returns one message, or an empty one when nothing is waiting. Tests take empty to mean that
    // nothing was sent, so the socket must not block.
    static Bytes receive(int fd)
    {
        uint8_t buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n > 0 ? Bytes(buf, buf + n) : Bytes{};
    }
    static void drain(int fd)
    {
        while (!receive(fd).empty()) {
        }
    }
    // The station answers with an EAP response; the Access-Request it turns into.
    Bytes respond(const Bytes &eap)
    {
        // The Ethernet header is addressed to the daemon's wireless MAC, then come EtherType 888e,
        // version 1, type 0 for an EAP packet and a two-byte length. A 600-byte EAP message gives
        // 02 58. This length always matches the bytes passed in, so a test can lie in the EAP
        // header alone.
        Bytes frame = {0x02, 0xaa, 0, 0, 0, 1};
        frame.insert(frame.end(), sta_mac, sta_mac + 6);
        frame.insert(frame.end(), {0x88, 0x8e, 1, 0, uint8_t(eap.size() >> 8), uint8_t(eap.size())});
        frame.insert(frame.end(), eap.begin(), eap.end());
        EapolFrame f;
        EXPECT_TRUE(parse_eapol_frame(frame, f));
        eapol_receive(d, *s, f);
        step_station(d, *s);
        Bytes request = receive(server);
        // Bytes 4 to 19 hold the Request Authenticator, which a forged answer must be computed
        // over. If no request came out, the value of the previous one stays.
        if (request.size() >= 20)
            memcpy(request_auth, request.data() + 4, 16);
        return request;
    }
    Bytes identity(const std::string &name)
    {
        // The length covers code, identifier, two length bytes and type as well as the name: "bob"
        // gives 02 id 00 08 01 62 6f 62. The high length byte is fixed at 0, so a name may have at
        // most 250 bytes.
        Bytes eap = {2, uint8_t(s->currentId), 0, uint8_t(5 + name.size()), 1};
        eap.insert(eap.end(), name.begin(), name.end());
        return respond(eap);
    }
    void answer(const Bytes &message)
    {
        // Goes straight to the slot, past the server socket and the lookup by identifier. The step
        // afterwards lets the machines act on what was taken.
        radius_receive(d, *slot, message);
        step_station(d, *s);
    }
    // Moves on with each new request, so a test that needs an older identifier has to save it
    // first.
    uint8_t id() const { return s->pae->data.radius_identifier; }

    Dot1xDaemon d;
    Dot1xNetwork net;
    lib1x_nal_intfdesc net_radius{}, net_wireless{};
    int server = -1, station_side = -1;
    std::vector<uint8_t> secret_buf;
    DriverEvent ev;
    StationSlot *slot = nullptr;
    StationContext *s = nullptr;
    // Holds nothing usable until respond() has captured a request.
    uint8_t request_auth[16];
};

// The attributes of a request, in order, as (type, value).
std::vector<std::pair<int, Bytes>> attributes_of(const Bytes &m)
{
    std::vector<std::pair<int, Bytes>> out;
    // Attributes begin after the 20-byte header, and the length byte counts its own two-byte
    // header: 01 05 62 6f 62 yields type 1 with "bob" and moves on by 5. A length of 0 would keep
    // pos in place for ever, so anything below 2 ends the walk.
    for (size_t pos = 20; pos + 2 <= m.size() && m[pos + 1] >= 2; pos += m[pos + 1])
        out.push_back({m[pos], Bytes(m.begin() + long(pos) + 2, m.begin() + long(pos) + m[pos + 1])});
    return out;
}

TEST_F(RadiusClient, AccessRequestRelaysTheIdentitySigned)
{
    const Bytes request = identity("bob");
    ASSERT_GE(request.size(), 20u);
    EXPECT_EQ(request[0], 1);
    EXPECT_EQ(request[1], id());
    EXPECT_EQ(size_t(request[2] << 8 | request[3]), request.size());
    std::vector<int> types;
    for (const auto &[type, value] : attributes_of(request))
        types.push_back(type);
    // The exact order matters because the checks below pick attributes by index: 4 is the
    // Calling-Station-Id (31), 10 the EAP-Message (79) and 11 the Message-Authenticator (80).
    EXPECT_EQ(types, (std::vector<int>{1, 4, 5, 30, 31, 32, 12, 61, 6, 77, 79, 80}));
    auto attrs = attributes_of(request);
    EXPECT_EQ(std::string(attrs[0].second.begin(), attrs[0].second.end()), "bob");
    EXPECT_EQ(std::string(attrs[4].second.begin(), attrs[4].second.end()), "021122334455");
    EXPECT_EQ(to_hex(attrs[10].second), "0200000801626f62");
    // The Message-Authenticator verifies with the secret.
    Bytes zeroed = request;
    // The HMAC is computed with the attribute's own value taken as zeros. It is the last
    // attribute, so its value is the final 16 bytes of the message.
    std::fill(zeroed.end() - 16, zeroed.end(), 0);
    uint8_t mac[16];
    hmac_md5(secret.data(), secret.size(), zeroed.data(), zeroed.size(), mac);
    EXPECT_EQ(to_hex(mac, 16), to_hex(attrs[11].second));
    // A second request has the next identifier and another Request Authenticator.
    const Bytes first_auth(request.begin() + 4, request.begin() + 20);
    const Bytes again = respond({2, uint8_t(s->currentId), 0, 6, 4, 0});
    ASSERT_GE(again.size(), 20u);
    // The cast lets the comparison hold when the identifier wraps from 255 to 0.
    EXPECT_EQ(again[1], uint8_t(request[1] + 1));
    EXPECT_NE(to_hex(first_auth), to_hex(again.data() + 4, 16));
}

TEST_F(RadiusClient, LongEapResponsesAreSplitAndLongNamesCut)
{
    // 600 bytes of EAP: three attributes of 253, 253 and 94 bytes.
    Bytes eap(600, 0x61);
    eap[0] = 2;
    eap[1] = uint8_t(s->currentId);
    // 600 is 0x0258, so the length bytes are 02 and 58. Less the 5 header bytes, that leaves an
    // identity of 595 bytes, far more than the 80 expected in the User-Name.
    eap[2] = 600 >> 8;
    eap[3] = 600 & 0xff;
    eap[4] = 1;
    const Bytes request = respond(eap);
    std::vector<size_t> eap_sizes;
    for (const auto &[type, value] : attributes_of(request)) {
        if (type == 79) {
            eap_sizes.push_back(value.size());
        } else if (type == 1) {
            EXPECT_EQ(value.size(), 80u) << "the user name is held to its field";
        }
    }
    // An attribute's length byte can say at most 255, two of which are its header, so a value
    // holds 253 bytes: 253 + 253 + 94 = 600.
    EXPECT_EQ(eap_sizes, (std::vector<size_t>{253, 253, 94}));
}

TEST_F(RadiusClient, IdentityWithAnotherIdentifierIsIgnored)
{
    // Apart from the identifier this is what identity("bob") sends, so the identifier alone must
    // be the reason it is ignored.
    const Bytes request = respond({2, uint8_t(s->currentId + 1), 0, 8, 1, 'b', 'o', 'b'});
    EXPECT_TRUE(request.empty());
    EXPECT_EQ(s->pae->authPaeState, AuthPaeState::CONNECTING);
}

TEST_F(RadiusClient, ChallengeIsRelayedWithItsState)
{
    identity("bob");
    // Clears the identity request sent earlier, so the next frame read is the relayed challenge.
    drain(station_side);
    RadiusForge f;
    f.eap({1, 7, 0, 6, 4, 0x10});
    f.attr(24, bytes_of("state-1"));
    answer(f.build(11, id(), request_auth, secret, {}));
    const Bytes frame = receive(station_side);
    // Station MAC, the daemon's wireless MAC, EtherType, version 1 with type 0, length 6, then the
    // EAP request byte for byte as the server sent it.
    EXPECT_EQ(to_hex(frame), "021122334455" "02aa00000001" "888e" "0100" "0006" "010700060410");
    EXPECT_EQ(s->pae->backend.backendState, BackendState::REQUEST);
    // The State goes back with the next response.
    const Bytes request = respond({2, 7, 0, 6, 4, 0});
    bool state = false;
    // Type 24 is State, which a RADIUS client must send back unchanged.
    for (const auto &[type, value] : attributes_of(request))
        state |= type == 24 && value == bytes_of("state-1");
    EXPECT_TRUE(state);
}

struct HostileCase {
    // Becomes part of the test's name in googletest, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char *name;
    uint8_t code;
    void (*attributes)(RadiusForge &);
    RadiusForge::Lies lies;
    // Added to the identifier of the outstanding request; 0 in the rows below, so their answers
    // are refused for some other reason.
    int identifier_delta;
};

// A complete EAP request with identifier 7 and length 6, used wherever the EAP part should give no
// cause for refusal.
void challenge_eap(RadiusForge &f) { f.eap({1, 7, 0, 6, 4, 0x10}); }

class HostileAnswer : public RadiusClient, public ::testing::WithParamInterface<HostileCase> {};

// Each answer is dropped: nothing reaches the station, the backend still waits for the server.
TEST_P(HostileAnswer, IsDropped)
{
    const HostileCase &c = GetParam();
    identity("bob");
    // Without this the earlier identity request would be read below as a frame that the bad answer
    // had caused.
    drain(station_side);
    RadiusForge f;
    c.attributes(f);
    answer(f.build(c.code, uint8_t(id() + c.identifier_delta), request_auth, secret, c.lies));
    EXPECT_TRUE(receive(station_side).empty());
    EXPECT_EQ(s->pae->backend.backendState, BackendState::RESPONSE);
    EXPECT_FALSE(s->authSuccess);
    EXPECT_EQ(s->mppe_keys_received, 0);
    // The genuine answer still works afterwards.
    RadiusForge good;
    challenge_eap(good);
    // Uses the same identifier and Request Authenticator as the dropped answer, so it also shows
    // that the drop left the outstanding request in place.
    answer(good.build(11, id(), request_auth, secret, {}));
    EXPECT_FALSE(receive(station_side).empty());
}

// Lets a table row set its lies by position; lies(true, false, false, 0) is a signed message with
// no lie in it.
RadiusForge::Lies lies(bool ma, bool bad_ma, bool bad_auth, int delta)
{
    RadiusForge::Lies l;
    l.message_authenticator = ma;
    l.bad_ma = bad_ma;
    l.bad_authenticator = bad_auth;
    l.length_delta = delta;
    return l;
}

// Rows with lies(true, false, false, 0) are signed, so their attributes or code must cause the
// refusal. A State of length 2, a header without a value, is refused just as one of length 0 is.
// In the row past the end, an attribute claims 40 bytes where 3 are present.
INSTANTIATE_TEST_SUITE_P(
    RadiusClient, HostileAnswer,
    ::testing::Values(
        HostileCase{"eap_without_message_authenticator", 11, challenge_eap, lies(false, false, false, 0), 0},
        HostileCase{"wrong_message_authenticator", 11, challenge_eap, lies(true, true, false, 0), 0},
        HostileCase{"wrong_response_authenticator", 11, challenge_eap, lies(true, false, true, 0), 0},
        HostileCase{"length_longer_than_received", 11, challenge_eap, lies(true, false, false, 1), 0},
        HostileCase{"length_shorter_than_received", 11, challenge_eap, lies(true, false, false, -1), 0},
        HostileCase{"length_below_header", 11, challenge_eap, lies(true, false, false, -40), 0},
        HostileCase{"attribute_length_zero", 11, [](RadiusForge &f) { challenge_eap(f); f.raw({24, 0}); },
                    lies(true, false, false, 0), 0},
        HostileCase{"attribute_length_two", 11, [](RadiusForge &f) { challenge_eap(f); f.raw({24, 2}); },
                    lies(true, false, false, 0), 0},
        HostileCase{"attribute_past_the_end", 11, [](RadiusForge &f) { challenge_eap(f); f.raw({24, 40, 1}); },
                    lies(false, false, false, 0), 0},
        HostileCase{"eap_message_over_1600_bytes", 11,
                    [](RadiusForge &f) {
                        RadiusForge::Bytes eap(1700, 0x33);
                        // 1700 is 0x06a4, so the EAP header agrees with the size and only the
                        // limit of 1600 is broken.
                        eap[0] = 1; eap[1] = 7; eap[2] = 1700 >> 8; eap[3] = 1700 & 0xff;
                        f.eap(eap);
                    },
                    lies(true, false, false, 0), 0},
        HostileCase{"two_message_authenticators", 11, [](RadiusForge &f) { challenge_eap(f); f.attr(80, RadiusForge::Bytes(16, 0)); },
                    lies(true, false, false, 0), 0},
        HostileCase{"short_message_authenticator", 11, [](RadiusForge &f) { challenge_eap(f); f.attr(80, RadiusForge::Bytes(15, 0)); },
                    lies(false, false, false, 0), 0},
        HostileCase{"eap_shorter_than_its_header", 11, [](RadiusForge &f) { f.attr(79, {1, 7}); },
                    lies(true, false, false, 0), 0},
        HostileCase{"unknown_code", 42, challenge_eap, lies(true, false, false, 0), 0}),
    [](const auto &info) { return std::string(info.param.name); });

// An answer to another identifier belongs to no station.
TEST_F(RadiusClient, AnswerToAnotherIdentifierFindsNoStation)
{
    identity("bob");
    RadiusForge f;
    challenge_eap(f);
    // The two messages differ only in their identifier; the lookup returns -1 for no station and
    // the slot's index otherwise.
    EXPECT_EQ(find_station_by_radius(d, f.build(11, uint8_t(id() + 1), request_auth, secret, {})), -1);
    EXPECT_EQ(find_station_by_radius(d, f.build(11, id(), request_auth, secret, {})), slot->index);
}

// A late duplicate of an answer already taken changes nothing.
TEST_F(RadiusClient, RepeatedAnswerIsIgnored)
{
    identity("bob");
    drain(station_side);
    RadiusForge f;
    challenge_eap(f);
    const Bytes challenge = f.build(11, id(), request_auth, secret, {});
    answer(challenge);
    EXPECT_FALSE(receive(station_side).empty());
    // The same bytes again, still correctly signed, so a valid signature alone must not get an
    // answer taken twice.
    answer(challenge);
    EXPECT_EQ(s->pae->backend.reqCount, 1);
}

struct MppeCase {
    const char *name;
    int key_method;
    size_t key_size;
    // The key length written inside the encrypted string; -1 stands for the true one.
    int claimed;
    // The size the string is padded to before encryption; 0 leaves the usual padding to whole
    // 16-byte blocks.
    size_t pad_to;
    // A mask of the key bits that should be set afterwards; 0 means both keys were refused.
    int keys_taken;
};

class MppeKeys : public RadiusClient, public ::testing::WithParamInterface<MppeCase> {};

TEST_P(MppeKeys, AcceptTakesOnlyHonestKeys)
{
    const MppeCase &c = GetParam();
    identity("bob");
    // Set before the Accept arrives because the method decides which key lengths are acceptable.
    s->AuthKeyMethod = c.key_method;
    Bytes key(c.key_size);
    // Counting bytes from 1 makes a shifted or truncated key differ from the expected one.
    for (size_t i = 0; i < key.size(); i++)
        key[i] = uint8_t(i + 1);
    RadiusForge f;
    f.eap({3, 7, 0, 4});
    // Types 16 and 17 are Microsoft's MS-MPPE-Send-Key and MS-MPPE-Recv-Key; both carry the same
    // key here.
    f.mppe(16, key, secret, request_auth, c.claimed, c.pad_to);
    f.mppe(17, key, secret, request_auth, c.claimed, c.pad_to);
    // Calls radius_receive() rather than answer(), so no step runs and aSuccess can be read before
    // the machines act on it.
    radius_receive(d, *slot, f.build(2, id(), request_auth, secret, {}));
    // Expected in the rows with refused keys too: bad keys do not turn the Accept into a failure.
    EXPECT_EQ(s->pae->backend.aSuccess, 1);
    EXPECT_EQ(s->mppe_keys_received, c.keys_taken);
    if (c.keys_taken & mppe_recv_key_bit) {
        EXPECT_EQ(s->mppe_recv_key_len, int(c.key_size));
        EXPECT_EQ(to_hex(s->mppe_recv_key, c.key_size), to_hex(key));
    }
    // Under WPA even two good keys leave keyAvailable at 0; it is expected only with dynamic WEP.
    EXPECT_EQ(s->pae->key.keyAvailable, c.keys_taken == mppe_both_keys && c.key_method == key_method_dynamic_wep);
}

// A 32-byte key with its length byte makes 33 bytes, padded to 48, so a claimed 60 runs past the
// end. A claimed 80 fits in 96 but is over the limit of 64, and 40 is no multiple of 16. Under WPA
// a 16-byte receive key is refused while the send key is still taken.
INSTANTIATE_TEST_SUITE_P(
    RadiusClient, MppeKeys,
    ::testing::Values(
        MppeCase{"dynamic_wep_32_byte_keys", key_method_dynamic_wep, 32, -1, 0, mppe_both_keys},
        MppeCase{"wpa_32_byte_keys", key_method_wpa_8021x, 32, -1, 0, mppe_both_keys},
        MppeCase{"wpa_receive_key_too_short_for_a_pmk", key_method_wpa_8021x, 16, -1, 0, mppe_send_key_bit},
        MppeCase{"length_beyond_the_decrypted_bytes", key_method_dynamic_wep, 32, 60, 0, 0},
        MppeCase{"length_over_64", key_method_dynamic_wep, 32, 80, 96, 0},
        MppeCase{"key_of_64", key_method_dynamic_wep, 64, -1, 0, mppe_both_keys},
        MppeCase{"string_not_whole_blocks", key_method_dynamic_wep, 32, -1, 40, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// What misbehaving stations do to the machines: they end in the states the machines name, the
// port closes where it must, nothing from a gone station is taken.
class StationMisbehaviour : public RadiusClient {
protected:
    // Sends an EAPOL frame with an empty body, such as a start or a logoff.
    void frame(uint8_t type)
    {
        Bytes f = {0x02, 0xaa, 0, 0, 0, 1};
        f.insert(f.end(), sta_mac, sta_mac + 6);
        f.insert(f.end(), {0x88, 0x8e, 1, type, 0, 0});
        EapolFrame e;
        ASSERT_TRUE(parse_eapol_frame(f, e));
        eapol_receive(d, *s, e);
        // One frame can lead through several states in turn, such as aborted, disconnected and
        // connecting, so the machines are stepped until they have settled.
        for (int i = 0; i < 4; i++)
            step_station(d, *s);
    }
    void reply(uint8_t code)
    {
        RadiusForge f;
        // An Accept (2) carries EAP Success (3), and any other code carries EAP Failure (4). The
        // answer is built on the latest request, so an identity must have been sent just before.
        f.eap({code == 2 ? uint8_t(3) : uint8_t(4), 7, 0, 4});
        answer(f.build(code, id(), request_auth, secret, {}));
        for (int i = 0; i < 3; i++)
            step_station(d, *s);
    }
    AuthPaeState state() const { return s->pae->authPaeState; }
};

TEST_F(StationMisbehaviour, LogoffInEveryState)
{
    // CONNECTING: the station is still asked for its identity; the logoff is honoured by the
    // round it would start, which is given up.
    frame(eapol_logoff);
    EXPECT_EQ(state(), AuthPaeState::CONNECTING);
    identity("bob");
    EXPECT_EQ(state(), AuthPaeState::CONNECTING);
    // The flag has to be used up by now, or the next identity would be given up as well.
    EXPECT_EQ(s->pae->eapLogoff, 0);
    // AUTHENTICATING: aborted, disconnected, asked again.
    identity("bob");
    EXPECT_EQ(state(), AuthPaeState::AUTHENTICATING);
    frame(eapol_logoff);
    EXPECT_EQ(state(), AuthPaeState::CONNECTING);
    EXPECT_EQ(s->pae->backend.backendState, BackendState::IDLE);
    // AUTHENTICATED: the port closes.
    identity("bob");
    reply(2);
    EXPECT_EQ(state(), AuthPaeState::AUTHENTICATED);
    EXPECT_EQ(s->portStatus, Authorized);
    frame(eapol_logoff);
    EXPECT_EQ(s->portStatus, Unauthorized);
    EXPECT_EQ(state(), AuthPaeState::CONNECTING);
    // HELD: the station waits out the quiet period whatever it sends.
    identity("bob");
    reply(3);
    EXPECT_EQ(state(), AuthPaeState::HELD);
    EXPECT_EQ(s->timers.quietWhile, 60);
    frame(eapol_logoff);
    frame(eapol_start);
    // The start also arrives as a driver event, so both ways in are tried against the quiet
    // period.
    ev.id = event_eapol_start;
    handle_station_event(d, *s, ev);
    step_station(d, *s);
    EXPECT_EQ(state(), AuthPaeState::HELD);
    // Ends the quiet period by hand instead of running its 60 seconds down.
    s->timers.quietWhile = 0;
    step_station(d, *s);
    EXPECT_EQ(state(), AuthPaeState::CONNECTING);
}

TEST_F(StationMisbehaviour, FailedReauthenticationClosesThePort)
{
    identity("bob");
    reply(2);
    ASSERT_EQ(s->portStatus, Authorized);
    // Starts a new round without waiting for a timer. The port is still open from the first round,
    // so the last check shows that the reject closes it.
    s->reAuthenticate = 1;
    step_station(d, *s);
    EXPECT_EQ(state(), AuthPaeState::CONNECTING);
    identity("bob");
    reply(3);
    EXPECT_EQ(state(), AuthPaeState::HELD);
    EXPECT_EQ(s->portStatus, Unauthorized);
}

TEST_F(StationMisbehaviour, EapolStartFloodAndWrongIdentifiers)
{
    identity("bob");
    ev.id = event_eapol_start;
    auto flood = [&] {
        for (int i = 0; i < 1000; i++) {
            handle_station_event(d, *s, ev);
            step_station(d, *s);
        }
    };
    // Right after the association the hold-off ignores them.
    flood();
    EXPECT_EQ(state(), AuthPaeState::AUTHENTICATING);
    // Ends the hold-off by hand, so that the second flood, otherwise the same as the first, is let
    // through.
    s->eapol_start_holdoff = 0;
    flood();
    EXPECT_EQ(state(), AuthPaeState::CONNECTING);
    EXPECT_EQ(s->AuthKeyMethod, key_method_dynamic_wep);
    // Responses with a stranger's identifier, and EAP lengths that lie, are not relayed.
    drain(server);
    EXPECT_TRUE(respond({2, uint8_t(s->currentId + 9), 0, 8, 1, 'b', 'o', 'b'}).empty());
    // Claims 40 bytes where 8 are sent; the next line claims 4 where 5 are sent. The EAPOL length
    // is right in both, so only the EAP header disagrees.
    EXPECT_TRUE(respond({2, uint8_t(s->currentId), 0, 40, 1, 'b', 'o', 'b'}).empty());
    EXPECT_TRUE(respond({2, uint8_t(s->currentId), 0, 4, 1}).empty());
    EXPECT_TRUE(respond({1, uint8_t(s->currentId), 0, 5, 1}).empty()) << "requests from a station";
    // A proper identity still gets through, so the refused responses have not upset the
    // conversation.
    EXPECT_FALSE(identity("bob").empty());
}

TEST_F(StationMisbehaviour, StationLeavingMidConversation)
{
    identity("bob");
    drain(station_side);
    // The identifier and authenticator are saved while the conversation lives, so that a correctly
    // signed answer to it can be built after the station has gone.
    const uint8_t old_id = id();
    const Bytes old_auth(request_auth, request_auth + 16);
    ev.id = event_disassociation_ind;
    handle_station_event(d, *s, ev);
    EXPECT_FALSE(slot->in_use);
    RadiusForge f;
    challenge_eap(f);
    const Bytes late = f.build(11, old_id, old_auth.data(), secret, {});
    EXPECT_EQ(find_station_by_radius(d, late), -1);
    // The slot's next station is not given the old conversation's answer either.
    ev.id = event_association_ind;
    // The event still carries the same MAC. The index must match because slot and s are used below
    // for the new station.
    ASSERT_EQ(find_or_add_station(d, ev), slot->index);
    handle_station_event(d, *s, ev);
    // Skips the lookup, which already refuses this answer, to show that the receiving code refuses
    // it by itself.
    radius_receive(d, *slot, late);
    step_station(d, *s);
    drain(station_side);
    EXPECT_EQ(s->pae->backend.aReq, 0);
    EXPECT_EQ(s->mppe_keys_received, 0);
}

// Accounting messages are resent until answered, each with retransmissions of its own: the
// Stop after a Start that used up its retransmissions still goes out again.
TEST_F(RadiusClient, AccountingRetransmissionsPerMessage)
{
    d.settings.accounting_enabled = 1;
    int sv[2];
    // Datagrams keep message boundaries, so one receive() is one accounting message; non-blocking
    // mode lets the count below come to an end.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, sv), 0);
    net_radius.acct_fd = sv[1];
    init_acct_session(d, s->acct);
    // Counts the messages since the last call, because counting also empties the socket.
    auto sent = [&] {
        int n = 0;
        while (!receive(sv[0]).empty())
            n++;
        return n;
    };
    // Each call of accounting_retransmit() stands for one second, so no real time passes.
    auto seconds = [&](int n) {
        for (int i = 0; i < n; i++)
            accounting_retransmit(d, *s);
    };
    identity("bob");
    // Saved before accounting() runs, so the lookup below uses the identifier the Access-Request
    // went out with.
    const uint8_t access_id = id();
    accounting(d, *s, acct_start, 0);
    EXPECT_EQ(sent(), 1);
    // The Access-Request in flight is still found by its identifier.
    RadiusForge challenge;
    challenge_eap(challenge);
    EXPECT_EQ(find_station_by_radius(d, challenge.build(11, access_id, request_auth, secret, {})), slot->index);
    seconds(2);
    EXPECT_EQ(sent(), 0) << "the interval (2 s) has not passed";
    seconds(1);
    EXPECT_EQ(sent(), 1);
    // One resend has gone out already. Twenty more seconds allow only the second, after which the
    // message is given up and awaiting_response falls to 0.
    seconds(20);
    EXPECT_EQ(sent(), 1) << "at most accountRsMaxReq (2) resends";
    EXPECT_EQ(s->acct.awaiting_response, 0);
    accounting(d, *s, acct_stop, 1);
    EXPECT_EQ(sent(), 1);
    // Three ticks bring the first resend, as they did for the Start: two for the interval and one
    // that sends.
    seconds(3);
    EXPECT_EQ(sent(), 1) << "the Stop is resent too";
    // An answer ends the resending.
    Bytes stop(s->acct.message, s->acct.message + s->acct.message_length);
    RadiusForge f;
    // Code 5 is an Accounting-Response. It is computed over the Stop's own authenticator at bytes
    // 4 to 19, not over request_auth, which belongs to the Access-Request.
    Bytes response = f.build(5, stop[1], stop.data() + 4, secret, RadiusForge::Lies{false, false, false, 0});
    ASSERT_EQ(find_station_by_radius(d, response), slot->index);
    radius_receive(d, *slot, response);
    EXPECT_EQ(s->acct.awaiting_response, 0);
    seconds(10);
    EXPECT_EQ(sent(), 0);
    close(sv[0]);
    close(sv[1]);
    // Both ends are closed above, so TearDown must not close this descriptor again.
    net_radius.acct_fd = -1;
}

// The encoding is UTF-8 carried on to 32 bits. The values sit on both sides of several changes of
// length: 0x7f takes one byte, 0x80 takes two (c2 80), 0x7ff still two and 0x800 three.
TEST(RadiusMessage, SessionIdEncoding)
{
    struct Case {
        uint32_t id;
        const char *hex;
    } cases[] = {
        {0, "00"}, {0x7f, "7f"}, {0x80, "c280"}, {0x7ff, "dfbf"}, {0x800, "e0a080"}, {0xffff, "efbfbf"},
        {0x10000, "f0908080"}, {1000000000, "fcbba6aca880"}, {0x7fffffff, "fdbfbfbfbfbf"}, {0xffffffff, "ffbfbfbfbfbf"},
    };
    for (const Case &c : cases) {
        // Six bytes are enough: five continuation bytes carry 30 bits and the lead byte the top
        // two, so 0xffffffff begins with fc | 3 = ff.
        uint8_t out[6];
        size_t n = radius::encode_session_id(c.id, out);
        EXPECT_EQ(to_hex(out, n), c.hex) << c.id;
    }
}

TEST(RadiusMessage, PasswordHidingRoundTrips)
{
    // RFC 2865: c1 = p1 xor MD5(S + RA).
    const uint8_t ra[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string pw = "001122aabbcc";
    uint8_t out[128];
    size_t n = radius::hide_password(reinterpret_cast<const uint8_t *>(pw.data()), pw.size(),
                                     reinterpret_cast<const uint8_t *>(secret.data()), secret.size(), ra, out);
    // The 12 characters are padded with zeros to one 16-byte block.
    ASSERT_EQ(n, 16u);
    Md5Context c;
    md5_init(c);
    md5_update(c, secret.data(), secret.size());
    md5_update(c, ra, 16);
    uint8_t b[16];
    md5_final(c, b);
    std::string back;
    for (size_t i = 0; i < 16; i++)
        back += char(out[i] ^ b[i]);
    // The four zero bytes are the padding from 12 up to 16.
    EXPECT_EQ(back, pw + std::string(4, '\0'));
}

}  // namespace
