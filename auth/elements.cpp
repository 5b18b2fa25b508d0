// The daemon's own WPA/RSN elements, the parsers of a station's element, and the PMK cache.
#include "auth/elements.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "auth/bytes.h"
#include "auth/secret.h"

namespace {

// Builds the daemon's WPA and RSN elements from its settings, decodes a station's element into its
// suite fields, and keeps PMK entries in a circular list whose head sits in the daemon. Both
// parsers check the header and version, then hand over to parse_suites, which finds the shared
// fields through a layout table; check_suites compares the outcome with the enabled tables. The
// RSN parser also looks up the listed PMKIDs and leaves a borrowed entry pointer in the station.
// Entries leave the list through unlink_entry, which clears such pointers first. The list
// functions need a head that is linked to itself when empty.
constexpr uint8_t wpa_oui[3] = {0x00, 0x50, 0xf2};
constexpr uint8_t rsn_oui[3] = {0x00, 0x0f, 0xac};
constexpr uint8_t element_id_wpa = 0xdd;
constexpr uint8_t element_id_rsn = 0x30;
constexpr size_t suite_size = 4;
constexpr size_t pmkid_size = 16;
// Fields of the elements, as offsets from the element id. A WPA element carries the vendor
// OUI and type before its version, so its fields lie four bytes further on.
struct ElementLayout {
    size_t group;         // group suite
    size_t pairwise;      // pairwise count, then its suites
    size_t akm;           // AKM count, then its suites (with one pairwise suite)
    size_t capabilities;  // with one AKM suite
};
// In an RSN element the id, length and two-byte version put the group suite at 4, its four bytes
// put the pairwise count at 8, and a count with one suite takes six bytes, giving 14 and then 20.
// Each offset is also the size of an element that ends just before that field.
constexpr ElementLayout rsn_layout = {4, 8, 14, 20};
constexpr ElementLayout wpa_layout = {8, 12, 18, 24};

struct NamedResult {
    int code;
    const char *text;
};
constexpr NamedResult result_texts[] = {
    {element_bad_capabilities, "Invalid RSNE Capabilities"},
    {element_bad_version, "Unsupported RSNE version"},
    {element_bad_akm, "Authentication Key Management Protocol is not valid"},
    {element_bad_pairwise_cipher, "Unicast Cipher is not valid"},
    {element_bad_group_cipher, "Multicast Cipher is not valid"},
    {element_invalid, "Invalid RSNIE"},
    {element_bad_parameter, "Invalid RSNIE Parameter"},
    {element_too_small, "Input Buffer too small"},
};

bool suite_is(const uint8_t *p, const uint8_t oui[3]) { return memcmp(p, oui, 3) == 0; }

// Writes one suite list (count, then suites of the enabled entries) and returns its end.
uint8_t *put_suites(uint8_t *p, const uint8_t oui[3], const CipherSuiteTable &table, int first, int last)
{
    uint8_t *count = p;
    p += 2;
    uint16_t n = 0;
    for (int i = first; i <= last; i++) {
        if (!table.entries[i].enabled)
            continue;
        memcpy(p, oui, 3);
        p[3] = uint8_t(table.entries[i].suite);
        p += suite_size;
        n++;
    }
    // The count is known only after the loop, so the two bytes skipped at the start are filled
    // last. Two enabled entries give a count of 2 and ten bytes in all; none gives a count of 0
    // and two bytes.
    store_le16(count, n);
    return p;
}

// The fields both elements share, from the group suite on. Called with the element's size
// known to reach at least the field read; an element ending exactly before a field keeps the
// 802.11 defaults, one ending inside a field is refused.
int parse_suites(StationContext &s, std::span<const uint8_t> ie, const uint8_t oui[3], const ElementLayout &at,
                 int default_cipher)
{
    const size_t len = ie.size();
    const uint8_t *e = ie.data();
    // The defaults go in before the checks, so each early element_ok below leaves a full set of
    // suites.
    s.group_cipher = s.pairwise_cipher = uint8_t(default_cipher);
    s.AuthKeyMethod = key_method_wpa_8021x;
    if (len == at.group)
        return element_ok;
    if (len < at.group + suite_size || !suite_is(e + at.group, oui))
        return element_invalid;
    if (e[at.group + 3] > suite_wep104)
        return element_bad_group_cipher;
    s.group_cipher = e[at.group + 3];
    // Once a group suite is given, it replaces the default as pairwise cipher too, until the
    // element names a pairwise suite of its own.
    s.pairwise_cipher = s.group_cipher;
    if (len == at.pairwise)
        return element_ok;
    // The fixed offsets hold for one suite per list, so a count of 2 is refused. The length test
    // must stay first: it keeps the count and suite reads inside the element.
    if (len < at.akm || load_le16(e + at.pairwise) != 1 || !suite_is(e + at.pairwise + 2, oui)) {
        // The printed byte is the last one before the AKM field, so it exists only from this
        // length on.
        if (len >= at.akm)
            printf("pDot11RSNIESuite->Type = %x\n", e[at.pairwise + 5]);
        return element_invalid;
    }
    if (e[at.pairwise + 5] > suite_wep104)
        return element_bad_pairwise_cipher;
    s.pairwise_cipher = e[at.pairwise + 5];
    if (len == at.akm)
        return element_ok;
    if (len < at.capabilities || load_le16(e + at.akm) != 1 || !suite_is(e + at.akm + 2, oui))
        return element_invalid;
    const uint8_t k = e[at.akm + 5];
    if (k != akm_8021x && k != akm_psk)
        return element_bad_akm;
    s.AuthKeyMethod = k;
    // The value 2 marks an element that ends right after its AKM suite, 1 one that carries
    // capabilities. The 0 set by the callers stays when the element ends earlier or is refused.
    if (len == at.capabilities) {
        s.rsn_capabilities_seen = 2;
        return element_ok;
    }
    if (len == at.capabilities + 1)
        return element_bad_capabilities;
    s.rsn_capabilities_seen = 1;
    s.preauth_capable = e[at.capabilities] & 1;
    return element_ok;
}

// The range test comes before the table access; a suite outside 0 to 9 counts as disabled.
bool suite_enabled(const CipherSuiteTable &t, int suite) { return suite >= 0 && suite < 10 && t.entries[suite].enabled; }

// Lets the list head stand in for an entry, which spares insertion and removal a special case for
// the ends. This relies on d.pmk_cache laying out its links as PmkCacheEntry does. The rest of an
// entry must not be touched through the head.
PmkCacheEntry *head_of(Dot1xDaemon &d) { return reinterpret_cast<PmkCacheEntry *>(&d.pmk_cache); }
const PmkCacheEntry *head_of(const Dot1xDaemon &d) { return reinterpret_cast<const PmkCacheEntry *>(&d.pmk_cache); }

// Unlinks and frees an entry; a station that found it forgets it.
void unlink_entry(Dot1xDaemon &d, PmkCacheEntry *e)
{
    // Slots are searched whether in use or not, and before the free, so no station in them keeps a
    // pointer to released memory.
    for (StationSlot *slot : d.slots)
        if (slot && slot->station && slot->station->pmk_cache_entry == e)
            slot->station->pmk_cache_entry = nullptr;
    e->prev->next = e->next;
    e->next->prev = e->prev;
    // The entry holds a PMK, so it is wiped before its memory goes back to the heap.
    wipe_secret(e, sizeof *e);
    free(e);
}

}  // namespace

const char *element_result_text(int code)
{
    for (const NamedResult &r : result_texts)
        if (r.code == code)
            return r.text;
    return "Uknown Failure";
}

const char *cipher_name(int suite)
{
    static constexpr const char *names[] = {"none", "WEP40", "TKIP", "AES", "AES", "WEP104"};
    return suite >= 0 && suite <= suite_wep104 ? names[suite] : "invalid algorithm";
}

void build_own_elements(Dot1xDaemon &d)
{
    DaemonSettings &c = d.settings;
    if (!c.own_ie)
        c.own_ie = static_cast<uint8_t *>(calloc(1, own_ie_buffer_size));
    // Zeroed before the allocation is checked, so a failed calloc leaves a length of 0. A later
    // call reuses the buffer and writes the elements anew.
    c.own_ie_len = 0;
    if (!c.own_ie)
        return;
    // Both elements at their largest (six pairwise and three AKM suites each) fit the buffer.
    static_assert(2 * (2 + 4 + 2 + 4 + 2 + 6 * 4 + 2 + 3 * 4 + 2) <= own_ie_buffer_size);
    uint8_t *p = c.own_ie;
    if (c.wpa) {
        uint8_t *start = p;
        // Room for the id and length, which are written once the end of the element is known.
        p += 2;
        memcpy(p, wpa_oui, 3);
        p[3] = 1;
        store_le16(p + 4, 1);
        memcpy(p + 6, wpa_oui, 3);
        p[9] = c.group_cipher;
        p = put_suites(p + 10, wpa_oui, c.wpa_pairwise, 0, 5);
        p = put_suites(p, wpa_oui, c.akm_suites, 1, 3);
        start[0] = element_id_wpa;
        start[1] = uint8_t(p - start - 2);
    }
    if (c.wpa2) {
        uint8_t *start = p;
        p += 2;
        store_le16(p, 1);
        memcpy(p + 2, rsn_oui, 3);
        p[5] = c.group_cipher;
        p = put_suites(p + 6, rsn_oui, c.wpa2_pairwise, 0, 5);
        p = put_suites(p, rsn_oui, c.akm_suites, 1, 3);
        // Capabilities, low byte first. Bit 0 is the one parse_suites reads back as
        // preauth_capable.
        p[0] = c.enablePreAuth ? 1 : 0;
        p[1] = 0;
        p += 2;
        start[0] = element_id_rsn;
        // The length byte leaves out itself and the id. With one pairwise and one AKM suite the
        // element takes 22 bytes, and the byte holds 20.
        start[1] = uint8_t(p - start - 2);
    }
    c.own_ie_len = int(p - c.own_ie);
}

std::span<const uint8_t> own_element(const Dot1xDaemon &d, uint8_t id)
{
    std::span<const uint8_t> rest(d.settings.own_ie, d.settings.own_ie ? size_t(d.settings.own_ie_len) : 0);
    while (rest.size() >= 2) {
        // The two header bytes are counted in, so even an element with length 0 moves the walk
        // forward and the loop ends.
        const size_t n = size_t(rest[1]) + 2;
        if (n > rest.size())
            break;
        if (rest[0] == id)
            return rest.first(n);
        rest = rest.subspan(n);
    }
    return {};
}

int parse_wpa_element(StationContext &s, std::span<const uint8_t> ie)
{
    s.wpa_element_present = 0;
    s.rsn_capabilities_seen = 0;
    const size_t len = ie.size();
    // More than seven bytes are needed because the version occupies bytes 6 and 7. An element of
    // exactly eight passes and takes the defaults, with TKIP for both ciphers.
    if (len <= 7 || ie[0] != element_id_wpa || ie[1] != len - 2 || !suite_is(&ie[2], wpa_oui) || ie[5] != 1)
        return element_invalid;
    if (load_le16(&ie[6]) != 1)
        return element_bad_version;
    int r = parse_suites(s, ie, wpa_oui, wpa_layout, suite_tkip);
    s.wpa_element_present = r == element_ok;
    return r;
}

int parse_rsn_element(Dot1xDaemon &d, StationContext &s, std::span<const uint8_t> ie)
{
    s.wpa_element_present = 0;
    s.rsn_capabilities_seen = 0;
    // An earlier cache hit is forgotten before the first check, so a refused element cannot leave
    // it in place.
    s.pmk_from_cache = 0;
    s.pmk_cache_entry = nullptr;
    const size_t len = ie.size();
    if (len < 4 || ie[0] != element_id_rsn || ie[1] != len - 2)
        return element_invalid;
    if (load_le16(&ie[2]) != 1)
        return element_bad_version;
    int r = parse_suites(s, ie, rsn_oui, rsn_layout, suite_ccmp);
    if (r != element_ok)
        return r;
    // The PMKID list: a count, then as many PMKIDs as lie wholly inside the element.
    constexpr size_t pmkid_count_at = rsn_layout.capabilities + 2;
    if (len > pmkid_count_at) {
        if (len < pmkid_count_at + 2)
            return element_invalid;
        const size_t listed = load_le16(&ie[pmkid_count_at]);
        // The count sits at 22 and the PMKIDs start at 24, so an element of 40 bytes holds (40 -
        // 22 - 2) / 16 = 1. If it lists three, only that one is looked up.
        const size_t present = (len - pmkid_count_at - 2) / pmkid_size;
        const uint32_t now = monotonic_seconds();
        for (size_t i = 0; i < listed && i < present; i++) {
            // The lookup also matches on the station's MAC, so s.mac must be set before parsing.
            // The first hit wins, and the entry stays owned by the cache.
            PmkCacheEntry *e = pmk_cache_find(d, &ie[pmkid_count_at + 2 + i * pmkid_size], s.mac, now);
            if (e) {
                s.pmk_cache_entry = e;
                s.pmk_from_cache = 1;
                break;
            }
        }
    }
    s.wpa_element_present = 1;
    return element_ok;
}

int check_suites(const Dot1xDaemon &d, const StationContext &s, bool wpa2)
{
    const DaemonSettings &c = d.settings;
    if (!c.wpa_family)
        return element_ok;
    // The first mismatch decides the code returned: pairwise, then group, then AKM. Only the
    // pairwise table depends on wpa2.
    if (!suite_enabled(wpa2 ? c.wpa2_pairwise : c.wpa_pairwise, s.pairwise_cipher))
        return element_bad_pairwise_cipher;
    if (!suite_enabled(c.group_ciphers, s.group_cipher))
        return element_bad_group_cipher;
    if (!suite_enabled(c.akm_suites, s.AuthKeyMethod))
        return element_bad_akm;
    return element_ok;
}

// ---- PMK cache ------------------------------------------------------------------------------

uint32_t monotonic_seconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint32_t(ts.tv_sec);
}

PmkCacheEntry *get_pmksa_node()
{
    auto *e = static_cast<PmkCacheEntry *>(calloc(1, sizeof(PmkCacheEntry)));
    if (!e)
        printf("%s: malloc fails\n", "get_pmksa_node");
    return e;
}

// Takes ownership of the entry, which must come from the heap, since unlink_entry frees it, and
// must not be in the list yet. Dropping the MAC's old entries first means that renewing a station
// in a full cache costs no other station its entry: 32 held become 31, below a limit of 32.
void pmk_cache_add(Dot1xDaemon &d, PmkCacheEntry *entry, uint32_t now)
{
    pmk_cache_delete_mac(d, entry->mac);
    const int limit = d.settings.pmk_cache_entries > 0 ? d.settings.pmk_cache_entries : pmk_cache_default_entries;
    PmkCacheEntry *head = head_of(d);
    // New entries join at the tail, so head->next is the oldest. The limit is at least 1, so the
    // loop stops at the latest when the list is empty.
    while (pmk_cache_size(d) >= limit)
        unlink_entry(d, head->next);
    entry->added = now;
    entry->next = head;
    entry->prev = head->prev;
    head->prev->next = entry;
    head->prev = entry;
}

PmkCacheEntry *pmk_cache_find(Dot1xDaemon &d, const uint8_t pmkid[16], const uint8_t mac[6], uint32_t now)
{
    const uint32_t lifetime = d.settings.pmk_cache_lifetime ? d.settings.pmk_cache_lifetime : pmk_cache_default_lifetime;
    PmkCacheEntry *head = head_of(d);
    for (PmkCacheEntry *e = head->next; e != head;) {
        // Saved first, because unlink_entry may free e.
        PmkCacheEntry *next = e->next;
        // The unsigned difference stays right when the 32-bit clock wraps: added at 0xFFFFFFF0 and
        // seen at 0x10, an entry is 32 seconds old. With the default lifetime, one added at 100 is
        // dropped from 43300 on.
        if (now - e->added >= lifetime)
            unlink_entry(d, e);
        else if (memcmp(e->pmkid, pmkid, 16) == 0 && memcmp(e->mac, mac, 6) == 0)
            return e;
        e = next;
    }
    return nullptr;
}

void pmk_cache_delete_mac(Dot1xDaemon &d, const uint8_t mac[6])
{
    PmkCacheEntry *head = head_of(d);
    for (PmkCacheEntry *e = head->next; e != head;) {
        PmkCacheEntry *next = e->next;
        if (memcmp(e->mac, mac, 6) == 0)
            unlink_entry(d, e);
        e = next;
    }
}

int pmk_cache_size(const Dot1xDaemon &d)
{
    int n = 0;
    const PmkCacheEntry *head = head_of(d);
    for (const PmkCacheEntry *e = head->next; e != head; e = e->next)
        n++;
    return n;
}

void pmk_cache_clear(Dot1xDaemon &d)
{
    PmkCacheEntry *head = head_of(d);
    // Starts from the head each time, so no pointer into a freed entry is held, and ends with the
    // head linked to itself.
    while (head->next != head)
        unlink_entry(d, head->next);
}
