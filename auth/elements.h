// WPA and RSN information elements: the daemon's own, the check of a station's, and the PMK
// cache a station's PMKID list is looked up in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "auth/daemon.h"
#include "auth/station.h"

// Results of the element parsers and the suite check. Negated, the non-zero codes a station can
// cause are the 802.11 reason codes its association is refused with.
enum ElementResult : int {
    element_ok = 0,
    element_too_small = -1,
    element_bad_parameter = -2,
    element_invalid = -13,
    element_bad_group_cipher = -18,
    element_bad_pairwise_cipher = -19,
    element_bad_akm = -20,
    element_bad_version = -21,
    element_bad_capabilities = -22,
};
const char *element_result_text(int code);

// Pairwise cipher name of the progress log line.
const char *cipher_name(int suite);

// Parse a station's element (whole, header included) into the station's suite fields. Refused:
// an element whose length byte disagrees with its size, one that ends inside a field, a
// count other than one, unknown suites, a half capabilities field.
int parse_wpa_element(StationContext &s, std::span<const uint8_t> ie);
int parse_rsn_element(Dot1xDaemon &d, StationContext &s, std::span<const uint8_t> ie);
// The station's suites against what the daemon has enabled.
int check_suites(const Dot1xDaemon &d, const StationContext &s, bool wpa2);

// The first own element of this id (0xdd WPA, 0x30 RSN), or an empty view.
std::span<const uint8_t> own_element(const Dot1xDaemon &d, uint8_t id);

// ---- PMK cache ------------------------------------------------------------------------------

struct PmkCacheEntry {
    PmkCacheEntry *next;
    PmkCacheEntry *prev;
    uint8_t pmkid[16];
    uint8_t pmk[32];
    uint8_t key_method;
    uint8_t mac[6];
    uint32_t added;  // monotonic seconds
};

// Defaults of the cache's bounds.
constexpr int pmk_cache_default_entries = 32;
constexpr uint32_t pmk_cache_default_lifetime = 43200;

// A zeroed entry, or null (after "get_pmksa_node: malloc fails").
PmkCacheEntry *get_pmksa_node();
// Replaces every entry of the entry's MAC; the oldest entries go when the cache is full.
void pmk_cache_add(Dot1xDaemon &d, PmkCacheEntry *entry, uint32_t now);
// The live entry with this PMKID for this station, or null. Expired entries are dropped.
PmkCacheEntry *pmk_cache_find(Dot1xDaemon &d, const uint8_t pmkid[16], const uint8_t mac[6], uint32_t now);
void pmk_cache_delete_mac(Dot1xDaemon &d, const uint8_t mac[6]);
int pmk_cache_size(const Dot1xDaemon &d);
void pmk_cache_clear(Dot1xDaemon &d);
// Seconds of the monotonic clock, the cache's time base.
uint32_t monotonic_seconds();
