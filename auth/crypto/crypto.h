// The authenticator's own digests, ciphers and key constructions. Nothing here allocates; every
// context lives on the caller's stack or inside the caller's record.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Digests ------------------------------------------------------------------------------

struct Md5Context {
    uint32_t state[4];
    uint64_t bit_count;
    uint8_t block[64];
};

struct Sha1Context {
    uint32_t state[5];
    uint64_t bit_count;
    uint8_t block[64];
};

void md5_init(Md5Context &ctx);
void md5_update(Md5Context &ctx, const void *data, size_t len);
void md5_final(Md5Context &ctx, uint8_t out[16]);
void md5(const void *data, size_t len, uint8_t out[16]);

void sha1_init(Sha1Context &ctx);
void sha1_update(Sha1Context &ctx, const void *data, size_t len);
void sha1_final(Sha1Context &ctx, uint8_t out[20]);
void sha1(const void *data, size_t len, uint8_t out[20]);
// One SHA-1 compression of a whole block into `state` (PBKDF2 runs its iterations on it).
void sha1_compress_state(uint32_t state[5], const uint8_t block[64]);

// Uniform view of a digest, for HMAC and for the tests that run the same checks on both.
struct Md5 {
    using Context = Md5Context;
    static constexpr size_t digest_size = 16;
    static constexpr size_t block_size = 64;
    static void init(Context &c) { md5_init(c); }
    static void update(Context &c, const void *d, size_t n) { md5_update(c, d, n); }
    static void final(Context &c, uint8_t *out) { md5_final(c, out); }
};

struct Sha1 {
    using Context = Sha1Context;
    static constexpr size_t digest_size = 20;
    static constexpr size_t block_size = 64;
    static void init(Context &c) { sha1_init(c); }
    static void update(Context &c, const void *d, size_t n) { sha1_update(c, d, n); }
    static void final(Context &c, uint8_t *out) { sha1_final(c, out); }
};

// ---- HMAC (RFC 2104; keys longer than a block are replaced by their digest) ----------------

template <class Digest>
struct Hmac {
    typename Digest::Context inner;
    typename Digest::Context outer;
};

template <class Digest>
void hmac_init(Hmac<Digest> &h, const void *key, size_t key_len);
template <class Digest>
void hmac_update(Hmac<Digest> &h, const void *data, size_t len);
// Writes Digest::digest_size bytes and wipes the context.
template <class Digest>
void hmac_final(Hmac<Digest> &h, uint8_t *out);

void hmac_md5(const void *key, size_t key_len, const void *data, size_t len, uint8_t out[16]);
void hmac_sha1(const void *key, size_t key_len, const void *data, size_t len, uint8_t out[20]);

// ---- IEEE 802.11i constructions -------------------------------------------------------------

// PRF: HMAC-SHA1(key, label || 0 || data || i) for i = 0, 1, ... cut to out_len bytes.
void prf(const uint8_t *key, size_t key_len, const char *label, size_t label_len,
         const uint8_t *data, size_t data_len, uint8_t *out, size_t out_len);

// PBKDF2 with HMAC-SHA1 (RFC 2898), any lengths.
void pbkdf2_hmac_sha1(const void *password, size_t password_len, const uint8_t *salt, size_t salt_len,
                      uint32_t iterations, uint8_t *out, size_t out_len);
// Passphrase to PSK: PBKDF2-HMAC-SHA1, 4096 iterations, salt = SSID, 32 bytes out. Refuses
// (returns false, pmk untouched) a passphrase of 64 or more characters or an SSID over 32 bytes.
bool pbkdf2_sha1(const char *passphrase, const uint8_t *ssid, size_t ssid_len, uint8_t pmk[32]);

// PTK = PRF-512(PMK, "Pairwise key expansion", min(AA,SPA) max(AA,SPA) min(AN,SN) max(AN,SN)).
void derive_ptk(const uint8_t pmk[32], const uint8_t aa[6], const uint8_t spa[6],
                const uint8_t anonce[32], const uint8_t snonce[32], uint8_t ptk[64]);
// GTK = PRF-256(GMK, "Group key expansion", AA || GNonce).
void derive_gtk(const uint8_t gmk[32], const uint8_t aa[6], const uint8_t gnonce[32], uint8_t gtk[32]);
// The 256-bit key counter: PRF-256(256 zero bytes, "Init Counter", block) where the block starts
// with the time in seconds (big-endian) and continues with the caller's 252 bytes.
void derive_initial_counter(uint32_t now_seconds, const uint8_t rest[252], uint8_t counter[32]);
// PMKID = first 16 bytes of HMAC-SHA1(PMK, "PMK Name" || AA || SPA).
void derive_pmkid(const uint8_t pmk[32], const uint8_t aa[6], const uint8_t spa[6], uint8_t pmkid[16]);

// EAPOL-Key MIC over frame bytes 14 .. frame_len with the MIC field (bytes 95..110) taken as zero:
// descriptor version 1 HMAC-MD5, version 2 HMAC-SHA1 cut to 16 bytes. eapol_key_mic stores the
// MIC into the frame; it returns false (frame unchanged) for other versions or frames too short to
// hold the field. The check compares all 16 bytes.
constexpr size_t eapol_key_mic_offset = 95;
bool eapol_key_mic(int version, const uint8_t kck[16], uint8_t *frame, size_t frame_len);
bool eapol_key_mic_verify(int version, const uint8_t kck[16], const uint8_t *frame, size_t frame_len);

// ---- RC4 ----------------------------------------------------------------------------------

struct Rc4State {
    uint8_t i, j;
    uint8_t s[256];
};

void rc4_init(Rc4State &st, const uint8_t *key, size_t key_len);
void rc4_skip(Rc4State &st, size_t n);
void rc4_crypt(Rc4State &st, const uint8_t *in, uint8_t *out, size_t len);
// One-shot: key schedule, discard `skip` keystream bytes, en/decrypt (in and out may be equal).
void rc4(const uint8_t *key, size_t key_len, size_t skip, const uint8_t *in, uint8_t *out, size_t len);

// ---- AES (FIPS-197) and key wrap (RFC 3394) --------------------------------------------------

struct AesKey {
    uint32_t enc[60];
    uint32_t dec[60];
    int rounds;  // 10, 12 or 14
};

// key_bits is 128, 192 or 256; anything else returns false.
bool aes_set_key(AesKey &k, const uint8_t *key, int key_bits);
void aes_encrypt_block(const AesKey &k, const uint8_t in[16], uint8_t out[16]);
void aes_decrypt_block(const AesKey &k, const uint8_t in[16], uint8_t out[16]);

// Wrap n bytes (a multiple of 8, at least 16) into n + 8 bytes with the default IV A6A6A6A6A6A6A6A6.
bool aes_wrap(const uint8_t *kek, size_t kek_len, const uint8_t *in, size_t n, uint8_t *out);
// Unwrap n + 8 bytes into n bytes; false when the recovered IV is not the default one.
bool aes_unwrap(const uint8_t *kek, size_t kek_len, const uint8_t *in, size_t in_len, uint8_t *out);

// ---- Counters -----------------------------------------------------------------------------

// Two 32-bit words, high first; all ones wraps to zero.
void increment64(uint32_t counter[2]);
// 256-bit big-endian value, modulo 2^256.
void increment256(uint8_t counter[32]);
