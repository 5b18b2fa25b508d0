// Configuration reader and loader.
#include "auth/config.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "auth/crypto/crypto.h"
#include "auth/secret.h"

namespace {

// A line is read in pieces of at most this many characters.
constexpr int line_piece = 159;
// "=" is looked for among the first characters of a line only.
constexpr size_t equals_window = 80;

// One piece of a line: 0 with the value when its key matches, 1 when it does not match or its
// value is too long to be taken.
int match_line(char *line, const char *key, char value[config_value_max + 1])
{
    size_t len = strlen(line);
    if (len && line[len - 1] == '\n')
        line[--len] = '\0';
    // Worked case: in "rsPort = 1812" the "=" is at index 7, so the key is the 6 characters before
    // index 6 and the value starts at index 9. A "=" at index 0 is refused because the key length
    // computed below would wrap around.
    const char *eq = static_cast<const char *>(memchr(line, '=', len < equals_window ? len : equals_window));
    if (!eq || eq == line)
        return 1;
    // The key is the text before "=" without its last character (the blank).
    size_t key_len = size_t(eq - line) - 1;
    // Length and bytes must both agree, so a key that is only a prefix of another does not match
    // it. Since one character before "=" is always dropped, "ssid=x" yields the key "ssi" and is
    // not taken for ssid.
    if (strlen(key) != key_len || memcmp(line, key, key_len) != 0)
        return 1;
    // When "=" is the last character, eq + 2 would lie beyond the terminator. The start is then
    // clamped to the terminator and the value is empty, which still counts as a match.
    const char *start = eq + 2 <= line + len ? eq + 2 : line + len;
    size_t value_len;
    if (*start == '"') {
        start++;
        // The value runs to the last quote of the line, so inner quotes are kept: "a"b" gives a"b.
        // Without a closing quote the value is empty.
        const char *last = strrchr(start, '"');
        value_len = last ? size_t(last - start) : 0;
    } else {
        value_len = strlen(start);
    }
    if (value_len > config_value_max)
        return 1;
    // The check above leaves at most 79 characters, so the terminator lands on index 79 at the
    // latest, the last byte of the buffer.
    memcpy(value, start, value_len);
    value[value_len] = '\0';
    return 0;
}

}  // namespace

// Scans from the top of the file on every call and stops at the first match, so a later duplicate
// of a key has no effect. The value buffer is written only on success; after -1 or -3 it still
// holds what the caller had there.
int read_key(const char *path, const char *key, char value[config_value_max + 1])
{
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    // The file holds the PSK and the RADIUS secrets: its bytes pass only through buffers of ours,
    // wiped before they go.
    char io[4096];
    // The buffer has to be handed over before the first read from the stream.
    setvbuf(f, io, _IOFBF, sizeof io);
    char line[line_piece + 1];
    int result = -3;
    // fgets leaves room for the terminator, so a 200-character line arrives as 159 and then 41
    // characters, and each piece goes through match_line separately.
    while (fgets(line, sizeof line, f)) {
        if (match_line(line, key, value) == 0) {
            result = 0;
            break;
        }
    }
    // The stream uses io until it is closed, so closing comes before the wipe, and both come
    // before io goes out of scope.
    fclose(f);
    wipe_secret(io, sizeof io);
    wipe_secret(line, sizeof line);
    return result;
}

// Meant for the failure codes only: 0 also falls into the default text.
const char *read_key_error_text(int code)
{
    switch (code) {
    case -3: return "Undefine tag in configuration file";
    case -2: return "Undefine parameter in configuration file";
    case -1: return "Configuration file not exist";
    default: return "Uknown Failure";
    }
}

namespace {

void copy_text(char *field, size_t field_size, const char *value)
{
    // Clearing the whole field first supplies the terminator and a zero tail. Longer values are
    // cut to field_size - 1 characters without notice. The zero tail also matters to the PSK
    // conversion, which reads 64 characters however short the text was.
    memset(field, 0, field_size);
    memcpy(field, value, strnlen(value, field_size - 1));
}

// Like the C library's atoi, without its undefined overflow: garbage reads as 0.
int to_int(const char *value)
{
    // strtol saturates on overflow, and where long is wider than int the two tests below clamp
    // further: "4294967296" gives 0x7fffffff, not 0.
    long v = strtol(value, nullptr, 10);
    if (v > 0x7fffffff)
        return 0x7fffffff;
    if (v < -0x7fffffff - 1)
        return -0x7fffffff - 1;
    return int(v);
}

void set_secret(SharedSecret &s, const char *value)
{
    // The buffer is allocated on first use and reused by later calls. If the allocation fails, the
    // secret is left without bytes and its length is not touched.
    if (!s.bytes) {
        s.bytes = static_cast<uint8_t *>(calloc(1, secret_buffer_size));
        if (!s.bytes)
            return;
    }
    // At most secret_buffer_size - 1 characters are kept, and the length stored here says how many
    // bytes count.
    size_t n = strnlen(value, secret_buffer_size - 1);
    memcpy(s.bytes, value, n);
    s.length = int(n);
}

void set_pairwise(CipherSuiteTable &t, int bits)
{
    // The value is a bit mask: 1 enables TKIP, 2 enables CCMP and 3 both. Flags are only switched
    // on here; derive_settings may take CCMP away again.
    if (bits & 1)
        t.entries[suite_tkip].enabled = 1;
    if (bits & 2)
        t.entries[suite_ccmp].enabled = 1;
}

using KeyHandler = void (*)(Dot1xDaemon &, const char *);

struct ConfigKey {
    char name[32];
    KeyHandler apply;  // null: read and ignored
};

// Looked up in this order; the derived settings come after all of them.
constexpr ConfigKey config_keys[] = {
    {"ssid", [](Dot1xDaemon &d, const char *v) { copy_text(d.settings.ssid, sizeof d.settings.ssid, v); }},
    {"encryption", [](Dot1xDaemon &d, const char *v) {
         int e = to_int(v);
         d.settings.configured.encryption = e;
         // Traced through: 2 sets wpa alone, 4 sets wpa2 alone and 6 sets both, while 0 and 1
         // leave all three off.
         d.settings.wpa_family = e >= 2;
         d.settings.wpa = (e & 2) != 0;
         d.settings.wpa2 = (e & 4) != 0;
     }},
    {"enable1x", [](Dot1xDaemon &d, const char *v) { d.settings.configured.enable1x = to_int(v); }},
    {"enableMacAuth", [](Dot1xDaemon &d, const char *v) { d.settings.configured.enableMacAuth = to_int(v); }},
    {"supportNonWpaClient", nullptr},
    {"wepKey", [](Dot1xDaemon &d, const char *v) { d.settings.configured.wepKey = to_int(v); }},
    {"wepGroupKey", [](Dot1xDaemon &d, const char *v) {
         copy_text(d.settings.configured.wepGroupKey, sizeof d.settings.configured.wepGroupKey, v);
     }},
    {"authentication", [](Dot1xDaemon &d, const char *v) {
         int a = to_int(v);
         // The number is used directly as an index into the suite table, so anything but 1 or 2 is
         // ignored.
         if (a == 1 || a == 2)
             d.settings.akm_suites.entries[a].enabled = 1;
     }},
    {"unicastCipher", [](Dot1xDaemon &d, const char *v) {
         // The raw number is kept beside the flags because derive_settings compares it when it
         // picks the group cipher.
         d.settings.configured.unicastCipher = to_int(v);
         set_pairwise(d.settings.wpa_pairwise, d.settings.configured.unicastCipher);
     }},
    {"wpa2UnicastCipher", [](Dot1xDaemon &d, const char *v) {
         d.settings.configured.wpa2UnicastCipher = to_int(v);
         set_pairwise(d.settings.wpa2_pairwise, d.settings.configured.wpa2UnicastCipher);
     }},
    {"enablePreAuth", [](Dot1xDaemon &d, const char *v) { d.settings.enablePreAuth = to_int(v) != 0; }},
    {"usePassphrase", [](Dot1xDaemon &d, const char *v) { d.settings.usePassphrase = to_int(v); }},
    {"groupRekeyTime", [](Dot1xDaemon &d, const char *v) { d.settings.groupRekeyTime = to_int(v); }},
    {"pmkCacheSize", [](Dot1xDaemon &d, const char *v) { d.settings.pmk_cache_entries = to_int(v); }},
    {"pmkCacheLifetime", [](Dot1xDaemon &d, const char *v) { d.settings.pmk_cache_lifetime = uint32_t(to_int(v)); }},
    // 64 characters are kept: a hexadecimal PSK has exactly 64 digits.
    {"psk", [](Dot1xDaemon &d, const char *v) { copy_text(d.settings.psk, sizeof d.settings.psk, v); }},
    {"rsPort", [](Dot1xDaemon &d, const char *v) { d.servers.primary.port = uint16_t(to_int(v)); }},
    {"rsIP", [](Dot1xDaemon &d, const char *v) { copy_text(d.servers.primary.ip, sizeof d.servers.primary.ip, v); }},
    {"rsPassword", [](Dot1xDaemon &d, const char *v) { set_secret(d.servers.primary.secret, v); }},
    {"rs2Port", [](Dot1xDaemon &d, const char *v) {
         d.servers.secondary.port = uint16_t(to_int(v));
         // Records that the key was present, even with an empty value. The secondary server counts
         // as configured only when port, address and password were all seen.
         d.settings.configured.seen_rs2Port = true;
     }},
    {"rs2IP", [](Dot1xDaemon &d, const char *v) {
         copy_text(d.servers.secondary.ip, sizeof d.servers.secondary.ip, v);
         d.settings.configured.seen_rs2IP = true;
     }},
    {"rs2Password", [](Dot1xDaemon &d, const char *v) {
         set_secret(d.servers.secondary.secret, v);
         d.settings.configured.seen_rs2Password = true;
     }},
    {"rs2enableMacAuth", [](Dot1xDaemon &d, const char *v) { d.servers.secondary.mac_auth = to_int(v) == 1; }},
    {"rsMaxReq", [](Dot1xDaemon &d, const char *v) { d.settings.rsMaxReq = to_int(v); }},
    {"rsAWhile", [](Dot1xDaemon &d, const char *v) { d.settings.rsAWhile = to_int(v); }},
    {"rsNasId", [](Dot1xDaemon &, const char *v) { copy_text(nas_identifier, sizeof nas_identifier, v); }},
    {"rsReAuthTO", [](Dot1xDaemon &d, const char *v) { d.settings.rsReAuthTO = to_int(v); }},
    {"accountRsEnabled", [](Dot1xDaemon &d, const char *v) { d.settings.configured.accountRsEnabled = to_int(v); }},
    {"accountRsPort", [](Dot1xDaemon &d, const char *v) { d.servers.accounting.port = uint16_t(to_int(v)); }},
    {"accountRsIP", [](Dot1xDaemon &d, const char *v) { copy_text(d.servers.accounting.ip, sizeof d.servers.accounting.ip, v); }},
    {"accountRsPassword", [](Dot1xDaemon &d, const char *v) { set_secret(d.servers.accounting.secret, v); }},
    {"accountRsMaxReq", [](Dot1xDaemon &d, const char *v) { d.settings.accountRsMaxReq = to_int(v); }},
    {"accountRsAWhile", [](Dot1xDaemon &d, const char *v) { d.settings.accountRsAWhile = to_int(v); }},
    {"accountRsUpdateEnabled", nullptr},
    {"accountRsUpdateTime", nullptr},
};
// A key added to or removed from the table needs this number changed with it.
static_assert(std::size(config_keys) == 35, "the loader reads 35 keys");

// Two hexadecimal characters as base-16 number parsing reads them (stops at the first non-digit).
uint8_t hex_pair(const char *p)
{
    // The second character is read only when the first is not the terminator. "a5" gives 0xa5,
    // "1g" gives 1 and an empty string gives 0.
    char pair[3] = {p[0], p[0] ? p[1] : '\0', '\0'};
    return uint8_t(strtol(pair, nullptr, 16));
}

void derive_settings(Dot1xDaemon &d)
{
    // The choices below test these raw values, so every key handler must have run first.
    const ConfiguredValues &c = d.settings.configured;
    if (c.encryption == 0) {
        d.settings.wep_key_kind = 0;
        d.settings.group_cipher = suite_none;
        d.settings.enable1x = c.enable1x != 0;
        d.servers.primary.mac_auth = c.enableMacAuth != 0;
    } else if (c.encryption == 1) {
        d.settings.enable1x = c.enable1x != 0;
        // Stays 0 when wepKey is neither 1 nor 2, so no key bytes are converted. Otherwise 10
        // characters fill 5 key bytes and 26 fill 13.
        size_t key_chars = 0;
        if (c.wepKey == 1) {
            d.settings.wep_key_kind = 1;
            d.settings.group_cipher = suite_wep40;
            key_chars = 10;
        } else if (c.wepKey == 2) {
            d.settings.wep_key_kind = 5;
            d.settings.group_cipher = suite_wep104;
            key_chars = 26;
        } else {
            d.settings.wep_key_kind = 0;
            d.settings.group_cipher = suite_none;
        }
        // Each pair of characters c1 c2 becomes ((c1 & 0x0F) << 4) | (c2 & 0x0F).
        if (d.settings.enable1x)
            for (size_t i = 0; i < key_chars / 2; i++)
                d.settings.wep_group_key[i] = uint8_t((c.wepGroupKey[2 * i] & 0x0f) << 4 | (c.wepGroupKey[2 * i + 1] & 0x0f));
    }
    // The authentication key may have enabled a suite although the encryption value is outside the
    // WPA range, so both flags are taken back here.
    if (c.encryption == 0 || c.encryption == 1) {
        d.settings.akm_suites.entries[akm_8021x].enabled = 0;
        d.settings.akm_suites.entries[akm_psk].enabled = 0;
    }
    if (c.encryption >= 2) {
        if (d.settings.mode == mode_client_infra) {
            // Client mode keeps a single pairwise cipher. CCMP is dropped before the group cipher
            // is chosen below, which reads the WPA2 pairwise table.
            if (c.encryption == 2 && c.unicastCipher == 3) {
                printf("Can't set WPA TKIP+AES cipher for client mode. Use TKIP.\n");
                d.settings.wpa_pairwise.entries[suite_ccmp].enabled = 0;
            } else if (c.encryption == 4 && c.wpa2UnicastCipher == 3) {
                printf("Can't set WPA2 TKIP+AES cipher for client mode. Use TKIP.\n");
                d.settings.wpa2_pairwise.entries[suite_ccmp].enabled = 0;
            }
        }
        // 802.1X wins when both suites are enabled, and then no PMK is computed here.
        if (d.settings.akm_suites.entries[akm_8021x].enabled) {
            d.settings.enable1x = 1;
        } else if (d.settings.akm_suites.entries[akm_psk].enabled) {
            d.settings.enable1x = 0;
            // The SSID is the salt, so the same passphrase gives another PMK under another SSID.
            // Otherwise the text is read as hexadecimal, two characters for each of the 32 bytes.
            if (d.settings.usePassphrase) {
                pbkdf2_sha1(d.settings.psk, reinterpret_cast<const uint8_t *>(d.settings.ssid), strlen(d.settings.ssid), d.settings.pmk);
            } else {
                for (int i = 0; i < 32; i++)
                    d.settings.pmk[i] = hex_pair(d.settings.psk + 2 * i);
            }
        }
        if (c.unicastCipher == 1 || c.unicastCipher == 3)
            d.settings.group_cipher = suite_tkip;
        else if (c.unicastCipher == 2)
            d.settings.group_cipher = suite_ccmp;
        // These cases override the choice made from unicastCipher. With encryption 4, a
        // wpa2UnicastCipher of 3 leaves TKIP enabled and gives a TKIP group cipher, while 2 gives
        // CCMP. With 6 it is TKIP, which clients of both kinds can receive.
        if (c.encryption == 4)
            d.settings.group_cipher = d.settings.wpa2_pairwise.entries[suite_tkip].enabled ? suite_tkip : suite_ccmp;
        else if (c.encryption == 6)
            d.settings.group_cipher = suite_tkip;
        d.servers.primary.mac_auth = c.enableMacAuth != 0;
    }
    // Bounds the index: a group cipher numbered 10 or higher marks no table entry.
    if (d.settings.group_cipher < 10)
        d.settings.group_ciphers.entries[d.settings.group_cipher].enabled = 1;
    // Evaluated last, so radius_active gets a context whose enable1x and mac_auth are already
    // settled.
    d.settings.accounting_enabled = radius_active(d) && c.accountRsEnabled != 0;
    d.servers.secondary_configured = c.seen_rs2IP && c.seen_rs2Port && c.seen_rs2Password;
}

}  // namespace

int load_config(Dot1xDaemon &d, const char *path)
{
    char value[config_value_max + 1];
    for (const ConfigKey &key : config_keys) {
        // The file is opened and scanned anew for each key. A missing key returns -3 and leaves
        // the context's earlier value in place.
        int r = read_key(path, key.name, value);
        // Settings applied by earlier keys stay in the context, and the derived settings are not
        // computed.
        if (r == -1)
            return -1;
        if (r == 0 && key.apply)
            key.apply(d, value);
    }
    // The one buffer is shared by all keys, among them the PSK and the RADIUS passwords.
    wipe_secret(value, sizeof value);
    derive_settings(d);
    return 0;
}
