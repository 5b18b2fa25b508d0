// The daemon-wide context of the authenticator and the fixed sizes everything is built around.
#pragma once

#include <cstddef>
#include <cstdint>

// Every frame, FIFO message and RADIUS message fits one buffer of this size (an Ethernet frame
// with room to spare); buffers never grow.
constexpr size_t frame_buffer_size = 1600;
// The driver keeps at most this many stations per interface; the table has as many slots.
constexpr int max_station_slots = 32;
// Slot index of the accounting pseudo-station, outside the table.
constexpr int accounting_station_index = 4095;
// Interface names as given on the command line, with their terminator.
constexpr size_t ifname_buffer_size = 26;
// Dotted IPv4 texts of the server addresses and of the wired interface.
constexpr size_t address_text_size = 51;
// Own WPA/RSN information elements handed to the driver.
constexpr size_t own_ie_buffer_size = 128;
// Shared secrets live in buffers of this size (63 characters and a terminator).
constexpr size_t secret_buffer_size = 64;

enum DaemonMode : int {
    mode_authenticator = 0,
    mode_client_infra = 1,
    mode_client_adhoc = 2,
    mode_wds = 3,
};

// IEEE 802.11i suite numbers.
enum Suite : int {
    suite_none = 0,
    suite_wep40 = 1,
    suite_tkip = 2,
    suite_ccmp = 4,
    suite_wep104 = 5,
    akm_8021x = 1,
    akm_psk = 2,
};

struct CipherSuiteEntry {
    int index;
    int suite;
    int enabled;
};

// Count (10) and ten entries; entry i carries suite number i.
struct CipherSuiteTable {
    int count;
    CipherSuiteEntry entries[10];
};

struct SharedSecret {
    uint8_t *bytes;  // secret_buffer_size bytes, zero-filled, or null when not configured
    int length;
};

// The group key handshake's daemon-wide record (driven by the key management).
struct GroupKeyState {
    int enabled;
    int stations_to_ack;
    int rekey_request;
    int handshake_needs_gtk;
    int gtk_initialised;
    int new_gtk;
    int gtk_distributed;
    int rekey_on_integrity_failure;
    uint8_t gnonce[32];
    uint8_t gtk[4][32];
    uint8_t gmk[32];
    int gn;  // current GTK index
    int gm;  // the other index
    uint32_t rekey_period_ticks;
    int restart_rekey_timer;
};

struct PmkCacheEntry;
// Sentinel of the circular doubly linked PMK cache.
struct PmkCacheHead {
    PmkCacheEntry *next;
    PmkCacheEntry *prev;
};

struct Dot1xNetwork;
struct StationSlot;
struct ClientState;

// Raw configuration values the derived settings are computed from.
struct ConfiguredValues {
    int encryption;
    int enable1x;
    int enableMacAuth;
    int wepKey;
    int unicastCipher;
    int wpa2UnicastCipher;
    int accountRsEnabled;
    char wepGroupKey[27];
    bool seen_rs2IP, seen_rs2Port, seen_rs2Password;
};

// What the command line, the configuration file and the start-up decide. Nothing changes it once
// the event loop runs.
struct DaemonSettings {
    int mode;
    int enable1x;         // 802.1X active
    int wpa_family;       // encryption >= 2
    int wpa;
    int wpa2;
    int wep_key_kind;     // 0 none, 1 WEP-40, 5 WEP-104
    int usePassphrase;
    int enablePreAuth;

    CipherSuiteTable wpa_pairwise;
    CipherSuiteTable wpa2_pairwise;
    CipherSuiteTable group_ciphers;
    CipherSuiteTable akm_suites;
    uint8_t group_cipher;
    uint8_t descriptor_type;  // EAPOL-Key descriptor type for WPA (254)

    char psk[65];             // passphrase, or 64 hexadecimal digits
    uint8_t pmk[40];          // 32 bytes of key, 8 of spill room kept for the station copies
    char ssid[64];
    uint8_t wep_group_key[13];
    uint8_t *own_ie;          // own_ie_buffer_size bytes
    int own_ie_len;

    int key_option_1;         // key-handshake option flags
    int key_option_2;
    int groupRekeyTime;
    int pmk_cache_entries;    // PMK cache bounds: entries, and seconds an entry lives
    uint32_t pmk_cache_lifetime;
    int group_retry_limit;
    int fourway_retry_limit;

    // One-second divisors of the 100 ms tick.
    int dot1x_timer_divisor;
    int stats_divisor;
    int eapol_start_divisor;

    int session_timeout_enforce;
    int idle_timeout_enforce;
    int accounting_enabled;
    int interim_accounting;

    int rsMaxReq;
    int rsAWhile;
    int rsReAuthTO;
    int accountRsMaxReq;
    int accountRsAWhile;

    ConfiguredValues configured;
};

// One RADIUS server as configured: where it listens, the secret shared with it, and whether
// stations are authenticated by their MAC address while it is the one in use.
struct RadiusServer {
    char ip[address_text_size];
    uint16_t port;
    SharedSecret secret;
    int mac_auth;
};

// The authentication servers (the primary is the one in use; a fail-over exchanges the two) and
// the accounting server.
struct RadiusServers {
    RadiusServer primary;
    RadiusServer secondary;
    uint16_t secondary_configured;
    RadiusServer accounting;
};

struct Dot1xDaemon {
    DaemonSettings settings;
    RadiusServers servers;

    // Station table.
    int max_stations;
    int station_count;
    Dot1xNetwork *network;
    StationSlot *slots[max_station_slots];
    StationSlot *acct_station;  // the accounting pseudo-station

    uint32_t wep_replay_counter[2];  // dynamic-WEP key replay counter, high word first
    uint32_t acct_session_counter;   // next accounting session id
    uint32_t auth_request_count;     // AuthenticationRequest events so far (key management)

    GroupKeyState *group_key;
    uint8_t key_counter[32];  // the 256-bit global key counter

    ClientState *client;
    PmkCacheHead pmk_cache;
};

// The daemon's statics: the NAS-Identifier, the interface names from the command line, the wired
// interface's address text and both MAC addresses.
extern char nas_identifier[51];
extern char wlan_ifname[ifname_buffer_size];
extern char eth_ifname[ifname_buffer_size];
extern char wired_ip_text[address_text_size];
extern uint8_t wired_mac[6];
extern uint8_t wireless_mac[6];

// True when the daemon has work: 802.1X, MAC authentication or the WPA family.
inline bool daemon_active(const Dot1xDaemon &d)
{
    return d.settings.enable1x || d.servers.primary.mac_auth || d.settings.wpa_family;
}
inline bool radius_active(const Dot1xDaemon &d) { return d.settings.enable1x || d.servers.primary.mac_auth; }

// Sets the fixed defaults of a fresh context (suite tables, NAS-Identifier, empty PMK cache).
void init_daemon(Dot1xDaemon &d);

// Wipes every secret the daemon holds (PSK, PMK, RADIUS secrets, group keys, station keys).
// Safe to call from a signal handler: it only stores zeros.
void wipe_daemon_secrets(Dot1xDaemon &d);
