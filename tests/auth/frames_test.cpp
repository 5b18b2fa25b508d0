// FIFO messages, driver events, EAPOL frames and the station table they drive.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "auth/event_loop.h"
#include "auth/frames.h"
#include "auth/network.h"
#include "auth/station.h"
#include "hex.h"
#include "run.h"

namespace {

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The fifth byte is the kind: messages of kind 2 are parsed, while kind 1 in the table gives
// wrong_kind. Behind it come the event id, a byte left at 0 here and the event's own fields.
const std::vector<uint8_t> fifo_head = from_hex("00 00 00 00 02");
const std::vector<uint8_t> sta = from_hex("00 11 22 33 44 55");

// id, ie_len and frame_len are compared after a successful parse, so the refused cases carry zeros
// there.
struct FifoCase {
    const char *name;
    std::vector<uint8_t> message;
    FifoParse result;
    uint8_t id;
    size_t ie_len, frame_len;
};

class FifoParseTest : public ::testing::TestWithParam<FifoCase> {};

TEST_P(FifoParseTest, Parses)
{
    const auto &c = GetParam();
    DriverEvent ev;
    ASSERT_EQ(parse_fifo_message(c.message, ev), c.result);
    if (c.result != FifoParse::ok)
        return;
    EXPECT_EQ(ev.id, c.id);
    EXPECT_EQ(ev.ie.size(), c.ie_len);
    EXPECT_EQ(ev.frame.size(), c.frame_len);
    // Every view lies inside the message.
    const uint8_t *lo = c.message.data(), *hi = lo + c.message.size();
    // The event holds views and not copies, so the message must outlive it. Comparing addresses
    // catches a view that leaves the message even when its size is as expected; record has no
    // expected size and is checked here alone.
    for (auto view : {ev.ie, ev.frame, ev.record})
        if (!view.empty()) {
            EXPECT_GE(view.data(), lo);
            EXPECT_LE(view.data() + view.size(), hi);
        }
}

std::vector<uint8_t> repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

// Lengths are two bytes, high byte first. In the frame case 29 is event 41 and 00 12 announces the
// 18 bytes present; 00 13 asks for one more and is malformed. association_ie_over_128 carries its
// 0x81 = 129 bytes in full, so it is the limit that refuses it. Surplus bytes are tolerated:
// frame_alt_with_tail announces two of three. An unknown event id, 0x63 = 99, still parses as ok.
INSTANTIATE_TEST_SUITE_P(
    AuthFrames, FifoParseTest,
    ::testing::Values(
        FifoCase{"empty", {}, FifoParse::malformed, 0, 0, 0},
        FifoCase{"header_only", from_hex("00000000"), FifoParse::malformed, 0, 0, 0},
        FifoCase{"kind_without_event", fifo_head, FifoParse::malformed, 0, 0, 0},
        FifoCase{"other_kind", from_hex("00 00 00 00 01 03 00 001122334455 0000"), FifoParse::wrong_kind, 0, 0, 0},
        FifoCase{"association", cat({fifo_head, from_hex("03 00"), sta, from_hex("00 04 dd 02 00 50")}),
                 FifoParse::ok, 3, 4, 0},
        FifoCase{"association_no_ie", cat({fifo_head, from_hex("03 00"), sta, from_hex("00 00")}), FifoParse::ok, 3, 0, 0},
        FifoCase{"association_ie_past_end", cat({fifo_head, from_hex("03 00"), sta, from_hex("00 05 dd 02 00 50")}),
                 FifoParse::malformed, 0, 0, 0},
        FifoCase{"association_ie_over_128", cat({fifo_head, from_hex("22 00"), sta, from_hex("00 81"), repeat(0, 129)}),
                 FifoParse::malformed, 0, 0, 0},
        FifoCase{"association_truncated_mac", cat({fifo_head, from_hex("03 00 00 11 22")}), FifoParse::malformed, 0, 0, 0},
        FifoCase{"eapol_start", cat({fifo_head, from_hex("13 00"), sta}), FifoParse::ok, 19, 0, 0},
        FifoCase{"disassociation", cat({fifo_head, from_hex("08 00"), sta, repeat(1, 16), from_hex("00 01 00 03")}),
                 FifoParse::ok, 8, 0, 0},
        FifoCase{"disassociation_short", cat({fifo_head, from_hex("08 00"), sta, repeat(1, 16), from_hex("00 01 00")}),
                 FifoParse::malformed, 0, 0, 0},
        FifoCase{"frame", cat({fifo_head, from_hex("29 00 00 12"), repeat(0xab, 18)}), FifoParse::ok, 41, 0, 18},
        FifoCase{"frame_alt_with_tail", cat({fifo_head, from_hex("2e 00 00 02 aa bb cc")}), FifoParse::ok, 46, 0, 2},
        FifoCase{"frame_past_end", cat({fifo_head, from_hex("29 00 00 13"), repeat(0xab, 18)}),
                 FifoParse::malformed, 0, 0, 0},
        FifoCase{"frame_length_huge", cat({fifo_head, from_hex("29 00 ff ff"), repeat(0, 64)}), FifoParse::malformed, 0, 0, 0},
        FifoCase{"frame_no_length", cat({fifo_head, from_hex("29 00 00")}), FifoParse::malformed, 0, 0, 0},
        FifoCase{"unknown_id", cat({fifo_head, from_hex("63")}), FifoParse::ok, 99, 0, 0},
        FifoCase{"mic_failure", cat({fifo_head, from_hex("10")}), FifoParse::ok, 16, 0, 0},
        FifoCase{"client_cipher", cat({fifo_head, from_hex("2f 00 04")}), FifoParse::ok, 47, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AuthFrames, EapolFrameBounds)
{
    EapolFrame f;
    // Destination, source, ethertype, version, type and a two-byte length make 18 header bytes,
    // followed by a body of 5. The EAP packet spends those 5 on code, identifier, length and type,
    // which leaves no data.
    auto frame = cat({sta, from_hex("02 00 00 00 00 01 88 8e 01 00 00 05 02 07 00 05 01")});
    ASSERT_TRUE(parse_eapol_frame(frame, f));
    EXPECT_EQ(f.ethertype, ethertype_eapol);
    EXPECT_EQ(f.type, eapol_eap_packet);
    EXPECT_EQ(f.body.size(), 5u);
    EapPacket eap;
    ASSERT_TRUE(parse_eap_packet(f.body, eap));
    EXPECT_EQ(eap.code, eap_response);
    EXPECT_EQ(eap.identifier, 7);
    EXPECT_EQ(eap.type, 1);
    EXPECT_EQ(eap.data.size(), 0u);

    frame.back() = 0x01;
    frame[17] = 6;  // body length one past the frame
    EXPECT_FALSE(parse_eapol_frame(frame, f));
    frame.resize(17);
    EXPECT_FALSE(parse_eapol_frame(frame, f));
    // EAP length past its body; a Response without its type byte.
    EXPECT_FALSE(parse_eap_packet(from_hex("02 01 00 09 01"), eap));
    EXPECT_FALSE(parse_eap_packet(from_hex("02 01 00 04"), eap));
    // Here a length of 4 is complete: code 3, Success, has no type field.
    EXPECT_TRUE(parse_eap_packet(from_hex("03 01 00 04"), eap));
}

TEST(AuthFrames, KeyFrameBounds)
{
    // 18 header bytes and a 95-byte descriptor make 113, and 8 bytes of key data follow. The EAPOL
    // body is thus 95 + 8 = 103, the 0x67 that ends the expected header.
    std::vector<uint8_t> frame(113 + 8, 0);
    uint8_t hdr[18];
    write_eapol_header(hdr, sta.data(), sta.data(), ethertype_eapol, eapol_key, 95 + 8);
    memcpy(frame.data(), hdr, 18);
    EXPECT_EQ(to_hex(hdr + 12, 6), "888e01030067");
    frame[key_frame::descriptor_type] = 2;
    // The field is big-endian: 0x018a is 0x0100 for the MIC, 0x0080 for the ACK, 0x0008 for
    // pairwise and 2 as the descriptor version.
    frame[key_frame::key_info] = 0x01;
    frame[key_frame::key_info + 1] = 0x8a;
    frame[key_frame::replay_counter + 7] = 5;
    frame[key_frame::data_length + 1] = 8;
    KeyFrame k;
    ASSERT_TRUE(parse_key_frame(frame, k));
    EXPECT_EQ(k.descriptor_type, 2);
    EXPECT_EQ(k.key_info, key_info_mic | key_info_ack | key_info_pairwise | 2);
    EXPECT_EQ(k.replay_counter, 5u);
    EXPECT_EQ(k.key_data.size(), 8u);

    frame[key_frame::data_length + 1] = 9;  // key data past the body
    EXPECT_FALSE(parse_key_frame(frame, k));
    // The valid value goes back in before the next field is spoiled, so that each refusal has one
    // cause.
    frame[key_frame::data_length + 1] = 8;
    frame[17] = 94;  // body too short for the descriptor
    EXPECT_FALSE(parse_key_frame(frame, k));
    frame[17] = 103;
    frame[15] = eapol_eap_packet;
    EXPECT_FALSE(parse_key_frame(frame, k));
}

// A daemon context with a network record whose wireless endpoint has its buffer, no sockets.
class StationTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_daemon(d);
        d.settings.mode = mode_authenticator;
        d.settings.wpa_family = 1;
        net = static_cast<Dot1xNetwork *>(calloc(1, sizeof(Dot1xNetwork)));
        // calloc leaves descriptors at 0, which can be an open one, so -1 is stored to mean none.
        net->ioctl_fd = -1;
        memcpy(net->wireless_mac, ap, 6);
        wireless.recv_buffer = buffer;
        wireless.kind = endpoint_link;
        // The endpoint and its buffer are members of the fixture; net merely points at them, so
        // TearDown frees net and not the endpoint.
        net->wireless = &wireless;
        d.network = net;
    }
    void TearDown() override
    {
        // A slot and its context stay allocated when a station is removed, so the whole table is
        // walked and not just the first station_count slots.
        for (StationSlot *&slot : d.slots)
            if (slot) {
                free(slot->station);
                free(slot);
            }
        free(net);
    }
    static std::vector<uint8_t> mac_of(int n) { return {0x02, 0, 0, 0, 0, uint8_t(n)}; }
    // Goes through handle_fifo_message, so parsing, lookup and handling are exercised together.
    // tail carries whatever the event has behind its MAC.
    void event(uint8_t id, const std::vector<uint8_t> &mac, const std::vector<uint8_t> &tail = {})
    {
        auto m = cat({fifo_head, {id, 0}, mac, tail});
        handle_fifo_message(d, m);
    }
    // The tail is a two-byte element length of zero: an association without an element.
    void associate(const std::vector<uint8_t> &mac) { event(event_association_ind, mac, from_hex("00 00")); }
    // Builds a bare 18-byte frame with a body length of 0 and wraps it as event_eapol_frame. The
    // high byte of the frame length can stay 0 because the frame is this short.
    void frame(uint8_t type, const std::vector<uint8_t> &dst, const std::vector<uint8_t> &src, uint16_t ethertype = 0x888e)
    {
        auto f = cat({dst, src, {uint8_t(ethertype >> 8), uint8_t(ethertype), 1, type, 0, 0}});
        auto m = cat({fifo_head, {event_eapol_frame, 0, 0, uint8_t(f.size())}, f});
        handle_fifo_message(d, m);
    }
    int used() const
    {
        int n = 0;
        for (const StationSlot *s : d.slots)
            n += s && s->in_use;
        return n;
    }

    Dot1xDaemon d;
    Dot1xNetwork *net = nullptr;
    lib1x_nal_intfdesc wireless{};
    uint8_t buffer[frame_buffer_size];
    const uint8_t ap[6] = {0x02, 0xaa, 0, 0, 0, 1};
};

TEST_F(StationTable, EventsFindOrAdd)
{
    associate(mac_of(1));
    event(event_reassociation_ind, mac_of(2), from_hex("00 00"));
    event(event_eapol_start, mac_of(3));
    d.settings.enablePreAuth = 1;
    // This event prints to stdout, and the capture spans that one event so that the text can be
    // compared exactly.
    testing::internal::CaptureStdout();
    event(event_eapolstart_preauth, mac_of(4));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "lib1x_search_supp: got DOT11_EVENT_EAPOLSTART_PREAUTH\nglobal->AuthKeyMethod = 0\n");
    EXPECT_EQ(d.station_count, 4);
    // Lookups only: unknown stations are not added.
    event(event_authentication_ind, mac_of(5));
    event(event_deauthentication_ind, mac_of(6));
    // Twenty bytes are the four counters and the four bytes behind them. The parser would refuse a
    // shorter tail, and the lookup would not be tested.
    event(event_disassociation_ind, mac_of(7), std::vector<uint8_t>(20, 0));
    event(event_reauthentication_ind, mac_of(8));
    event(event_mic_failure, mac_of(9));
    EXPECT_EQ(d.station_count, 4);
    // A known station is found again, not added twice.
    associate(mac_of(1));
    EXPECT_EQ(d.station_count, 4);
    EXPECT_EQ(used(), 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(to_hex(d.slots[i]->station->mac, 6), to_hex(mac_of(i + 1))) << i;
}

TEST_F(StationTable, FullTableDropsThe33rd)
{
    for (int i = 0; i < 33; i++)
        associate(mac_of(i));
    EXPECT_EQ(d.station_count, 32);
    EXPECT_EQ(used(), 32);
    // The FIFO path does not report a refusal, so the 33rd station is also asked for directly. The
    // event is built by hand, which means has_mac must be set here.
    DriverEvent ev{};
    ev.id = event_association_ind;
    ev.has_mac = true;
    memcpy(ev.mac, mac_of(32).data(), 6);
    EXPECT_EQ(find_or_add_station(d, ev), -1);
}

TEST_F(StationTable, RemovedSlotIsReused)
{
    for (int i = 1; i <= 3; i++)
        associate(mac_of(i));
    EXPECT_EQ(remove_station(d, mac_of(2).data()), 1);
    EXPECT_EQ(d.station_count, 2);
    EXPECT_EQ(to_hex(d.slots[1]->station->mac, 6), "eeeeeeeeeeee");
    EXPECT_EQ(remove_station(d, mac_of(2).data()), -1);
    // A freed slot carries a marker address. Asking to remove that address must not match the
    // slot, or station_count would drop a second time.
    EXPECT_EQ(remove_station(d, freed_slot_mac), -1);
    // The context is reused after removal, so a pointer to it stays valid while its contents
    // change to another station.
    StationContext *kept = d.slots[1]->station;
    associate(mac_of(9));
    EXPECT_EQ(d.station_count, 3);
    EXPECT_EQ(d.slots[1]->station, kept) << "the slot keeps its context";
    EXPECT_EQ(to_hex(d.slots[1]->station->mac, 6), to_hex(mac_of(9)));
}

TEST_F(StationTable, FrameLookup)
{
    associate(mac_of(1));
    const std::vector<uint8_t> to_ap(ap, ap + 6);
    // Gives the slot index or -1, so the first station answers 0 and the pre-authenticating one
    // added later answers 1.
    auto lookup = [&](uint8_t type, const std::vector<uint8_t> &src, uint16_t ethertype) {
        auto f = cat({to_ap, src, {uint8_t(ethertype >> 8), uint8_t(ethertype), 1, type, 0, 0}});
        return find_station_by_frame(d, f);
    };
    EXPECT_EQ(lookup(eapol_eap_packet, mac_of(1), 0x888e), 0);
    EXPECT_EQ(lookup(eapol_start, mac_of(1), 0x888e), 0);
    EXPECT_EQ(lookup(eapol_key, mac_of(1), 0x888e), 0);
    EXPECT_EQ(lookup(eapol_logoff, mac_of(1), 0x888e), 0) << "a logoff reaches its station";
    // Pre-authentication frames (from the wired side) reach only a pre-authenticating station,
    // and over-the-air frames only one that is not.
    for (uint8_t type : {eapol_eap_packet, eapol_start, eapol_logoff, eapol_key})
        EXPECT_EQ(lookup(type, mac_of(1), 0x88c7), -1) << int(type);
    d.settings.enablePreAuth = 1;
    event(event_eapolstart_preauth, mac_of(3));
    EXPECT_EQ(lookup(eapol_eap_packet, mac_of(3), 0x88c7), 1);
    EXPECT_EQ(lookup(eapol_eap_packet, mac_of(3), 0x888e), -1);
    // These refusals have one cause each: an EAPOL type other than the four above, a foreign
    // ethertype, a source without a station and a frame shorter than its header.
    EXPECT_EQ(lookup(4, mac_of(1), 0x888e), -1);
    EXPECT_EQ(lookup(eapol_eap_packet, mac_of(1), 0x0800), -1);
    EXPECT_EQ(lookup(eapol_eap_packet, mac_of(2), 0x888e), -1);
    EXPECT_EQ(find_station_by_frame(d, from_hex("0011")), -1);
    // Frames through the FIFO land in the wireless endpoint's buffer.
    frame(eapol_start, to_ap, mac_of(1));
    EXPECT_EQ(wireless.spkt.length, 18u);
    EXPECT_EQ(to_hex(wireless.recv_buffer + 6, 6), to_hex(mac_of(1)));
}

// A pre-authentication start is served only with enablePreAuth, and never turns a station that
// is associated over the air into a pre-authenticating one.
TEST_F(StationTable, PreauthenticationStartOnlyWhenEnabledAndNotAssociated)
{
    // The event is filled in by hand and passed to find_or_add_station directly, because the
    // return value tells a refusal (-1) from a slot index. parse_start just swaps the MAC.
    DriverEvent start{};
    start.id = event_eapolstart_preauth;
    start.has_mac = true;
    auto parse_start = [&](const std::vector<uint8_t> &mac) { memcpy(start.mac, mac.data(), 6); };
    parse_start(mac_of(1));
    EXPECT_EQ(find_or_add_station(d, start), -1);
    EXPECT_EQ(used(), 0);
    d.settings.enablePreAuth = 1;
    event(event_eapolstart_preauth, mac_of(1));
    EXPECT_EQ(used(), 1);
    EXPECT_EQ(d.slots[0]->station->preauth, 1);
    EXPECT_EQ(find_or_add_station(d, start), 0) << "found again while it pre-authenticates";
    associate(mac_of(2));
    parse_start(mac_of(2));
    EXPECT_EQ(find_or_add_station(d, start), -1) << "associated over the air";
    EXPECT_EQ(d.slots[1]->station->preauth, 0);
    // Associating ends a pre-authentication: frames come over the air from then on.
    associate(mac_of(1));
    EXPECT_EQ(d.slots[0]->station->preauth, 0);
}

TEST_F(StationTable, RadiusLookup)
{
    associate(mac_of(1));
    associate(mac_of(2));
    // Slot 0 got its answer to identifier 7 long ago; slot 1 now waits for one with it.
    d.slots[0]->station->pae->data.radius_identifier = 7;
    // Identifiers can repeat between stations, so the identifier alone would fit slot 0 as well;
    // answer_expected decides for slot 1.
    d.slots[1]->station->pae->data.radius_identifier = 7;
    d.slots[1]->station->pae->data.answer_expected = 1;
    // The bytes are RADIUS code, identifier and length: 0x0b is an Access-Challenge and 5 an
    // Accounting-Response, which a pending authentication answer must not satisfy.
    EXPECT_EQ(find_station_by_radius(d, from_hex("0b 07 00 14")), 1);
    EXPECT_EQ(find_station_by_radius(d, from_hex("05 07 00 14")), -1) << "no accounting answer is awaited";
    EXPECT_EQ(find_station_by_radius(d, from_hex("0b 08 00 14")), -1);
    EXPECT_EQ(find_station_by_radius(d, from_hex("0b")), -1);
}

TEST_F(StationTable, DisassociationCountersAndTicks)
{
    associate(mac_of(1));
    // A WPA station keeps its slot until the key management has seen the disassociation.
    d.slots[0]->station->AuthKeyMethod = key_method_wpa_8021x;
    // Four big-endian 32-bit counters come first, then two 16-bit values, of which the second,
    // 0x0022, is stored as the disconnect reason.
    event(event_disassociation_ind, mac_of(1),
          from_hex("00000001 00000002 00000003 00000004 0001 0022"));
    const AcctSession &a = d.slots[0]->station->acct;
    EXPECT_EQ(a.tx_packets, 1u);
    EXPECT_EQ(a.rx_packets, 2u);
    EXPECT_EQ(a.tx_bytes, 3u);
    EXPECT_EQ(a.rx_bytes, 4u);
    EXPECT_EQ(d.slots[0]->station->disconnect_reason, 0x22);

    // The one-second work runs on every tenth tick: timers stop at 0, the hold-off counts down
    // from 3 but a larger value stays.
    StationContext &s = *d.slots[0]->station;
    d.settings.enable1x = 1;
    d.settings.dot1x_timer_divisor = d.settings.eapol_start_divisor = d.settings.stats_divisor = 10;
    s.timers.txWhen = 2;
    s.timers.aWhile = 1;
    s.eapol_start_holdoff = 3;
    for (int i = 0; i < 9; i++)
        tick_work(d);
    EXPECT_EQ(s.timers.txWhen, 2);
    // Nine ticks and 21 more make 30, that is three rounds of one-second work: txWhen goes 2, 1,
    // 0, 0, aWhile 1, 0, 0, 0 and the hold-off 3, 2, 1, 0. The third round shows that the timers
    // do not go below zero.
    for (int i = 0; i < 21; i++)
        tick_work(d);
    EXPECT_EQ(s.timers.txWhen, 0);
    EXPECT_EQ(s.timers.aWhile, 0);
    EXPECT_EQ(s.eapol_start_holdoff, 0);
    s.eapol_start_holdoff = 4;
    for (int i = 0; i < 20; i++)
        tick_work(d);
    EXPECT_EQ(s.eapol_start_holdoff, 4);
    // Success clears a hold-off that the countdown leaves alone.
    s.authSuccess = 1;
    for (int i = 0; i < 10; i++)
        tick_work(d);
    EXPECT_EQ(s.eapol_start_holdoff, 0);
    // Nothing moves while the daemon has nothing active.
    d.settings.enable1x = d.settings.wpa_family = 0;
    s.timers.txWhen = 5;
    for (int i = 0; i < 30; i++)
        tick_work(d);
    EXPECT_EQ(s.timers.txWhen, 5);
}

TEST_F(StationTable, GarbageNeverAddsOrCrashes)
{
    // Every prefix of a valid association and frame event, and a few bytes of junk after.
    auto assoc = cat({fifo_head, from_hex("03 00"), mac_of(1), from_hex("00 02 dd 00")});
    // The loop stops one byte short of the full message, so each prefix it feeds is incomplete;
    // the empty one is included.
    for (size_t n = 0; n < assoc.size(); n++)
        handle_fifo_message(d, std::span<const uint8_t>(assoc.data(), n));
    EXPECT_EQ(d.station_count, 0);
    handle_fifo_message(d, assoc);
    EXPECT_EQ(d.station_count, 1);
    std::vector<uint8_t> junk(frame_buffer_size, 0xff);
    // The 0xff bytes make two-byte lengths read as 0xffff, the largest value, while byte 4 keeps
    // the kind valid and byte 5 chooses the event.
    junk[4] = 2;
    for (uint8_t id : {3, 8, 19, 34, 41, 45, 46, 47, 200}) {
        junk[5] = id;
        handle_fifo_message(d, junk);
    }
    // The junk messages share one address, so however many of them reach the table, they add one
    // station at the most.
    EXPECT_EQ(d.station_count, 2) << "only the all-ones MAC of the junk association is added";
}

}  // namespace

namespace {

// The SIGALRM handler only queues the tick; its work runs in the loop's round, ahead of the
// message the same round handles, never inside the handler.
TEST_F(StationTable, TickWorkRunsInTheRoundNotInTheHandler)
{
    int fifo[2];
    ASSERT_EQ(pipe(fifo), 0);
    net->fifo_read = fifo[0];
    net->fifo_write = fifo[1];
    d.settings.enable1x = 1;
    associate(mac_of(1));
    StationContext &s = *d.slots[0]->station;
    d.settings.dot1x_timer_divisor = d.settings.eapol_start_divisor = d.settings.stats_divisor = 10;
    s.timers.txWhen = 5;

    start_tick(d);
    itimerval off{};
    // A zero itimerval disarms the timer but leaves the handler installed. raise returns after the
    // handler has run, so the check below sees the state with the ticks already queued.
    setitimer(ITIMER_REAL, &off, nullptr);  // ticks are raised by hand below
    for (int i = 0; i < 10; i++)
        raise(SIGALRM);
    EXPECT_EQ(s.timers.txWhen, 5) << "nothing ran inside the handler";

    // The same round sees the queued ticks and a message; the ticks' work is done first, the
    // message is handled after it.
    auto m = cat({fifo_head, {event_association_ind, 0}, mac_of(2), from_hex("00 00")});
    ASSERT_EQ(write(fifo[1], m.data(), m.size()), ssize_t(m.size()));
    run_event_round(d);
    EXPECT_EQ(s.timers.txWhen, 4) << "ten ticks: one second";
    EXPECT_EQ(d.station_count, 2);
    // Signal handlers belong to the process, so the default is restored before the fixture and its
    // daemon go away.
    signal(SIGALRM, SIG_DFL);
    close(fifo[0]);
    close(fifo[1]);
}

}  // namespace

namespace {

// The FIFO: re-created over whatever was there, 0644, the read end non-blocking, a write end of
// the daemon's own (so the read end never sees end of file when the writer goes away).
TEST(AuthFifo, CreatedNonBlockingWithOwnWriter)
{
    testing_support::TempDir dir;
    const std::string path = dir / "auth-wl0.fifo";
    dir.write("auth-wl0.fifo", "stale");
    int writer = -1;
    std::thread control([&] {
        // The control daemon's side: open the write end once the FIFO exists.
        for (int i = 0; i < 5000 && writer < 0; i++) {
            struct stat sb {};
            // Checking the type keeps the thread from opening the stale regular file. A
            // non-blocking open for writing fails while a FIFO has no reader, so the loop tries
            // again, up to 5000 times with a millisecond between.
            if (stat(path.c_str(), &sb) == 0 && S_ISFIFO(sb.st_mode))
                writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer < 0)
                usleep(1000);
        }
    });
    auto *net = static_cast<Dot1xNetwork *>(calloc(1, sizeof(Dot1xNetwork)));
    // Under mask 077 a plain creation with 0644 would end up as 0600, so the mode check below
    // proves that the result does not depend on the inherited mask.
    const mode_t old_mask = umask(077);
    const bool made = create_fifo(*net, path.c_str());
    umask(old_mask);
    // The join comes before the fatal checks: returning while the thread is still joinable would
    // terminate the program. It also makes writer readable here without a race.
    control.join();
    ASSERT_TRUE(made);
    ASSERT_GE(writer, 0);
    struct stat sb {};
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_TRUE(S_ISFIFO(sb.st_mode));
    EXPECT_EQ(sb.st_mode & 0777, 0644u);
    EXPECT_TRUE(fcntl(net->fifo_read, F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(fcntl(net->fifo_write, F_GETFL) & O_ACCMODE, O_WRONLY);
    close(writer);
    uint8_t buf[16];
    // Without a writer, read would return 0; with one still open, an empty FIFO gives -1 and
    // EAGAIN, meaning no data yet.
    EXPECT_EQ(read(net->fifo_read, buf, sizeof buf), -1) << "no end of file: our own writer remains";
    EXPECT_EQ(errno, EAGAIN);
    close(net->fifo_read);
    close(net->fifo_write);
    free(net);
}

}  // namespace
