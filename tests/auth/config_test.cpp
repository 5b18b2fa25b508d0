// The configuration reader (read_key) and the loader with its derived settings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "auth/config.h"
#include "auth/crypto/crypto.h"
#include "hex.h"
#include "run.h"

namespace {

using testing_support::TempDir;

// One row of the reader table: `code` is what read_key must return for `key` in a file holding
// `file`. `value` is compared only when `code` is 0, so the rows with -3 leave it empty.
struct ReadKeyCase {
    const char *name;
    std::string file;
    const char *key;
    int code;
    std::string value;
};

class ReadKeyTest : public ::testing::TestWithParam<ReadKeyCase> {};

TEST_P(ReadKeyTest, Reads)
{
    const auto &c = GetParam();
    TempDir dir;
    dir.write("conf", c.file);
    // Filled beforehand so that a call returning 0 without writing the buffer fails the comparison
    // below instead of matching leftover bytes.
    char value[config_value_max + 1] = "unchanged";
    EXPECT_EQ(read_key((dir / "conf").c_str(), c.key, value), c.code);
    if (c.code == 0) {
        EXPECT_EQ(std::string(value), c.value);
    }
}

// The two sides of the length limit: a value of 79 characters is returned, while a line with 80 is
// passed over and the search goes on to the next line.
const std::string long79(79, 'v'), long80(80, 'v');

// The blanks around the equals sign count as one character each, whatever they are: in
// `rsPort=1812` the `t` and the `1` are taken for them, so key `rsPor` yields `812` and `rsPort`
// is not found. A quoted value runs to the last quote on the line, and a lone opening quote gives
// an empty value. binary_junk passes its length of 23 because the text holds a zero byte that
// would otherwise end the string. In value_cut_by_piece, 7 + 152 characters fill the first piece
// of 159; its value is too long, so the second piece supplies `z`.
INSTANTIATE_TEST_SUITE_P(
    AuthConfig, ReadKeyTest,
    ::testing::Values(
        ReadKeyCase{"plain", "ssid = home\n", "ssid", 0, "home"},
        ReadKeyCase{"first_of_two_wins", "ssid = one\nssid = two\n", "ssid", 0, "one"},
        ReadKeyCase{"quoted_with_blank", "ssid = \"my net\"\n", "ssid", 0, "my net"},
        ReadKeyCase{"quoted_to_last_quote", "ssid = \"a\"b\"c\n", "ssid", 0, "a\"b"},
        ReadKeyCase{"open_quote_is_empty", "ssid = \"abc\n", "ssid", 0, ""},
        ReadKeyCase{"no_blanks_not_recognised", "rsPort=1812\n", "rsPort", -3, ""},
        ReadKeyCase{"no_blanks_other_key", "rsPort=1812\n", "rsPor", 0, "812"},
        ReadKeyCase{"prefix_key_no_match", "ssidx = a\n", "ssid", -3, ""},
        ReadKeyCase{"absent", "other = 1\n", "ssid", -3, ""},
        ReadKeyCase{"line_without_equals", "ssid home\nssid = x\n", "ssid", 0, "x"},
        ReadKeyCase{"no_trailing_newline", "psk = secret", "psk", 0, "secret"},
        ReadKeyCase{"key_and_equals_at_end", "ssid =", "ssid", 0, ""},
        ReadKeyCase{"value_79_taken", "ssid = " + long79 + "\n", "ssid", 0, long79},
        ReadKeyCase{"value_80_skipped", "ssid = " + long80 + "\nssid = short\n", "ssid", 0, "short"},
        ReadKeyCase{"value_80_only", "ssid = " + long80 + "\n", "ssid", -3, ""},
        ReadKeyCase{"equals_beyond_80", std::string(85, 'k') + " = v\n", std::string(85, 'k').c_str(), -3, ""},
        ReadKeyCase{"binary_junk", std::string("\x01\xff=\x00\x02\n\x80\x81 = \xfe\nssid = ok\n", 23), "ssid", 0, "ok"},
        ReadKeyCase{"empty_file", "", "ssid", -3, ""},
        // Lines are read in pieces of 159 characters; each piece is looked at as a line.
        ReadKeyCase{"second_piece_of_long_line", std::string(159, 'x') + "ssid = tail\n", "ssid", 0, "tail"},
        ReadKeyCase{"value_cut_by_piece", "ssid = " + std::string(152, 'v') + "ssid = z\n", "ssid", 0, "z"}),
    [](const auto &info) { return std::string(info.param.name); });

// The texts are compared letter by letter, spelling included, so changing one in the reader means
// changing it here. Codes without a text of their own, such as -4 and even 0, share the fallback.
TEST(AuthConfig, MissingFileAndTexts)
{
    char value[config_value_max + 1];
    EXPECT_EQ(read_key("/nonexistent/auth.conf", "ssid", value), -1);
    EXPECT_STREQ(read_key_error_text(-1), "Configuration file not exist");
    EXPECT_STREQ(read_key_error_text(-2), "Undefine parameter in configuration file");
    EXPECT_STREQ(read_key_error_text(-3), "Undefine tag in configuration file");
    EXPECT_STREQ(read_key_error_text(-4), "Uknown Failure");
    EXPECT_STREQ(read_key_error_text(0), "Uknown Failure");

    // The loader reports a file it cannot open with the same -1 as read_key.
    Dot1xDaemon d;
    init_daemon(d);
    EXPECT_EQ(load_config(d, "/nonexistent/auth.conf"), -1);
}

// Loads `text` into a fresh context in `mode`.
Dot1xDaemon load(const std::string &text, int mode = mode_authenticator)
{
    // The directory lives only as long as this call, so the returned context has to hold
    // everything it needs from the file by then.
    TempDir dir;
    dir.write("conf", text);
    Dot1xDaemon d;
    init_daemon(d);
    // Set between init_daemon and load_config: the loader looks at the mode while it derives the
    // ciphers, so a mode set later would come too late.
    d.settings.mode = mode;
    // EXPECT rather than ASSERT, since a fatal assertion returns void and cannot be used in a
    // function that returns a value.
    EXPECT_EQ(load_config(d, (dir / "conf").c_str()), 0);
    return d;
}

TEST(AuthConfig, AbsentKeysKeepDefaults)
{
    // The identifier is a global outside the context, so init_daemon in load() gives no known
    // starting value for it; the test writes one and checks that a file without rsNasId leaves it
    // alone.
    strcpy(nas_identifier, "Vantrel Access Point. 5530");
    Dot1xDaemon d = load("");
    EXPECT_EQ(d.settings.enable1x, 0);
    EXPECT_EQ(d.settings.wpa_family, 0);
    EXPECT_EQ(d.settings.group_cipher, 0);
    // A secret has no buffer until its password key appears in the file, so users of `bytes` must
    // expect null.
    EXPECT_EQ(d.servers.primary.secret.bytes, nullptr);
    EXPECT_STREQ(nas_identifier, "Vantrel Access Point. 5530");
    EXPECT_EQ(d.settings.wpa_pairwise.count, 10);
    // Each entry carries its own number both as suite and as index, which is what lets the tables
    // be addressed directly by suite constant.
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(d.settings.akm_suites.entries[i].suite, i);
        EXPECT_EQ(d.settings.akm_suites.entries[i].index, i);
    }
    EXPECT_EQ(d.settings.group_ciphers.entries[0].enabled, 1) << "group cipher none is the enabled entry";
}

TEST(AuthConfig, StoredValuesAndCuts)
{
    // 79 characters is the longest value the reader hands over, so the shorter lengths expected
    // below come from the loader cutting to each field: 63 for the SSID and the secret, 50 for the
    // address and the NAS identifier.
    const std::string long_text(79, 'x');
    Dot1xDaemon d = load("ssid = " + long_text + "\nrsIP = " + long_text + "\nrsPassword = " + long_text +
                         "\nrsPort = 1812\nrs2Port = 70000\nrsNasId = " + long_text +
                         "\naccountRsPassword = acct\nenablePreAuth = 7\nrsMaxReq = 3\nrsAWhile = 10\n"
                         "rsReAuthTO = 600\naccountRsMaxReq = 4\naccountRsAWhile = 2\ngroupRekeyTime = 86400\n");
    EXPECT_EQ(std::string(d.settings.ssid), std::string(63, 'x'));
    EXPECT_EQ(std::string(d.servers.primary.ip), std::string(50, 'x'));
    ASSERT_NE(d.servers.primary.secret.bytes, nullptr);
    EXPECT_EQ(d.servers.primary.secret.length, 63);
    // The secret is followed by a zero byte, so its buffer takes at least 64 bytes for the 63 that
    // count.
    EXPECT_EQ(d.servers.primary.secret.bytes[63], 0);
    EXPECT_EQ(d.servers.accounting.secret.length, 4);
    EXPECT_EQ(d.servers.primary.port, 1812);
    // Ports are not range-checked but wrap to 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(d.servers.secondary.port, uint16_t(70000));
    EXPECT_EQ(std::string(nas_identifier), std::string(50, 'x'));
    // Any nonzero number is not kept as written here: 7 is stored as 1.
    EXPECT_EQ(d.settings.enablePreAuth, 1);
    EXPECT_EQ(d.settings.rsMaxReq, 3);
    EXPECT_EQ(d.settings.rsAWhile, 10);
    EXPECT_EQ(d.settings.rsReAuthTO, 600);
    EXPECT_EQ(d.settings.accountRsMaxReq, 4);
    EXPECT_EQ(d.settings.accountRsAWhile, 2);
    EXPECT_EQ(d.settings.groupRekeyTime, 86400);
    // Puts the global back, because tests that run later in the same process would otherwise see
    // the 50 x's.
    strcpy(nas_identifier, "Vantrel Access Point. 5530");
}

// Configuration text and mode, then the settings expected from them. Rows are filled by position,
// so a new field must go into every row at the same place, along with the column heading above the
// table.
struct DerivedCase {
    const char *name;
    std::string conf;
    int mode;
    int enable1x, mac_auth, wpa_family, wpa, wpa2, group_cipher, wep_kind, accounting, rs2;
};

class DerivedTest : public ::testing::TestWithParam<DerivedCase> {};

TEST_P(DerivedTest, Settings)
{
    const auto &c = GetParam();
    Dot1xDaemon d = load(c.conf, c.mode);
    EXPECT_EQ(d.settings.enable1x, c.enable1x);
    EXPECT_EQ(d.servers.primary.mac_auth, c.mac_auth);
    EXPECT_EQ(d.settings.wpa_family, c.wpa_family);
    EXPECT_EQ(d.settings.wpa, c.wpa);
    EXPECT_EQ(d.settings.wpa2, c.wpa2);
    EXPECT_EQ(d.settings.group_cipher, c.group_cipher);
    EXPECT_EQ(d.settings.wep_key_kind, c.wep_kind);
    EXPECT_EQ(d.settings.accounting_enabled, c.accounting);
    EXPECT_EQ(d.servers.secondary_configured, c.rs2);
    // Exactly one of the ten entries may be enabled, the one numbered like the group cipher. With
    // no group cipher that is entry 0, not an empty table.
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(d.settings.group_ciphers.entries[i].enabled, i == c.group_cipher) << i;
}

// The second server counts as configured only when address, port and password are all present; the
// row rs2_without_password drops the last and expects 0.
const std::string rs2_all = "rs2IP = 10.0.0.2\nrs2Port = 1812\nrs2Password = s2\n";

INSTANTIATE_TEST_SUITE_P(
    AuthConfig, DerivedTest,
    ::testing::Values(
        //                name                 conf                                            mode 1x mac fam wpa wpa2 gc wep acct rs2
        DerivedCase{"open", "encryption = 0\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        DerivedCase{"open_1x_mac_acct", "encryption = 0\nenable1x = 1\nenableMacAuth = 1\naccountRsEnabled = 1\n",
                    0, 1, 1, 0, 0, 0, 0, 0, 1, 0},
        DerivedCase{"open_mac_only_acct", "enableMacAuth = 2\naccountRsEnabled = 1\n", 0, 0, 1, 0, 0, 0, 0, 0, 1, 0},
        DerivedCase{"acct_needs_radius", "accountRsEnabled = 1\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        DerivedCase{"wep40_1x", "encryption = 1\nwepKey = 1\nenable1x = 1\n", 0, 1, 0, 0, 0, 0, 1, 1, 0, 0},
        DerivedCase{"wep104", "encryption = 1\nwepKey = 2\n", 0, 0, 0, 0, 0, 0, 5, 5, 0, 0},
        DerivedCase{"wep_other_kind", "encryption = 1\nwepKey = 3\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        DerivedCase{"wep_mac_auth_stays_off", "encryption = 1\nenableMacAuth = 1\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        DerivedCase{"wep_akm_disabled", "encryption = 1\nauthentication = 1\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        DerivedCase{"wpa_psk_tkip", "encryption = 2\nauthentication = 2\nunicastCipher = 1\n", 0, 0, 0, 1, 1, 0, 2, 0, 0, 0},
        DerivedCase{"wpa_psk_ccmp", "encryption = 2\nauthentication = 2\nunicastCipher = 2\n", 0, 0, 0, 1, 1, 0, 4, 0, 0, 0},
        DerivedCase{"wpa_both_ciphers", "encryption = 2\nauthentication = 2\nunicastCipher = 3\n", 0, 0, 0, 1, 1, 0, 2, 0, 0, 0},
        DerivedCase{"wpa_radius", "encryption = 2\nauthentication = 1\nunicastCipher = 1\nenable1x = 0\n", 0, 1, 0, 1, 1, 0, 2, 0, 0, 0},
        DerivedCase{"wpa_mac_auth", "encryption = 2\nauthentication = 2\nenableMacAuth = 1\n", 0, 0, 1, 1, 1, 0, 0, 0, 0, 0},
        DerivedCase{"wpa2_ccmp", "encryption = 4\nauthentication = 2\nwpa2UnicastCipher = 2\n", 0, 0, 0, 1, 0, 1, 4, 0, 0, 0},
        DerivedCase{"wpa2_tkip", "encryption = 4\nauthentication = 2\nwpa2UnicastCipher = 1\n", 0, 0, 0, 1, 0, 1, 2, 0, 0, 0},
        DerivedCase{"mixed_forces_tkip", "encryption = 6\nauthentication = 2\nunicastCipher = 2\nwpa2UnicastCipher = 2\n",
                    0, 0, 0, 1, 1, 1, 2, 0, 0, 0},
        DerivedCase{"rs2_complete", "encryption = 0\nenable1x = 1\n" + rs2_all, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1},
        DerivedCase{"rs2_without_password", "enable1x = 1\nrs2IP = 10.0.0.2\nrs2Port = 1812\n", 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AuthConfig, ClientModeRefusesTkipAndAes)
{
    // The loader prints its messages while loading, so the capture has to start before the first
    // load. The expected text depends on the order of the loads; the third, in authenticator mode,
    // must add nothing to it.
    testing::internal::CaptureStdout();
    Dot1xDaemon wpa = load("encryption = 2\nauthentication = 2\nunicastCipher = 3\n", mode_client_infra);
    Dot1xDaemon wpa2 = load("encryption = 4\nauthentication = 2\nwpa2UnicastCipher = 3\n", mode_client_infra);
    Dot1xDaemon ap = load("encryption = 2\nauthentication = 2\nunicastCipher = 3\n", mode_authenticator);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't set WPA TKIP+AES cipher for client mode. Use TKIP.\n"
              "Can't set WPA2 TKIP+AES cipher for client mode. Use TKIP.\n");
    // The refusal changes the pairwise table itself: CCMP is cleared and TKIP stays, while the
    // access point keeps both.
    EXPECT_EQ(wpa.settings.wpa_pairwise.entries[suite_ccmp].enabled, 0);
    EXPECT_EQ(wpa.settings.wpa_pairwise.entries[suite_tkip].enabled, 1);
    EXPECT_EQ(wpa2.settings.wpa2_pairwise.entries[suite_ccmp].enabled, 0);
    EXPECT_EQ(ap.settings.wpa_pairwise.entries[suite_ccmp].enabled, 1);
}

TEST(AuthConfig, WepGroupKeyConversion)
{
    // Two characters make one byte, so the 10 digits of wepKey = 1 fill 5 bytes and the other 8 of
    // the 13 stay zero.
    Dot1xDaemon d = load("encryption = 1\nwepKey = 1\nenable1x = 1\nwepGroupKey = 0123456789\n");
    EXPECT_EQ(to_hex(d.settings.wep_group_key, 5), "0123456789");
    EXPECT_EQ(to_hex(d.settings.wep_group_key + 5, 8), "0000000000000000");
    // A letter keeps its low four bits: a -> 1.
    d = load("encryption = 1\nwepKey = 2\nenable1x = 1\nwepGroupKey = abcdef0123456789abcdef0123\n");
    // All 26 characters are used for wepKey = 2: `ab` becomes 0x12, `ef` 0x56, and the digits
    // stand for themselves.
    EXPECT_EQ(to_hex(d.settings.wep_group_key, 13), "12345601234567891234560123");
    // Without 802.1X the key is not converted.
    d = load("encryption = 1\nwepKey = 1\nwepGroupKey = 0123456789\n");
    EXPECT_EQ(to_hex(d.settings.wep_group_key, 5), "0000000000");
}

TEST(AuthConfig, PmkFromPassphraseOrHex)
{
    // The passphrase goes through PBKDF2 with the SSID as salt, so the same passphrase under
    // another SSID gives another key.
    Dot1xDaemon d = load("ssid = IEEE\nencryption = 2\nauthentication = 2\nusePassphrase = 1\npsk = password\n");
    EXPECT_EQ(to_hex(d.settings.pmk, 32), "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e");

    // All 64 hexadecimal digits count.
    const std::string hex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1F";
    // The last digit is an upper-case F: either case is accepted, and the text in `psk` keeps the
    // case it was written in.
    d = load("encryption = 4\nauthentication = 2\nusePassphrase = 0\npsk = " + hex + "\n");
    EXPECT_EQ(to_hex(d.settings.pmk, 32), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    EXPECT_EQ(std::string(d.settings.psk), hex);

    // Digits that are not hexadecimal read as base-16 parsing reads them.
    d = load("encryption = 4\nauthentication = 2\npsk = 1g" + std::string(62, '0') + "\n");
    // The pair `1g` is parsed up to the first character that is no digit, which leaves 1; the load
    // still succeeds.
    EXPECT_EQ(d.settings.pmk[0], 1);

    // A passphrase of 64 characters or an SSID over 32 leaves the PMK zero.
    d = load("ssid = s\nencryption = 2\nauthentication = 2\nusePassphrase = 1\npsk = " + std::string(64, 'p') + "\n");
    EXPECT_EQ(to_hex(d.settings.pmk, 32), std::string(64, '0'));
    d = load("ssid = " + std::string(33, 's') + "\nencryption = 2\nauthentication = 2\nusePassphrase = 1\npsk = pw\n");
    EXPECT_EQ(to_hex(d.settings.pmk, 32), std::string(64, '0'));

    // 802.1X key management derives nothing.
    d = load("ssid = IEEE\nencryption = 2\nauthentication = 1\nusePassphrase = 1\npsk = password\n");
    EXPECT_EQ(to_hex(d.settings.pmk, 32), std::string(64, '0'));
}

TEST(AuthConfig, SuiteTablesFromCipherBits)
{
    // The WPA and WPA2 tables are filled separately, each from its own key: bit 1 enables TKIP,
    // bit 2 CCMP. The forced TKIP group cipher of mixed mode does not add TKIP to the WPA2
    // pairwise table.
    Dot1xDaemon d = load("encryption = 6\nunicastCipher = 1\nwpa2UnicastCipher = 2\nauthentication = 2\n");
    EXPECT_EQ(d.settings.wpa_pairwise.entries[suite_tkip].enabled, 1);
    EXPECT_EQ(d.settings.wpa_pairwise.entries[suite_ccmp].enabled, 0);
    EXPECT_EQ(d.settings.wpa2_pairwise.entries[suite_tkip].enabled, 0);
    EXPECT_EQ(d.settings.wpa2_pairwise.entries[suite_ccmp].enabled, 1);
    EXPECT_EQ(d.settings.akm_suites.entries[akm_psk].enabled, 1);
    EXPECT_EQ(d.settings.akm_suites.entries[akm_8021x].enabled, 0);
    // Another authentication value is ignored.
    d = load("encryption = 2\nauthentication = 3\n");
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(d.settings.akm_suites.entries[i].enabled, 0);
}

TEST(AuthConfig, SecretsWiped)
{
    Dot1xDaemon d = load("ssid = IEEE\nencryption = 2\nauthentication = 2\nusePassphrase = 1\npsk = password\n"
                         "rsPassword = radius-secret\naccountRsPassword = acct\n" + rs2_all);
    // Taken before the wipe so that the original buffer is examined whatever happens to the
    // pointer. The wipe has to clear the buffers in place and leave them allocated for the reads
    // below.
    uint8_t *rs = d.servers.primary.secret.bytes;
    wipe_daemon_secrets(d);
    // 40 bytes, not just the 32 of the key, have to be zero.
    EXPECT_EQ(to_hex(d.settings.pmk, 40), std::string(80, '0'));
    EXPECT_EQ(std::string(d.settings.psk), "");
    // The whole 64-byte buffer is checked, not only the 13 characters of this password.
    EXPECT_EQ(to_hex(rs, 64), std::string(128, '0'));
    EXPECT_EQ(to_hex(d.servers.secondary.secret.bytes, 64), std::string(128, '0'));
    EXPECT_EQ(d.servers.primary.secret.length, 0);
}

}  // namespace
