// IEEE 802.11i key constructions on HMAC-SHA1 and HMAC-MD5, the EAPOL-Key MIC and the counters.
#include "auth/crypto/crypto.h"

#include <cstring>

#include "auth/bytes.h"
#include "auth/secret.h"

// Derives keys, key identifiers and message integrity codes from HMAC, and steps the big-endian
// counters. The key derivations lay their inputs out in a fixed buffer and pass it to prf, which
// stretches one HMAC-SHA1 key to the requested length; a passphrase takes the separate PBKDF2 path
// to a 32-byte key. Writing and checking a frame's MIC share compute_mic, so both reject the same
// lengths and versions.
void prf(const uint8_t *key, size_t key_len, const char *label, size_t label_len,
         const uint8_t *data, size_t data_len, uint8_t *out, size_t out_len)
{
    // Key schedule once, then one copy of the keyed state per output block.
    Hmac<Sha1> keyed;
    hmac_init(keyed, key, key_len);
    const uint8_t zero = 0;
    uint8_t block[20];
    // Each pass yields 20 bytes and the last may be cut: 64 bytes take 20, 20, 20 and 4. The
    // counter is one byte, so blocks would repeat after 256 of them, 5120 bytes.
    for (uint8_t counter = 0; out_len; counter++) {
        Hmac<Sha1> h = keyed;
        hmac_update(h, label, label_len);
        // This byte separates label from data, so callers pass the label's length without its
        // terminator.
        hmac_update(h, &zero, 1);
        hmac_update(h, data, data_len);
        hmac_update(h, &counter, 1);
        hmac_final(h, block);
        size_t take = out_len < sizeof block ? out_len : sizeof block;
        std::memcpy(out, block, take);
        out += take;
        out_len -= take;
    }
    wipe_secret(block, sizeof block);
    wipe_secret(&keyed, sizeof keyed);
}

namespace {

// Finishes a 20-byte message that follows one 64-byte pad block: the padded second block.
void sha1_after_pad(const uint32_t pad_state[5], const uint8_t digest[20], uint32_t out[5])
{
    uint8_t block[64] = {};
    std::memcpy(block, digest, 20);
    block[20] = 0x80;
    // The length counts the pad block already absorbed: 84 bytes are 672 bits. The high word of
    // the length field stays zero from the initialiser.
    store_be32(block + 60, (64 + 20) * 8);
    std::memcpy(out, pad_state, 5 * sizeof(uint32_t));
    sha1_compress_state(out, block);
    wipe_secret(block, sizeof block);
}

void words_to_bytes(const uint32_t w[5], uint8_t out[20])
{
    for (int i = 0; i < 5; i++)
        store_be32(out + 4 * i, w[i]);
}

}  // namespace

void pbkdf2_hmac_sha1(const void *password, size_t password_len, const uint8_t *salt, size_t salt_len,
                      uint32_t iterations, uint8_t *out, size_t out_len)
{
    Hmac<Sha1> keyed;
    hmac_init(keyed, password, password_len);
    uint8_t u[20], t[20];
    for (uint32_t index = 1; out_len; index++) {
        uint8_t count[4];
        store_be32(count, index);
        Hmac<Sha1> h = keyed;
        hmac_update(h, salt, salt_len);
        hmac_update(h, count, 4);
        hmac_final(h, u);
        std::memcpy(t, u, 20);
        // The HMAC above was the first iteration. From here each message is a 20-byte digest, so
        // resuming from the stored pad states costs two compressions per round instead of a full
        // HMAC.
        for (uint32_t i = 1; i < iterations; i++) {
            uint32_t inner[5], outer[5];
            sha1_after_pad(keyed.inner.state, u, inner);
            words_to_bytes(inner, u);
            sha1_after_pad(keyed.outer.state, u, outer);
            words_to_bytes(outer, u);
            for (int j = 0; j < 20; j++)
                t[j] ^= u[j];
        }
        size_t take = out_len < 20 ? out_len : 20;
        std::memcpy(out, t, take);
        out += take;
        out_len -= take;
    }
    wipe_secret(u, sizeof u);
    wipe_secret(t, sizeof t);
    wipe_secret(&keyed, sizeof keyed);
}

bool pbkdf2_sha1(const char *passphrase, const uint8_t *ssid, size_t ssid_len, uint8_t pmk[32])
{
    // The scan stops at 64 bytes, so 63 characters is the longest passphrase accepted. On false
    // pmk is left untouched.
    size_t pass_len = strnlen(passphrase, 64);
    if (pass_len >= 64 || ssid_len > 32)
        return false;
    pbkdf2_hmac_sha1(passphrase, pass_len, ssid, ssid_len, 4096, pmk, 32);
    return true;
}

namespace {

// Unsigned byte-string order, first byte most significant.
const uint8_t *lesser(const uint8_t *a, const uint8_t *b, size_t n)
{
    return std::memcmp(a, b, n) <= 0 ? a : b;
}

const uint8_t *greater(const uint8_t *a, const uint8_t *b, size_t n)
{
    return std::memcmp(a, b, n) <= 0 ? b : a;
}

}  // namespace

// Sorting the addresses and the nonces lets both ends build the same 76 bytes. With aa starting
// 0x80 and spa starting 0x10, spa goes first.
void derive_ptk(const uint8_t pmk[32], const uint8_t aa[6], const uint8_t spa[6],
                const uint8_t anonce[32], const uint8_t snonce[32], uint8_t ptk[64])
{
    uint8_t data[6 + 6 + 32 + 32];
    std::memcpy(data, lesser(aa, spa, 6), 6);
    std::memcpy(data + 6, greater(aa, spa, 6), 6);
    std::memcpy(data + 12, lesser(anonce, snonce, 32), 32);
    std::memcpy(data + 44, greater(anonce, snonce, 32), 32);
    static constexpr char label[] = "Pairwise key expansion";
    prf(pmk, 32, label, sizeof label - 1, data, sizeof data, ptk, 64);
}

void derive_gtk(const uint8_t gmk[32], const uint8_t aa[6], const uint8_t gnonce[32], uint8_t gtk[32])
{
    uint8_t data[6 + 32];
    std::memcpy(data, aa, 6);
    std::memcpy(data + 6, gnonce, 32);
    static constexpr char label[] = "Group key expansion";
    prf(gmk, 32, label, sizeof label - 1, data, sizeof data, gtk, 32);
}

void derive_initial_counter(uint32_t now_seconds, const uint8_t rest[252], uint8_t counter[32])
{
    static constexpr uint8_t zero_key[256] = {};
    uint8_t data[256];
    store_be32(data, now_seconds);
    std::memcpy(data + 4, rest, 252);
    static constexpr char label[] = "Init Counter";
    prf(zero_key, sizeof zero_key, label, sizeof label - 1, data, sizeof data, counter, 32);
}

// One plain HMAC rather than prf, so no separator or counter byte is hashed. The addresses are not
// sorted, and the first 16 of 20 digest bytes are kept.
void derive_pmkid(const uint8_t pmk[32], const uint8_t aa[6], const uint8_t spa[6], uint8_t pmkid[16])
{
    uint8_t data[8 + 6 + 6];
    std::memcpy(data, "PMK Name", 8);
    std::memcpy(data + 8, aa, 6);
    std::memcpy(data + 14, spa, 6);
    uint8_t digest[20];
    hmac_sha1(pmk, 32, data, sizeof data, digest);
    std::memcpy(pmkid, digest, 16);
}

namespace {

constexpr size_t eapol_start = 14;  // the protocol version byte after the Ethernet header
constexpr size_t mic_len = 16;

// MIC over frame[14..len) with the MIC field read as zeros, without copying the frame.
template <class Digest>
void mic_over(const uint8_t kck[16], const uint8_t *frame, size_t len, uint8_t out[mic_len])
{
    static constexpr uint8_t zeros[mic_len] = {};
    Hmac<Digest> h;
    hmac_init(h, kck, 16);
    hmac_update(h, frame + eapol_start, eapol_key_mic_offset - eapol_start);
    hmac_update(h, zeros, mic_len);
    // The unsigned subtraction relies on compute_mic having checked that len reaches the end of
    // the MIC field. A frame ending right there gives 0 bytes here.
    hmac_update(h, frame + eapol_key_mic_offset + mic_len, len - eapol_key_mic_offset - mic_len);
    uint8_t digest[Digest::digest_size];
    hmac_final(h, digest);
    std::memcpy(out, digest, mic_len);
    wipe_secret(digest, sizeof digest);
}

bool compute_mic(int version, const uint8_t kck[16], const uint8_t *frame, size_t len, uint8_t out[mic_len])
{
    if (len < eapol_key_mic_offset + mic_len)
        return false;
    if (version == 1)
        mic_over<Md5>(kck, frame, len, out);
    else if (version == 2)
        mic_over<Sha1>(kck, frame, len, out);
    else
        return false;
    return true;
}

}  // namespace

bool eapol_key_mic(int version, const uint8_t kck[16], uint8_t *frame, size_t frame_len)
{
    uint8_t mic[mic_len];
    if (!compute_mic(version, kck, frame, frame_len, mic))
        return false;
    // The field's old content never enters the MIC, so it needs no clearing first. Later changes
    // to the covered bytes make the MIC stale.
    std::memcpy(frame + eapol_key_mic_offset, mic, mic_len);
    return true;
}

bool eapol_key_mic_verify(int version, const uint8_t kck[16], const uint8_t *frame, size_t frame_len)
{
    uint8_t mic[mic_len];
    if (!compute_mic(version, kck, frame, frame_len, mic))
        return false;
    // Gathers the differences of all 16 bytes without an early exit, so the time taken does not
    // show where a mismatch is.
    uint8_t diff = 0;
    for (size_t i = 0; i < mic_len; i++)
        diff |= uint8_t(mic[i] ^ frame[eapol_key_mic_offset + i]);
    return diff == 0;
}

void increment64(uint32_t counter[2])
{
    // Word 1 is the low half: {0, 0xffffffff} becomes {1, 0}.
    if (++counter[1] == 0)
        ++counter[0];
}

void increment256(uint8_t counter[32])
{
    // Byte 31 is least significant, and the carry moves on only while a byte wraps to 0: an ending
    // of 00 ff becomes 01 00. All ff wraps to all zeros.
    for (int i = 31; i >= 0; i--)
        if (++counter[i] != 0)
            break;
}
