// Differential tests: the authenticator's own primitives against OpenSSL's libcrypto, used here
// only as an independent oracle (the daemon never links it), on random inputs of every length.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>
#include <vector>

#include "auth/crypto/crypto.h"
#include "hex.h"

namespace {

// Runs the project's digests, HMACs, PBKDF2, PRF, AES, key wrap and RC4 beside libcrypto on the
// same pseudo-random input and compares the results, mostly as hex so that a mismatch is readable.
// Each test seeds its own generator with a fixed number, so a failure repeats exactly and no test
// depends on another having run. Keys, data and many of the lengths are drawn through
// random_bytes, and the block cipher, key wrap and RC4 tests get their expected bytes from
// evp_crypt. The digest and HMAC tests are written once and instantiated per oracle type.
constexpr size_t max_len = 4096;

std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = uint8_t(rng());
    return v;
}

// Pairs one of our digest classes with the libcrypto digest it must match; the typed tests reach
// both through TypeParam.
struct Md5Oracle {
    using Digest = Md5;
    static const EVP_MD *md() { return EVP_md5(); }
};
struct Sha1Oracle {
    using Digest = Sha1;
    static const EVP_MD *md() { return EVP_sha1(); }
};

template <class O>
class OracleDigestTest : public ::testing::Test {};
using OracleKinds = ::testing::Types<Md5Oracle, Sha1Oracle>;
TYPED_TEST_SUITE(OracleDigestTest, OracleKinds);

TYPED_TEST(OracleDigestTest, DigestEveryLength)
{
    using Digest = typename TypeParam::Digest;
    std::mt19937 rng(1);
    const auto data = random_bytes(rng, max_len);
    for (size_t len = 0; len <= max_len; len++) {
        // A fresh context per length, because final ends the computation; only the first len bytes
        // of the shared buffer are hashed.
        typename Digest::Context c;
        Digest::init(c);
        Digest::update(c, data.data(), len);
        uint8_t ours[Digest::digest_size], theirs[EVP_MAX_MD_SIZE];
        Digest::final(c, ours);
        unsigned n = 0;
        ASSERT_EQ(EVP_Digest(data.data(), len, theirs, &n, TypeParam::md(), nullptr), 1);
        // Checked before n is used below as the number of bytes to read from ours, which holds
        // only digest_size.
        ASSERT_EQ(n, Digest::digest_size);
        ASSERT_EQ(to_hex(ours, n), to_hex(theirs, n)) << "length " << len;
    }
}

TYPED_TEST(OracleDigestTest, HmacEveryLength)
{
    using Digest = typename TypeParam::Digest;
    std::mt19937 rng(2);
    const auto data = random_bytes(rng, max_len);
    for (size_t len = 0; len <= max_len; len++) {
        // Key lengths run from 0 to 199, so keys below and above the 64-byte block both occur.
        const auto key = random_bytes(rng, rng() % 200);
        Hmac<Digest> h;
        hmac_init(h, key.data(), key.size());
        hmac_update(h, data.data(), len);
        uint8_t ours[Digest::digest_size], theirs[EVP_MAX_MD_SIZE];
        hmac_final(h, ours);
        unsigned n = 0;
        ASSERT_NE(HMAC(TypeParam::md(), key.data(), int(key.size()), data.data(), len, theirs, &n), nullptr);
        ASSERT_EQ(to_hex(ours, n), to_hex(theirs, n)) << "length " << len << " key " << key.size();
    }
}

TEST(AuthCryptoOracle, Pbkdf2RandomPassphrases)
{
    std::mt19937 rng(3);
    // Lengths 1, 4, 7 and so on up to 61, inside the 63-character limit that pbkdf2_sha1 enforces.
    for (size_t pass_len = 1; pass_len < 64; pass_len += 3) {
        std::string pass;
        // Yields printable ASCII, 0x20 to 0x7e. No zero byte can occur, which matters because our
        // function takes a C string.
        for (size_t i = 0; i < pass_len; i++)
            pass += char(' ' + rng() % 95);
        const auto ssid = random_bytes(rng, rng() % 33);
        uint8_t ours[32], theirs[32];
        ASSERT_TRUE(pbkdf2_sha1(pass.c_str(), ssid.data(), ssid.size(), ours));
        ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(pass.data(), int(pass.size()), ssid.data(), int(ssid.size()), 4096,
                                         32, theirs), 1);
        ASSERT_EQ(to_hex(ours, 32), to_hex(theirs, 32)) << pass;
    }
}

// The PRF rebuilt from libcrypto's HMAC.
TEST(AuthCryptoOracle, PrfEveryOutputLength)
{
    std::mt19937 rng(4);
    for (size_t n = 1; n <= 128; n++) {
        // The data may be empty but the key has at least one byte.
        const auto key = random_bytes(rng, 1 + rng() % 100), data = random_bytes(rng, rng() % 300);
        const std::string label = "label " + std::to_string(n);
        std::vector<uint8_t> ours(n), theirs;
        prf(key.data(), key.size(), label.data(), label.size(), data.data(), data.size(), ours.data(), n);
        // Each round adds 20 bytes of HMAC-SHA1 over label, a zero byte, data and the counter i.
        // For n = 128 that takes seven rounds, 140 bytes, cut back to 128 afterwards.
        for (uint8_t i = 0; theirs.size() < n; i++) {
            std::vector<uint8_t> msg(label.begin(), label.end());
            msg.push_back(0);
            msg.insert(msg.end(), data.begin(), data.end());
            msg.push_back(i);
            uint8_t mac[20];
            unsigned len = 0;
            HMAC(EVP_sha1(), key.data(), int(key.size()), msg.data(), msg.size(), mac, &len);
            theirs.insert(theirs.end(), mac, mac + 20);
        }
        theirs.resize(n);
        ASSERT_EQ(to_hex(ours), to_hex(theirs)) << n;
    }
}

// Returns the raw cipher output, or an empty vector if a libcrypto step fails, which then differs
// from any non-empty expected result.
std::vector<uint8_t> evp_crypt(const EVP_CIPHER *cipher, const std::vector<uint8_t> &key,
                               const std::vector<uint8_t> &in, bool encrypt)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // libcrypto refuses to initialise its key wrap ciphers unless this flag is set first.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // Key wrap output is 8 bytes longer than its input, so the buffer needs the extra room.
    std::vector<uint8_t> out(in.size() + 16);
    int n = 0, tail = 0;
    // The cipher is chosen first and the key given in a second call, since a variable-length
    // cipher such as RC4 must learn the key length in between. Padding is off so that whole blocks
    // map one to one.
    bool ok = EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt) == 1 &&
              EVP_CIPHER_CTX_set_key_length(ctx, int(key.size())) == 1 &&
              EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nullptr, encrypt) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size())) == 1 &&
              EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return {};
    out.resize(size_t(n + tail));
    return out;
}

TEST(AuthCryptoOracle, AesBlocksAllKeySizes)
{
    std::mt19937 rng(5);
    const EVP_CIPHER *ecb[] = {EVP_aes_128_ecb(), EVP_aes_192_ecb(), EVP_aes_256_ecb()};
    for (int size = 0; size < 3; size++)
        for (int round = 0; round < 200; round++) {
            const auto key = random_bytes(rng, 16 + 8 * size), block = random_bytes(rng, 16);
            AesKey k;
            ASSERT_TRUE(aes_set_key(k, key.data(), int(key.size() * 8)));
            uint8_t out[16], back[16];
            aes_encrypt_block(k, block.data(), out);
            ASSERT_EQ(to_hex(out, 16), to_hex(evp_crypt(ecb[size], key, block, true)));
            // The random block serves as ciphertext too: every 16-byte value is valid, so
            // decryption is checked without relying on our encryption.
            aes_decrypt_block(k, block.data(), back);
            ASSERT_EQ(to_hex(back, 16), to_hex(evp_crypt(ecb[size], key, block, false)));
        }
}

TEST(AuthCryptoOracle, KeyWrapEveryLength)
{
    std::mt19937 rng(6);
    const EVP_CIPHER *wrap[] = {EVP_aes_128_wrap(), EVP_aes_192_wrap(), EVP_aes_256_wrap()};
    // Key wrap works on 8-byte units and needs at least two, hence the start and the step.
    for (size_t n = 16; n <= max_len; n += 8) {
        // Rotates the key size with the length: n = 16 gives 2 (AES-256), 24 gives 0 (AES-128), 32
        // gives 1 (AES-192).
        const int size = int(n / 8 % 3);
        const auto kek = random_bytes(rng, 16 + 8 * size), data = random_bytes(rng, n);
        std::vector<uint8_t> ours(n + 8), back(n);
        ASSERT_TRUE(aes_wrap(kek.data(), kek.size(), data.data(), n, ours.data()));
        ASSERT_EQ(to_hex(ours), to_hex(evp_crypt(wrap[size], kek, data, true))) << n;
        ASSERT_TRUE(aes_unwrap(kek.data(), kek.size(), ours.data(), ours.size(), back.data()));
        ASSERT_EQ(back, data);
    }
}

TEST(AuthCryptoOracle, Rc4EveryLength)
{
    // RC4 lives in the legacy provider. Loading a provider explicitly turns off the automatic
    // loading of the default one, so that is loaded as well.
    if (!OSSL_PROVIDER_load(nullptr, "legacy") || !OSSL_PROVIDER_load(nullptr, "default"))
        GTEST_SKIP() << "libcrypto has no legacy provider for RC4";
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    if (!cipher)
        GTEST_SKIP() << "libcrypto offers no RC4";
    std::mt19937 rng(7);
    const auto data = random_bytes(rng, max_len);
    // Steps by 1 below 64 bytes, then by 2 from 64, 3 from 128 and so on, to keep the run short.
    for (size_t len = 0; len <= max_len; len += 1 + len / 64) {
        const auto key = random_bytes(rng, 1 + rng() % 64);
        std::vector<uint8_t> ours(len);
        rc4(key.data(), key.size(), 0, data.data(), ours.data(), len);
        std::vector<uint8_t> in(data.begin(), data.begin() + len);
        ASSERT_EQ(to_hex(ours), to_hex(evp_crypt(cipher, key, in, true))) << len;
    }
    // A fetched cipher is owned by the caller, unlike those returned by EVP_aes_128_ecb and its
    // kind.
    EVP_CIPHER_free(cipher);
}

}  // namespace
