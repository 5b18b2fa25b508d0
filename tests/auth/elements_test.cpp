// The daemon's own WPA/RSN elements from its configuration, the parsers and the suite check of
// a station's element over crafted elements, and the PMK cache.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "auth/config.h"
#include "auth/elements.h"
#include "auth/frames.h"
#include "auth/machines.h"
#include "auth/station.h"
#include "hex.h"
#include "run.h"

namespace {

using testing_support::TempDir;

const uint8_t sta_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const uint8_t other_mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x66};

// The elements built below show what the numbers do: encryption 2 gives a WPA element, 4 an RSN
// element and 6 both, and authentication becomes the AKM suite type. The cipher value works as a
// bit mask, 1 for TKIP (suite type 2) and 2 for CCMP (suite type 4), so 3 offers both pairwise
// with TKIP as the group cipher.
const char *wpa2_tkip_group = "encryption = 4\nauthentication = 2\nwpa2UnicastCipher = 3\n";
const char *wpa2_ccmp = "encryption = 4\nauthentication = 2\nwpa2UnicastCipher = 2\n";
const char *wpa2_tkip_only = "encryption = 4\nauthentication = 2\nwpa2UnicastCipher = 1\n";
const char *wpa2_8021x = "encryption = 4\nauthentication = 1\nwpa2UnicastCipher = 2\n";
const char *wpa_tkip = "encryption = 2\nauthentication = 2\nunicastCipher = 1\n";

// A daemon loaded from a configuration file, with one station context.
struct Loaded {
    Dot1xDaemon d;
    StationContext s{};
    // A configuration passed in must end with a newline, because the SSID and passphrase lines are
    // appended directly to it. The own elements come last since they are built from the loaded
    // settings. A load failure is recorded without stopping: a fatal ASSERT cannot be used in a
    // constructor.
    explicit Loaded(const std::string &conf)
    {
        init_daemon(d);
        TempDir dir;
        dir.write("conf", conf + "ssid = home\npsk = passphrase1\nusePassphrase = 1\n");
        EXPECT_EQ(load_config(d, (dir / "conf").c_str()), 0);
        build_own_elements(d);
        memcpy(s.mac, sta_mac, 6);
    }
    // Entries handed to pmk_cache_add are released here, so the tests do not free them; own_ie is
    // a heap block held by the settings.
    ~Loaded()
    {
        pmk_cache_clear(d);
        free(d.settings.own_ie);
    }
    std::string own() const { return to_hex(d.settings.own_ie, size_t(d.settings.own_ie_len)); }
};


// The length byte counts what follows it. In the first case that is version 2, group suite 4,
// pairwise count 2, two suites 8, AKM count 2, AKM suite 4 and capabilities 2, together 24 or
// 0x18; with one pairwise suite it is 0x14. The WPA form starts with a 4-byte OUI and type and has
// no capabilities, giving 22 or 0x16. Capabilities are little-endian, so enablePreAuth shows as
// 0100.
TEST(OwnElements, FromConfiguration)
{
    struct Case {
        const char *conf;
        std::string element;
    } cases[] = {
        {"encryption = 4\nauthentication = 2\nwpa2UnicastCipher = 3\nenablePreAuth = 1\n",
         "3018 0100 000fac02 0200 000fac02 000fac04 0100 000fac02 0100"},
        {"encryption = 4\nauthentication = 1\nwpa2UnicastCipher = 2\n",
         "3014 0100 000fac04 0100 000fac04 0100 000fac01 0000"},
        {"encryption = 2\nauthentication = 2\nunicastCipher = 1\n",
         "dd16 0050f201 0100 0050f202 0100 0050f202 0100 0050f202"},
        // Both families: the WPA element first, then the RSN element.
        {"encryption = 6\nauthentication = 2\nunicastCipher = 1\nwpa2UnicastCipher = 2\n",
         "dd16 0050f201 0100 0050f202 0100 0050f202 0100 0050f202"
         "3014 0100 000fac02 0100 000fac04 0100 000fac02 0000"},
        {"encryption = 1\n", ""},
    };
    for (const Case &c : cases) {
        Loaded l(c.conf);
        EXPECT_EQ(l.own(), to_hex(from_hex(c.element))) << c.conf;
    }
}

TEST(OwnElements, LookedUpById)
{
    Loaded l("encryption = 6\nauthentication = 2\nunicastCipher = 1\nwpa2UnicastCipher = 2\n");
    std::span<const uint8_t> w = own_element(l.d, 0xdd), r = own_element(l.d, 0x30);
    ASSERT_EQ(w.size(), 24u);
    ASSERT_EQ(r.size(), 22u);
    // Both spans are views into one buffer, the RSN element starting right where the 24 bytes of
    // the WPA element end.
    EXPECT_EQ(r.data(), w.data() + 24);
    Loaded none(wpa2_ccmp);
    EXPECT_TRUE(own_element(none.d, 0xdd).empty());
}

struct ElementCase {
    const char *name;
    const char *conf;
    std::string element;
    // In the table -18, -19 and -20 mark a refused group, pairwise or AKM suite, -21 another
    // version, -22 half a capabilities field and -13 the remaining malformed forms.
    int result;           // of the parser, then of the suite check
    // Compared when result is element_ok, so refused cases leave them out. The ciphers and the AKM
    // are suite types; capabilities is 1 when that field was read, 2 when the element ends just
    // before it and 0 when it ends after the version.
    int pairwise = 0, group = 0, akm = 0, capabilities = 0;
};

// The length byte is computed from the body, so a truncated body arrives with a truthful length
// and fails on its contents. A case that needs a wrong length spells out the whole element.
std::string rsn(const std::string &body)
{
    std::vector<uint8_t> b = from_hex(body);
    return to_hex(std::vector<uint8_t>{0x30, uint8_t(b.size())}) + to_hex(b);
}
std::string wpa(const std::string &body)
{
    std::vector<uint8_t> b = from_hex("0050f201" + body);
    return to_hex(std::vector<uint8_t>{0xdd, uint8_t(b.size())}) + to_hex(b);
}

class StationElement : public ::testing::TestWithParam<ElementCase> {};

TEST_P(StationElement, ParsedAndChecked)
{
    const ElementCase &c = GetParam();
    Loaded l(c.conf);
    const std::vector<uint8_t> ie = from_hex(c.element);
    // Anything but id 0x30 goes to the WPA parser; that is how the element with id 0x31 gets there
    // and is refused.
    const bool wpa2 = !ie.empty() && ie[0] == 0x30;
    const int parsed = wpa2 ? parse_rsn_element(l.d, l.s, ie) : parse_wpa_element(l.s, ie);
    const int r = parsed == element_ok ? check_suites(l.d, l.s, wpa2) : parsed;
    EXPECT_EQ(r, c.result) << element_result_text(r);
    if (c.result == element_ok) {
        EXPECT_EQ(l.s.pairwise_cipher, c.pairwise);
        EXPECT_EQ(l.s.group_cipher, c.group);
        EXPECT_EQ(l.s.AuthKeyMethod, c.akm);
        EXPECT_EQ(l.s.rsn_capabilities_seen, c.capabilities);
        EXPECT_TRUE(l.s.wpa_element_present);
    } else if (parsed != element_ok) {
        // A failed parse must not leave the station marked as having an element. When the suite
        // check is what refuses, the flag is not tested.
        EXPECT_FALSE(l.s.wpa_element_present);
    }
}


// rsn_length_byte_lies announces 0x16 = 22 bytes where 20 follow. rsn_version_only_defaults shows
// that absent suites are taken as CCMP for both ciphers and AKM 1, hence its configuration with
// authentication = 1. rsn_pmkid_count_lies claims nine PMKIDs with 16 bytes present and is still
// accepted, whereas half a count field is refused.
INSTANTIATE_TEST_SUITE_P(
    AuthElements, StationElement,
    ::testing::Values(
        ElementCase{"rsn_ccmp_psk", wpa2_ccmp, rsn("0100 000fac04 0100 000fac04 0100 000fac02 0000"), 0, 4, 4, 2, 1},
        ElementCase{"rsn_tkip_pairwise_tkip_group", wpa2_tkip_group,
                    rsn("0100 000fac02 0100 000fac02 0100 000fac02 0000"), 0, 2, 2, 2, 1},
        ElementCase{"rsn_ends_before_capabilities", wpa2_ccmp, rsn("0100 000fac04 0100 000fac04 0100 000fac02"), 0, 4, 4, 2, 2},
        ElementCase{"rsn_half_capabilities", wpa2_ccmp, rsn("0100 000fac04 0100 000fac04 0100 000fac02 00"), -22},
        ElementCase{"rsn_two_pairwise_suites", wpa2_tkip_group,
                    rsn("0100 000fac02 0200 000fac02 000fac04 0100 000fac02 0000"), -13},
        ElementCase{"rsn_pairwise_above_5", wpa2_ccmp, rsn("0100 000fac04 0100 000fac06 0100 000fac02 0000"), -19},
        ElementCase{"rsn_group_above_5", wpa2_ccmp, rsn("0100 000fac07 0100 000fac04 0100 000fac02 0000"), -18},
        ElementCase{"rsn_akm_3", wpa2_ccmp, rsn("0100 000fac04 0100 000fac04 0100 000fac03 0000"), -20},
        ElementCase{"rsn_version_2", wpa2_ccmp, rsn("0200 000fac04 0100 000fac04 0100 000fac02 0000"), -21},
        ElementCase{"rsn_foreign_oui", wpa2_ccmp, rsn("0100 0050f204 0100 000fac04 0100 000fac02 0000"), -13},
        ElementCase{"rsn_length_byte_lies", wpa2_ccmp, "3016 0100 000fac04 0100 000fac04 0100 000fac02 0000", -13},
        ElementCase{"rsn_ends_inside_group_suite", wpa2_ccmp, rsn("0100 000f"), -13},
        ElementCase{"rsn_ends_inside_pairwise_suite", wpa2_ccmp, rsn("0100 000fac04 0100 000f"), -13},
        ElementCase{"rsn_count_without_suite", wpa2_ccmp, rsn("0100 000fac04 0100"), -13},
        ElementCase{"rsn_version_only_defaults", wpa2_8021x, rsn("0100"), 0, 4, 4, 1, 0},
        ElementCase{"rsn_half_pmkid_count", wpa2_ccmp, rsn("0100 000fac04 0100 000fac04 0100 000fac02 0000 01"), -13},
        ElementCase{"rsn_pmkid_count_lies", wpa2_ccmp,
                    rsn("0100 000fac04 0100 000fac04 0100 000fac02 0000 0900" + std::string(32, 'a')), 0, 4, 4, 2, 1},
        ElementCase{"rsn_ccmp_not_enabled", wpa2_tkip_only, rsn("0100 000fac02 0100 000fac04 0100 000fac02 0000"), -19},
        ElementCase{"rsn_group_not_enabled", wpa2_ccmp, rsn("0100 000fac02 0100 000fac04 0100 000fac02 0000"), -18},
        ElementCase{"rsn_8021x_not_enabled", wpa2_ccmp, rsn("0100 000fac04 0100 000fac04 0100 000fac01 0000"), -20},
        ElementCase{"wpa_tkip_psk", wpa_tkip, wpa("0100 0050f202 0100 0050f202 0100 0050f202"), 0, 2, 2, 2, 2},
        ElementCase{"wpa_with_capabilities", wpa_tkip, wpa("0100 0050f202 0100 0050f202 0100 0050f202 0000"), 0, 2, 2, 2, 1},
        ElementCase{"wpa_half_capabilities", wpa_tkip, wpa("0100 0050f202 0100 0050f202 0100 0050f202 00"), -22},
        ElementCase{"wpa_version_2", wpa_tkip, wpa("0200 0050f202 0100 0050f202 0100 0050f202"), -21},
        ElementCase{"wpa_wrong_id", wpa_tkip, "3116 0050f201 0100 0050f202 0100 0050f202 0100 0050f202", -13},
        ElementCase{"wpa_rsn_oui_suites", wpa_tkip, wpa("0100 000fac02 0100 0050f202 0100 0050f202"), -13},
        ElementCase{"wpa_header_only", wpa_tkip, "dd04 0050f201", -13},
        ElementCase{"wpa_ccmp_not_enabled", wpa_tkip, wpa("0100 0050f202 0100 0050f204 0100 0050f202"), -19}),
    [](const auto &info) { return std::string(info.param.name); });

// A station's PMKID list is looked up in the cache: only PMKIDs wholly inside the element, and
// only entries of the same station.
TEST(StationElement, PmkidListLookedUpInCache)
{
    Loaded l(wpa2_ccmp);
    // parse_rsn_element takes no time argument, so the entry is stamped with the current clock
    // value to be fresh when it is looked up.
    const uint32_t now = monotonic_seconds();
    PmkCacheEntry *e = get_pmksa_node();
    memset(e->pmkid, 0xbb, 16);
    memset(e->pmk, 0x5a, 32);
    memcpy(e->mac, sta_mac, 6);
    pmk_cache_add(l.d, e, now);
    // AKM 1 does not match this configuration, which has authentication = 2, but the suite check
    // is not run here.
    const std::string head = "0100 000fac04 0100 000fac04 0100 000fac01 0000";
    // 32 hex digits make one 16-byte PMKID. The cached one consists of 0xbb bytes, so neither of
    // these strings hits.
    const std::string known(32, 'a'), unknown(32, 'c');
    struct Case {
        std::string element;
        const uint8_t *mac;
        bool hit;
    } cases[] = {
        {rsn(head + "0100" + known), sta_mac, false},
        {rsn(head + "0100" + std::string(32, 'b')), sta_mac, true},
        {rsn(head + "0200" + unknown + std::string(32, 'b')), sta_mac, true},
        {rsn(head + "0300" + std::string(32, 'b')), sta_mac, true},  // 40 bytes, count 3: one PMKID looked at
        {rsn(head + "0100" + std::string(32, 'b')), other_mac, false},
        {rsn(head + "0000" + std::string(32, 'b')), sta_mac, false},
        {rsn(head + "0100" + std::string(30, 'b')), sta_mac, false},  // PMKID cut short
    };
    for (const Case &c : cases) {
        memcpy(l.s.mac, c.mac, 6);
        ASSERT_EQ(parse_rsn_element(l.d, l.s, from_hex(c.element)), element_ok) << c.element;
        // The same context serves each case, so a miss after a hit also proves that the parser
        // clears the result of the previous parse.
        EXPECT_EQ(l.s.pmk_from_cache, c.hit ? 1 : 0) << c.element;
        EXPECT_EQ(l.s.pmk_cache_entry, c.hit ? e : nullptr) << c.element;
    }
}

PmkCacheEntry *entry(uint8_t id, const uint8_t mac[6])
{
    PmkCacheEntry *e = get_pmksa_node();
    memset(e->pmkid, id, 16);
    memcpy(e->mac, mac, 6);
    return e;
}

TEST(PmkCache, OneEntryPerStation)
{
    Loaded l(wpa2_8021x);
    pmk_cache_add(l.d, entry(1, sta_mac), 100);
    pmk_cache_add(l.d, entry(2, other_mac), 100);
    pmk_cache_add(l.d, entry(3, sta_mac), 100);
    // Three additions leave two entries, because the second one for sta_mac replaced the first.
    EXPECT_EQ(pmk_cache_size(l.d), 2);
    uint8_t id1[16], id3[16];
    memset(id1, 1, 16);
    memset(id3, 3, 16);
    EXPECT_EQ(pmk_cache_find(l.d, id1, sta_mac, 100), nullptr);
    EXPECT_NE(pmk_cache_find(l.d, id3, sta_mac, 100), nullptr);
    pmk_cache_delete_mac(l.d, sta_mac);
    EXPECT_EQ(pmk_cache_find(l.d, id3, sta_mac, 100), nullptr);
    EXPECT_EQ(pmk_cache_size(l.d), 1);
}

TEST(PmkCache, BoundedInEntriesAndLifetime)
{
    Loaded l(wpa2_8021x + std::string("pmkCacheSize = 3\npmkCacheLifetime = 60\n"));
    uint8_t mac[6] = {0x02, 0, 0, 0, 0, 0};
    for (uint8_t i = 1; i <= 5; i++) {
        mac[5] = i;
        // The stamps run from 1001 to 1005. With room for three, the fourth and fifth additions
        // push out entries 1 and 2.
        pmk_cache_add(l.d, entry(i, mac), 1000 + i);
    }
    EXPECT_EQ(pmk_cache_size(l.d), 3);
    uint8_t id[16];
    memset(id, 1, 16);
    mac[5] = 1;
    EXPECT_EQ(pmk_cache_find(l.d, id, mac, 1010), nullptr);  // the oldest went first
    memset(id, 5, 16);
    mac[5] = 5;
    // Entry 5 was stamped 1005, so at 1064 it is 59 seconds old and still valid; the limit itself
    // already counts as expired.
    EXPECT_NE(pmk_cache_find(l.d, id, mac, 1064), nullptr);
    EXPECT_EQ(pmk_cache_find(l.d, id, mac, 1065), nullptr);  // 60 seconds old
    // Expired entries are removed and not just skipped: 3 and 4 are gone too, though no lookup
    // asked for them.
    EXPECT_EQ(pmk_cache_size(l.d), 0);
}

// A station holding a cache entry forgets it when the entry goes.
TEST(PmkCache, StationForgetsDroppedEntry)
{
    Loaded l(wpa2_8021x + std::string("pmkCacheSize = 1\n"));
    StationSlot slot{0, 1, &l.s};
    // The context is registered in the slot table so that the cache can reach its pointer when the
    // entry is dropped.
    l.d.slots[0] = &slot;
    PmkCacheEntry *e = entry(1, sta_mac);
    pmk_cache_add(l.d, e, 0);
    l.s.pmk_cache_entry = e;
    pmk_cache_add(l.d, entry(2, other_mac), 0);
    EXPECT_EQ(l.s.pmk_cache_entry, nullptr);
    // slot is destroyed before l, so the table must let go of it before the destructor of Loaded
    // clears the cache.
    l.d.slots[0] = nullptr;
}

}  // namespace
