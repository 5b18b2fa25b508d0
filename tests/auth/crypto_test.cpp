// Standard vectors for the authenticator's digests, HMACs, 802.11i constructions and ciphers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "auth/crypto/crypto.h"
#include "hex.h"

namespace {

// ---- one template for both digests -------------------------------------------------------

struct DigestVector {
    // Passed on with its size, so the empty message is a real case of zero bytes.
    std::string message;
    size_t repeat;  // the message is fed this many times
    // Lower-case hex, compared directly with the text to_hex returns.
    const char *digest;
};

// Key and data are raw bytes with their own lengths; the MAC is lower-case hex of the full,
// untruncated result.
struct HmacVector {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char *mac;
};

std::vector<uint8_t> fill(uint8_t byte, size_t n) { return std::vector<uint8_t>(n, byte); }
// Consecutive byte values: counting(1, 25) gives 0x01 to 0x19, the key of the fourth HMAC vector
// of both digests.
std::vector<uint8_t> counting(uint8_t from, size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(from + i);
    return v;
}

const std::string larger_key_text = "Test Using Larger Than Block-Size Key - Hash Key First";
// 73 bytes, so the data also spills over a 64-byte block, unlike the 54-byte text above.
const std::string larger_both_text =
    "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data";

// Supplies the typed tests with the digest class, its one-shot HMAC and the expected values.
// Sha1Vectors offers the same member names, and that is all the shared test bodies rely on.
struct Md5Vectors {
    using Digest = Md5;
    // Gives hmac_md5 the signature the typed tests call; out must have room for
    // Digest::digest_size bytes.
    static void hmac(const std::vector<uint8_t> &k, const std::vector<uint8_t> &d, uint8_t *out)
    {
        hmac_md5(k.data(), k.size(), d.data(), d.size(), out);
    }
    // RFC 1321, appendix A.5.
    static std::vector<DigestVector> digests()
    {
        // The last entry is an 80-byte message fed as eight 10-byte updates. The seventh covers
        // bytes 61 to 70 and so straddles the end of the first 64-byte block.
        return {
            {"", 1, "d41d8cd98f00b204e9800998ecf8427e"},
            {"a", 1, "0cc175b9c0f1b6a831c399e269772661"},
            {"abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
            {"message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
            {"abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
            {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 1,
             "d174ab98d277d9f5a5611c2c9f419d9f"},
            {"1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
        };
    }
    // RFC 2202, section 2.
    static std::vector<HmacVector> hmacs()
    {
        // The 4-byte key is shorter than a block and the 80-byte keys are longer, so both ways of
        // preparing an HMAC key are covered.
        return {
            {fill(0x0b, 16), bytes_of("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
            {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
            {fill(0xaa, 16), fill(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
            {counting(1, 25), fill(0xcd, 50), "697eaf0aca3a3aea3a75164746ffaa79"},
            {fill(0x0c, 16), bytes_of("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
            {fill(0xaa, 80), bytes_of(larger_key_text), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
            {fill(0xaa, 80), bytes_of(larger_both_text), "6f630fad67cda0ee1fb1f562db3aa53e"},
        };
    }
};

// The SHA-1 counterpart of Md5Vectors; a member added to one for use in a typed test must be added
// to the other.
struct Sha1Vectors {
    using Digest = Sha1;
    static void hmac(const std::vector<uint8_t> &k, const std::vector<uint8_t> &d, uint8_t *out)
    {
        hmac_sha1(k.data(), k.size(), d.data(), d.size(), out);
    }
    // FIPS 180-1 appendices A-C and RFC 3174, section 7.3.
    static std::vector<DigestVector> digests()
    {
        // The 56-byte message cannot share its block with the padding: 56 bytes, the 0x80 byte and
        // the 8-byte length make 65, so a second block is needed. The million-byte message arrives
        // as a million one-byte updates.
        return {
            {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
            {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
             "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
            {"a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
            {"0123456701234567012345670123456701234567012345670123456701234567", 10,
             "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
            {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        };
    }
    // RFC 2202, section 3.
    static std::vector<HmacVector> hmacs()
    {
        // The same cases as for MD5, except that the repeated-byte keys of 16 bytes are 20 bytes
        // here, the size of a SHA-1 digest.
        return {
            {fill(0x0b, 20), bytes_of("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
            {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
             "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
            {fill(0xaa, 20), fill(0xdd, 50), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
            {counting(1, 25), fill(0xcd, 50), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
            {fill(0x0c, 20), bytes_of("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
            {fill(0xaa, 80), bytes_of(larger_key_text), "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
            {fill(0xaa, 80), bytes_of(larger_both_text), "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        };
    }
};

// Empty fixture that only carries the vector type; every TYPED_TEST on it runs once for MD5 and
// once for SHA-1.
template <class V>
class DigestTest : public ::testing::Test {};
using DigestKinds = ::testing::Types<Md5Vectors, Sha1Vectors>;
TYPED_TEST_SUITE(DigestTest, DigestKinds);

// Hashes the data with a single update and returns hex, as the reference for the piecewise test.
template <class Digest>
std::string digest_of(const std::vector<uint8_t> &data)
{
    typename Digest::Context c;
    Digest::init(c);
    Digest::update(c, data.data(), data.size());
    uint8_t out[Digest::digest_size];
    Digest::final(c, out);
    return to_hex(out, sizeof out);
}

TYPED_TEST(DigestTest, StandardVectors)
{
    using Digest = typename TypeParam::Digest;
    for (const auto &v : TypeParam::digests()) {
        typename Digest::Context c;
        Digest::init(c);
        // The updates share one context, so bytes left over from a partial block must survive from
        // call to call.
        for (size_t i = 0; i < v.repeat; i++)
            Digest::update(c, v.message.data(), v.message.size());
        uint8_t out[Digest::digest_size];
        Digest::final(c, out);
        EXPECT_EQ(to_hex(out, sizeof out), v.digest) << v.message << " x" << v.repeat;
    }
}

// Feeding the same bytes in pieces of every size gives the one-shot digest, across every
// length that crosses the padding boundaries (55, 56, 63, 64 ...).
TYPED_TEST(DigestTest, IncrementalEqualsOneShot)
{
    using Digest = typename TypeParam::Digest;
    std::vector<uint8_t> data(300);
    // The odd multiplier makes the pattern run through all 256 byte values before repeating (7,
    // 138, 13 and so on), so bytes that are dropped, repeated or swapped change the digest.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 131 + 7);
    // 200 bytes is more than three 64-byte blocks, so each padding boundary is met in the first
    // block and again in later ones.
    for (size_t len = 0; len <= 200; len++) {
        std::vector<uint8_t> part(data.begin(), data.begin() + len);
        const std::string whole = digest_of<Digest>(part);
        // 1 and 3 build blocks up slowly, 64 keeps to block boundaries, and 63 and 65 drift by a
        // byte at each call, so the buffer is met at many fill levels.
        for (size_t piece : {1, 3, 63, 64, 65}) {
            typename Digest::Context c;
            Digest::init(c);
            // The last piece is cut to what remains: 200 bytes in pieces of 65 go in as 65, 65, 65
            // and 5. With len 0 there is no update at all, and final must still give the digest of
            // the empty message.
            for (size_t off = 0; off < len; off += piece)
                Digest::update(c, part.data() + off, std::min(piece, len - off));
            uint8_t out[Digest::digest_size];
            Digest::final(c, out);
            // Stops at the first mismatch, since one buffering mistake would otherwise be reported
            // for hundreds of combinations.
            ASSERT_EQ(to_hex(out, sizeof out), whole) << "len " << len << " piece " << piece;
        }
    }
}

TYPED_TEST(DigestTest, HmacVectors)
{
    using Digest = typename TypeParam::Digest;
    for (const auto &v : TypeParam::hmacs()) {
        uint8_t out[Digest::digest_size];
        // Goes through the one-shot function, which is hmac_md5 or hmac_sha1 depending on the
        // type.
        TypeParam::hmac(v.key, v.data, out);
        EXPECT_EQ(to_hex(out, sizeof out), v.mac) << "key length " << v.key.size();
    }
}

// A key longer than a block is replaced by its digest: both give the same MAC.
TYPED_TEST(DigestTest, LongHmacKeyIsHashedFirst)
{
    using Digest = typename TypeParam::Digest;
    // 65 bytes is the shortest key that exceeds the 64-byte block of both digests, so a limit that
    // is off by one shows here.
    std::vector<uint8_t> key = fill(0x5a, 65), data = bytes_of("payload");
    uint8_t hashed[Digest::digest_size];
    typename Digest::Context c;
    Digest::init(c);
    Digest::update(c, key.data(), key.size());
    Digest::final(c, hashed);
    uint8_t a[Digest::digest_size], b[Digest::digest_size];
    TypeParam::hmac(key, data, a);
    // The digest is 16 or 20 bytes, below the block size, so this call uses it as the key without
    // hashing it again.
    TypeParam::hmac(std::vector<uint8_t>(hashed, hashed + sizeof hashed), data, b);
    EXPECT_EQ(to_hex(a, sizeof a), to_hex(b, sizeof b));
}

// ---- PBKDF2 and the 802.11i constructions ----------------------------------------------------

struct Pbkdf2Vector {
    // std::string rather than a C string, because one vector has a zero byte inside both password
    // and salt.
    std::string password, salt;
    uint32_t iterations;
    const char *key;
};

TEST(AuthCrypto, Pbkdf2Rfc6070)
{
    // The expected keys differ in length: 20 bytes is exactly one HMAC-SHA1 block, 25 needs part
    // of a second, and 16 cuts the first short. The explicit lengths 9 and 5 keep the text after
    // the embedded zero bytes.
    const Pbkdf2Vector vectors[] = {
        {"password", "salt", 1, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto &v : vectors) {
        // Two hex digits stand for one byte, so the expected text also sets how much key is
        // requested.
        std::vector<uint8_t> out(std::strlen(v.key) / 2);
        pbkdf2_hmac_sha1(v.password.data(), v.password.size(), reinterpret_cast<const uint8_t *>(v.salt.data()),
                         v.salt.size(), v.iterations, out.data(), out.size());
        EXPECT_EQ(to_hex(out), v.key) << v.password << " " << v.iterations;
    }
}

TEST(AuthCrypto, PassphraseToPskAnnexVectors)
{
    // A null psk means that only acceptance and the extent of the write are checked, not the
    // value.
    const struct {
        std::string passphrase, ssid;
        const char *psk;
    } vectors[] = {
        {"password", "IEEE", "f4283b8e6940bc1d97d04814799eeff98ed1b904ac01079fbff2591de6862e91"},
        {"ThisIsAPassword", "ThisIsASSID", "0dc6e368c20ad8b091d39484626366da2481302443ee8419b473201c1b64a0b6"},
        {std::string(32, 'a'), std::string(32, 'Z'),
         "becb93866bb8c3832cb777c2f559807c8c59afcb6eae734885001300a981cc62"},
        {std::string(63, 'p'), "x", nullptr},  // longest accepted passphrase
    };
    for (const auto &v : vectors) {
        // Eight bytes more than the 32-byte result; the 0xee filling shows whether anything is
        // written beyond it.
        uint8_t pmk[40];
        std::memset(pmk, 0xee, sizeof pmk);
        // The passphrase ends at its zero byte, while the SSID is counted bytes. The 32-byte SSID
        // of the third vector is the longest one accepted.
        ASSERT_TRUE(pbkdf2_sha1(v.passphrase.c_str(), reinterpret_cast<const uint8_t *>(v.ssid.data()),
                                v.ssid.size(), pmk));
        if (v.psk) {
            EXPECT_EQ(to_hex(pmk, 32), v.psk) << v.passphrase;
        }
        EXPECT_EQ(to_hex(pmk + 32, 8), "eeeeeeeeeeeeeeee") << "writes exactly 32 bytes";
    }
}

TEST(AuthCrypto, PassphraseRefusesOverlongInputs)
{
    uint8_t pmk[32];
    // Filled with 0x11 so that the untouched buffer reads as 64 characters '1' in the check below.
    std::memset(pmk, 0x11, sizeof pmk);
    // One character more than the longest accepted passphrase.
    const std::string long_pass(64, 'p');
    const uint8_t ssid[33] = {'s'};
    EXPECT_FALSE(pbkdf2_sha1(long_pass.c_str(), ssid, 4, pmk));
    // 33 bytes is one over the SSID limit; the last call of this test shows that 32 still passes.
    EXPECT_FALSE(pbkdf2_sha1("password", ssid, 33, pmk));
    // Has to come before the accepted call, which overwrites the buffer.
    EXPECT_EQ(to_hex(pmk, 32), std::string(64, '1')) << "PMK left untouched";
    EXPECT_TRUE(pbkdf2_sha1("password", ssid, 32, pmk));
}

// The label is given without a terminator; prf itself puts the zero byte between label and data.
// The output is the full 64 bytes in hex.
struct PrfVector {
    std::vector<uint8_t> key;
    std::string label, data;
    const char *output;
};

// IEEE 802.11i PRF test vectors (PRF-512).
TEST(AuthCrypto, PrfVectors)
{
    const PrfVector vectors[] = {
        {fill(0x0b, 20), "prefix", "Hi There",
         "bcd4c650b30b9684951829e0d75f9d54b862175ed9f00606e17d8da35402ffee"
         "75df78c3d31e0f889f012120c0862beb67753e7439ae242edb8373698356cf5a"},
        {bytes_of("Jefe"), "prefix-2", "what do ya want for nothing?",
         "47c4908e30c947521ad20be9053450ecbea23d3aa604b77326d8b3825ff7475c"
         "06f51fb9c5313d1e9f90d897d134b72e090fc23150bc8414382043418678e700"},
        {fill(0xaa, 80), "prefix-3", larger_key_text,
         "0ab6c33ccf70d0d736f4b04c8a7373255511abc5073713163bd0b8c9eeb7e195"
         "6fa066820a73ddee3f6d3bd407e0682a8b21b58b67358e7a423c3a7b02f154f3"},
    };
    for (const auto &v : vectors) {
        // With 20 bytes per HMAC-SHA1 round, 64 takes four rounds, 20 exactly one, and 21 a single
        // byte of the second. The requested length does not enter the computation, so each shorter
        // output is the start of the longest.
        for (size_t n : {64, 32, 20, 21, 1}) {
            // One guard byte follows the n requested.
            std::vector<uint8_t> out(n + 1, 0xee);
            prf(v.key.data(), v.key.size(), v.label.data(), v.label.size(),
                reinterpret_cast<const uint8_t *>(v.data.data()), v.data.size(), out.data(), n);
            EXPECT_EQ(to_hex(out.data(), n), std::string(v.output, 2 * n)) << v.label << " n=" << n;
            EXPECT_EQ(out[n], 0xee) << "nothing written past n";
        }
    }
}

// The PTK is the same whichever side holds the smaller address and nonce.
TEST(AuthCrypto, PtkOrderIndependent)
{
    // Here the authenticator holds the smaller nonce but the larger address (02... against 00...).
    // The two pairs must therefore be sorted independently: ordering the nonces by the addresses
    // would fail the explicit check below.
    const auto pmk = counting(0x40, 32), anonce = counting(0x10, 32), snonce = counting(0x90, 32);
    const auto aa = from_hex("02 00 00 00 00 01"), spa = from_hex("00 11 22 33 44 55");
    uint8_t a[64], b[64];
    derive_ptk(pmk.data(), aa.data(), spa.data(), anonce.data(), snonce.data(), a);
    // Both the addresses and the nonces trade places, as if each side had passed its own values
    // first.
    derive_ptk(pmk.data(), spa.data(), aa.data(), snonce.data(), anonce.data(), b);
    EXPECT_EQ(to_hex(a, 64), to_hex(b, 64));

    // Explicitly: PRF-512 over min(AA,SPA) max(AA,SPA) min(N) max(N).
    std::vector<uint8_t> data;
    // The sorted order for these values: spa before aa, anonce before snonce, 76 bytes in total.
    for (const auto *part : {&spa, &aa, &anonce, &snonce})
        data.insert(data.end(), part->begin(), part->end());
    uint8_t expect[64];
    // 22 is the length of the label without its terminating zero, which prf adds itself.
    prf(pmk.data(), 32, "Pairwise key expansion", 22, data.data(), data.size(), expect, 64);
    EXPECT_EQ(to_hex(a, 64), to_hex(expect, 64));
}

TEST(AuthCrypto, GtkPmkidAndCounter)
{
    const auto key = counting(1, 32), aa = from_hex("02 00 00 00 00 01"), spa = from_hex("00 11 22 33 44 55");
    const auto gnonce = counting(0x70, 32);

    uint8_t gtk[32], expect[32];
    derive_gtk(key.data(), aa.data(), gnonce.data(), gtk);
    // The data is the address followed by the nonce, 6 + 32 = 38 bytes; with one address and one
    // nonce there is nothing to sort.
    std::vector<uint8_t> data(aa);
    data.insert(data.end(), gnonce.begin(), gnonce.end());
    prf(key.data(), 32, "Group key expansion", 19, data.data(), data.size(), expect, 32);
    EXPECT_EQ(to_hex(gtk, 32), to_hex(expect, 32));

    // The PMKID is the first 16 bytes of a 20-byte HMAC-SHA1, so the full MAC is computed and only
    // its start compared.
    uint8_t pmkid[16], mac[20];
    derive_pmkid(key.data(), aa.data(), spa.data(), pmkid);
    std::vector<uint8_t> name = bytes_of("PMK Name");
    // Unlike in the PTK the addresses are not sorted: aa goes first although it is the larger.
    name.insert(name.end(), aa.begin(), aa.end());
    name.insert(name.end(), spa.begin(), spa.end());
    hmac_sha1(key.data(), 32, name.data(), name.size(), mac);
    EXPECT_EQ(to_hex(pmkid, 16), to_hex(mac, 16));

    uint8_t rest[252], counter[32];
    for (int i = 0; i < 252; i++)
        rest[i] = uint8_t(i);
    // The 32-bit value goes in front of the 252 bytes, most significant byte first: 0x01020304
    // becomes 1, 2, 3, 4, and the block is 256 bytes.
    derive_initial_counter(0x01020304, rest, counter);
    std::vector<uint8_t> block = {1, 2, 3, 4};
    block.insert(block.end(), rest, rest + 252);
    const std::vector<uint8_t> zeros(256, 0);
    // Reuses expect, whose group key value has already been compared above.
    prf(zeros.data(), 256, "Init Counter", 12, block.data(), block.size(), expect, 32);
    EXPECT_EQ(to_hex(counter, 32), to_hex(expect, 32));
}

// ---- EAPOL-Key MIC --------------------------------------------------------------------------

std::vector<uint8_t> sample_key_frame(size_t key_data_len)
{
    // 113 bytes precede the key data, and the MIC occupies bytes 95 to 110 of them.
    std::vector<uint8_t> f(113 + key_data_len);
    // The pattern leaves the MIC field non-zero (byte 95 is 0x9a), so the MIC only comes out right
    // if the old contents of the field are left out of the calculation.
    for (size_t i = 0; i < f.size(); i++)
        f[i] = uint8_t(i * 7 + 1);
    return f;
}

TEST(AuthCrypto, EapolKeyMicBothVersions)
{
    const auto kck = counting(0x21, 16);
    for (int version : {1, 2}) {
        // Built anew for each version, because eapol_key_mic writes the MIC into the frame.
        auto frame = sample_key_frame(22);
        ASSERT_TRUE(eapol_key_mic(version, kck.data(), frame.data(), frame.size()));
        // Computed over bytes 14.. with the MIC field zero.
        auto copy = frame;
        // The copy already contains the finished MIC, which has to be cleared to reproduce the
        // input it was computed over.
        std::memset(copy.data() + 95, 0, 16);
        // Large enough for either digest. Only 16 bytes fit the field, so version 2 uses the start
        // of the 20-byte SHA-1 MAC.
        uint8_t mac[20];
        if (version == 1)
            hmac_md5(kck.data(), 16, copy.data() + 14, copy.size() - 14, mac);
        else
            hmac_sha1(kck.data(), 16, copy.data() + 14, copy.size() - 14, mac);
        EXPECT_EQ(to_hex(frame.data() + 95, 16), to_hex(mac, 16)) << "version " << version;
        EXPECT_TRUE(eapol_key_mic_verify(version, kck.data(), frame.data(), frame.size()));
        // 3 - version turns 1 into 2 and 2 into 1: a MIC made with one digest must not pass as the
        // other.
        EXPECT_FALSE(eapol_key_mic_verify(3 - version, kck.data(), frame.data(), frame.size()));
        // The first covered byte, the first and last bytes of the MIC, and the final byte of the
        // key data (134 in this 135-byte frame).
        for (size_t flip : {size_t(14), size_t(95), size_t(110), frame.size() - 1}) {
            auto bad = frame;
            // A single changed bit is enough, and each round starts again from an intact copy.
            bad[flip] ^= 1;
            EXPECT_FALSE(eapol_key_mic_verify(version, kck.data(), bad.data(), bad.size())) << flip;
        }
        // Bytes before the EAPOL header are not covered.
        auto outside = frame;
        outside[3] ^= 0xff;
        EXPECT_TRUE(eapol_key_mic_verify(version, kck.data(), outside.data(), outside.size()));
    }
}

TEST(AuthCrypto, EapolKeyMicRefusesOtherVersionsAndShortFrames)
{
    const auto kck = counting(0x21, 16);
    // No key data, so the frame is exactly the 113 fixed bytes.
    auto frame = sample_key_frame(0);
    const auto before = frame;
    for (int version : {0, 3, 7})
        EXPECT_FALSE(eapol_key_mic(version, kck.data(), frame.data(), frame.size()));
    // The MIC ends at byte 110, so a frame needs at least 111 bytes to hold it; 110 is one short.
    EXPECT_FALSE(eapol_key_mic(2, kck.data(), frame.data(), 110));
    EXPECT_FALSE(eapol_key_mic_verify(2, kck.data(), frame.data(), 100));
    // Every refused call must leave the frame as it was, including the MIC field.
    EXPECT_EQ(frame, before);
}

// ---- AES, key wrap, RC4 ----------------------------------------------------------------------

TEST(AuthCrypto, AesFips197)
{
    const struct {
        const char *key, *plain, *cipher;
    } vectors[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto &v : vectors) {
        const auto key = from_hex(v.key), plain = from_hex(v.plain);
        AesKey k;
        // The key length is passed in bits: a 16-byte key gives 128.
        ASSERT_TRUE(aes_set_key(k, key.data(), int(key.size() * 8)));
        uint8_t out[16], back[16];
        aes_encrypt_block(k, plain.data(), out);
        EXPECT_EQ(to_hex(out, 16), v.cipher) << v.key;
        // Decrypts the block just produced, so this checks that the same AesKey serves both
        // directions.
        aes_decrypt_block(k, out, back);
        EXPECT_EQ(to_hex(back, 16), v.plain) << v.key;
    }
    AesKey k;
    // 160 bits lies between two AES key sizes; only 128, 192 and 256 exist, so it must be refused
    // rather than rounded.
    const uint8_t key[20] = {};
    EXPECT_FALSE(aes_set_key(k, key, 160));
}

TEST(AuthCrypto, AesKeyWrapRfc3394)
{
    // Upper-case hex is harmless here, because the test compares decoded bytes and not text.
    const char *kek128 = "000102030405060708090A0B0C0D0E0F";
    const char *kek192 = "000102030405060708090A0B0C0D0E0F1011121314151617";
    const char *kek256 = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
    const char *data16 = "00112233445566778899AABBCCDDEEFF";
    const char *data24 = "00112233445566778899AABBCCDDEEFF0001020304050607";
    const char *data32 = "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F";
    const struct {
        const char *kek, *data, *wrapped;
    } vectors[] = {
        {kek128, data16, "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
        {kek192, data16, "96778B25AE6CA435F92B5B97C050AED2468AB8A17AD84E5D"},
        {kek256, data16, "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
        {kek192, data24, "031D33264E15D33268F24EC260743EDCE1C6C7DDEE725A936BA814915C6762D2"},
        {kek256, data24, "A8F9BC1612C68B3FF6E6F4FBE30E71E4769C8B80A32CB8958CD5D17D6B254DA1"},
        {kek256, data32, "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
    };
    for (const auto &v : vectors) {
        const auto kek = from_hex(v.kek), data = from_hex(v.data), wrapped = from_hex(v.wrapped);
        // Wrapping puts an 8-byte integrity value in front, so 16 bytes of data become 24.
        std::vector<uint8_t> out(data.size() + 8), back(data.size());
        ASSERT_TRUE(aes_wrap(kek.data(), kek.size(), data.data(), data.size(), out.data()));
        EXPECT_EQ(out, wrapped) << v.kek << " " << v.data;
        // Unwrapping recovers that value and succeeds only if it is the expected one; the data is
        // then compared as well.
        ASSERT_TRUE(aes_unwrap(kek.data(), kek.size(), out.data(), out.size(), back.data()));
        EXPECT_EQ(back, data);
    }
}

TEST(AuthCrypto, AesUnwrapFailsOnWrongKeyOrIv)
{
    const auto kek = counting(0, 16), data = counting(0x80, 16);
    uint8_t wrapped[24], out[16];
    ASSERT_TRUE(aes_wrap(kek.data(), 16, data.data(), 16, wrapped));
    auto other = kek;
    // One changed bit in the key is enough to spoil the recovered integrity value.
    other[15] ^= 1;
    EXPECT_FALSE(aes_unwrap(other.data(), 16, wrapped, 24, out));
    uint8_t tampered[24];
    // The change is made on a copy, so the failure below comes from the altered byte alone and the
    // original stays intact.
    std::memcpy(tampered, wrapped, 24);
    tampered[0] ^= 0x80;  // the integrity value
    EXPECT_FALSE(aes_unwrap(kek.data(), 16, tampered, 24, out));
    // Lengths outside the construction are refused.
    EXPECT_FALSE(aes_wrap(kek.data(), 16, data.data(), 8, wrapped));
    // 12 bytes is not a multiple of 8, while the 8 bytes tried just before are a single unit where
    // the construction needs two.
    EXPECT_FALSE(aes_wrap(kek.data(), 16, data.data(), 12, wrapped));
    // 16 wrapped bytes would leave only one 8-byte unit of data once the integrity value is
    // removed; 20 is again no multiple of 8.
    EXPECT_FALSE(aes_unwrap(kek.data(), 16, wrapped, 16, out));
    EXPECT_FALSE(aes_unwrap(kek.data(), 16, wrapped, 20, out));
    // The data length is valid here, so the 15-byte key is the sole reason for the refusal.
    EXPECT_FALSE(aes_wrap(kek.data(), 15, data.data(), 16, wrapped));
}

// RFC 6229 keystreams at several offsets; the 256-byte discard is the keystream from offset 256.
TEST(AuthCrypto, Rc4Rfc6229)
{
    const struct {
        const char *key;
        // Number of keystream bytes thrown away before the 16 that are compared.
        size_t offset;
        const char *stream;
    } vectors[] = {
        {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
        {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
        {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
        {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
        {"0102030405", 4096, "ff25b58995996707e51fbdf08b34d875"},
        {"0102030405060708", 0, "97ab8a1bf0afb96132f2f67258da15a8"},
        {"0102030405060708", 256, "d0a990ff2c05fef5b90373c9ff4b870a"},
        {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
        {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
    };
    for (const auto &v : vectors) {
        const auto key = from_hex(v.key);
        // RC4 XORs its keystream into the input, so encrypting zeros shows the keystream itself.
        uint8_t zeros[16] = {}, out[16];
        rc4(key.data(), key.size(), v.offset, zeros, out, 16);
        EXPECT_EQ(to_hex(out, 16), v.stream) << v.key << " @" << v.offset;
        // Same through the incremental interface, in place.
        Rc4State st;
        rc4_init(st, key.data(), key.size());
        // The skip belongs between init and crypt: it advances the state by v.offset bytes,
        // matching the third argument of the one-shot call.
        rc4_skip(st, v.offset);
        uint8_t buf[16] = {};
        // Source and destination are the same buffer, so each byte must be read before it is
        // overwritten.
        rc4_crypt(st, buf, buf, 16);
        EXPECT_EQ(to_hex(buf, 16), v.stream);
    }
}

TEST(AuthCrypto, Counters)
{
    // The high word comes first, as in counter[0]. A low word of 0xffffffff becomes 0 and carries
    // 1 into the high word, and with both words full the counter wraps to zero.
    const struct {
        uint32_t high, low, next_high, next_low;
    } cases64[] = {
        {0, 0, 0, 1},
        {0, 0xffffffff, 1, 0},
        {0x12345678, 0xfffffffe, 0x12345678, 0xffffffff},
        {0xfffffff0, 0, 0xfffffff0, 1},
        {0xffffffff, 0xffffffff, 0, 0},
    };
    for (const auto &c : cases64) {
        uint32_t counter[2] = {c.high, c.low};
        increment64(counter);
        EXPECT_EQ(counter[0], c.next_high);
        EXPECT_EQ(counter[1], c.next_low);
    }
    // 32 bytes with the least significant last: ...00ff becomes ...0100. The other cases carry
    // across a 4-byte boundary, through 31 bytes into the first, and out of the top, where the
    // value wraps to zero.
    const struct {
        const char *before, *after;
    } cases256[] = {
        {"00000000000000000000000000000000000000000000000000000000000000ff",
         "0000000000000000000000000000000000000000000000000000000000000100"},
        {"00000000000000000000000000000000000000000000000000000000ffffffff",
         "0000000000000000000000000000000000000000000000000000000100000000"},
        {"0fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "1000000000000000000000000000000000000000000000000000000000000000"},
        {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "0000000000000000000000000000000000000000000000000000000000000000"},
    };
    for (const auto &c : cases256) {
        auto v = from_hex(c.before);
        // Increments in place, so the decoded vector has to be a modifiable copy.
        increment256(v.data());
        EXPECT_EQ(to_hex(v), c.after);
    }
}

}  // namespace
