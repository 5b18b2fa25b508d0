// RC4, AES (FIPS-197) and AES key wrap (RFC 3394).
#include "auth/crypto/crypto.h"

#include <cstring>

#include "auth/bytes.h"
#include "auth/secret.h"

// The key is repeated cyclically over the 256 swaps, so key_len must not be 0. The uint8_t type of
// j does the reduction modulo 256.
void rc4_init(Rc4State &st, const uint8_t *key, size_t key_len)
{
    for (int i = 0; i < 256; i++)
        st.s[i] = uint8_t(i);
    uint8_t j = 0;
    for (int i = 0; i < 256; i++) {
        j = uint8_t(j + st.s[i] + key[i % key_len]);
        uint8_t t = st.s[i];
        st.s[i] = st.s[j];
        st.s[j] = t;
    }
    st.i = st.j = 0;
}

// Continues the keystream from where the last call on this state stopped. A null input writes the
// bare keystream, which rc4_skip relies on. Each input byte is read before its output is written,
// so both may be the same buffer.
void rc4_crypt(Rc4State &st, const uint8_t *in, uint8_t *out, size_t len)
{
    uint8_t i = st.i, j = st.j;
    for (size_t n = 0; n < len; n++) {
        i = uint8_t(i + 1);
        uint8_t si = st.s[i];
        j = uint8_t(j + si);
        uint8_t sj = st.s[j];
        st.s[i] = sj;
        st.s[j] = si;
        // The cast wraps the sum into the table: 200 + 100 gives index 44.
        uint8_t k = st.s[uint8_t(si + sj)];
        out[n] = in ? uint8_t(in[n] ^ k) : k;
    }
    st.i = i;
    st.j = j;
}

void rc4_skip(Rc4State &st, size_t n)
{
    uint8_t scratch[64];
    while (n) {
        // Works in pieces of at most 64 bytes, so skipping 256 takes four rounds and skipping 0
        // none.
        size_t take = n < sizeof scratch ? n : sizeof scratch;
        rc4_crypt(st, nullptr, scratch, take);
        n -= take;
    }
    wipe_secret(scratch, sizeof scratch);
}

void rc4(const uint8_t *key, size_t key_len, size_t skip, const uint8_t *in, uint8_t *out, size_t len)
{
    Rc4State st;
    rc4_init(st, key, key_len);
    rc4_skip(st, skip);
    rc4_crypt(st, in, out, len);
    // The state would let the rest of the keystream be generated, so it does not stay on the
    // stack.
    wipe_secret(&st, sizeof st);
}

namespace {

// The S-boxes and round tables, built once from the field arithmetic of GF(2^8) with the
// polynomial x^8 + x^4 + x^3 + x + 1, then shared read-only.
struct AesTables {
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    uint32_t te[4][256];
    uint32_t td[4][256];
};

AesTables aes_tables;
bool aes_tables_ready = false;

// Multiplies by x. A bit shifted out at the top is reduced by XOR with 0x1b, the low byte of the
// polynomial: 0x80 becomes 0x1b.
uint8_t xtime(uint8_t x) { return uint8_t(x << 1 ^ (x & 0x80 ? 0x1b : 0)); }

// Shift-and-add multiplication with XOR as the addition. For 0x80 times 3, r becomes 0x80, a
// becomes 0x1b, and the result is 0x9b.
uint8_t gf_mul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return r;
}

uint8_t rol8(uint8_t x, int n) { return uint8_t(x << n | x >> (8 - n)); }
// A rotation by 0 is handled apart because shifting a 32-bit value by 32 is undefined.
uint32_t ror32(uint32_t x, int n) { return n ? x >> n | x << (32 - n) : x; }

void build_aes_tables()
{
    AesTables &t = aes_tables;
    // Powers and logarithms of the generator 3 give the multiplicative inverses.
    uint8_t exp[256], log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; i++) {
        exp[i] = x;
        log[x] = uint8_t(i);
        // x XOR 2x is 3x, so the sequence runs 1, 3, 5, 0x0f and passes through all 255 nonzero
        // values once.
        x = uint8_t(x ^ xtime(x));
    }
    for (int v = 0; v < 256; v++) {
        // The inverse has the negated logarithm. For 1 the logarithm is 0, and the remainder turns
        // 255 into index 0, so exp[255] is never read. Zero has no inverse and maps to 0.
        uint8_t inv = v ? exp[(255 - log[v]) % 255] : 0;
        // For v = 1 the rotations combine to 0x1f, and XOR with 0x63 gives 0x7c.
        uint8_t s = uint8_t(inv ^ rol8(inv, 1) ^ rol8(inv, 2) ^ rol8(inv, 3) ^ rol8(inv, 4) ^ 0x63);
        t.sbox[v] = s;
        t.inv_sbox[s] = uint8_t(v);
    }
    // A second loop is needed because inv_sbox is filled in S-box order and is complete only after
    // the first one.
    for (int v = 0; v < 256; v++) {
        uint8_t s = t.sbox[v];
        // Packs the S-box and one MixColumns column into a word. For v = 0, s is 0x63 and the word
        // is 0xc66363a5; the tables for the other rows hold it rotated by 8, 16 and 24 bits.
        uint32_t e = uint32_t(gf_mul(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 | gf_mul(s, 3);
        uint8_t is = t.inv_sbox[v];
        uint32_t d = uint32_t(gf_mul(is, 14)) << 24 | uint32_t(gf_mul(is, 9)) << 16 |
                     uint32_t(gf_mul(is, 13)) << 8 | gf_mul(is, 11);
        for (int r = 0; r < 4; r++) {
            t.te[r][v] = ror32(e, 8 * r);
            t.td[r][v] = ror32(d, 8 * r);
        }
    }
    aes_tables_ready = true;
}

const AesTables &tables()
{
    if (!aes_tables_ready)
        build_aes_tables();
    return aes_tables;
}

uint32_t sub_word(const AesTables &t, uint32_t w)
{
    return uint32_t(t.sbox[w >> 24]) << 24 | uint32_t(t.sbox[(w >> 16) & 0xff]) << 16 |
           uint32_t(t.sbox[(w >> 8) & 0xff]) << 8 | t.sbox[w & 0xff];
}

}  // namespace

bool aes_set_key(AesKey &k, const uint8_t *key, int key_bits)
{
    if (key_bits != 128 && key_bits != 192 && key_bits != 256)
        return false;
    const AesTables &t = tables();
    const int nk = key_bits / 32;
    k.rounds = nk + 6;
    // Four words per round key plus the initial one: 44 words for 128 bits, and 60 for 256 bits,
    // which fills enc exactly.
    const int total = 4 * (k.rounds + 1);
    for (int i = 0; i < nk; i++)
        k.enc[i] = load_be32(key + 4 * i);
    uint8_t rcon = 1;
    for (int i = nk; i < total; i++) {
        uint32_t temp = k.enc[i - 1];
        if (i % nk == 0) {
            temp = sub_word(t, temp << 8 | temp >> 24) ^ uint32_t(rcon) << 24;
            // The round constant doubles in the field after each use, so 0x80 is followed by 0x1b.
            rcon = xtime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Only 256-bit keys (nk = 8) get this extra substitution in the middle of each group.
            temp = sub_word(t, temp);
        }
        k.enc[i] = k.enc[i - nk] ^ temp;
    }
    // Decryption keys for the equivalent inverse cipher: reversed, inner ones InvMixColumns'd.
    for (int r = 0; r <= k.rounds; r++)
        for (int c = 0; c < 4; c++) {
            uint32_t w = k.enc[4 * (k.rounds - r) + c];
            // The td tables apply the inverse S-box first, so indexing them through sbox cancels
            // it and leaves InvMixColumns alone. The first and last round keys stay as they are.
            if (r > 0 && r < k.rounds)
                w = t.td[0][t.sbox[w >> 24]] ^ t.td[1][t.sbox[(w >> 16) & 0xff]] ^
                    t.td[2][t.sbox[(w >> 8) & 0xff]] ^ t.td[3][t.sbox[w & 0xff]];
            k.dec[4 * r + c] = w;
        }
    return true;
}

// The whole input is loaded into s0 to s3 before anything is stored, so in and out may be the same
// block, as aes_wrap uses it.
void aes_encrypt_block(const AesKey &k, const uint8_t in[16], uint8_t out[16])
{
    const AesTables &t = tables();
    const uint32_t *rk = k.enc;
    uint32_t s0 = load_be32(in) ^ rk[0], s1 = load_be32(in + 4) ^ rk[1];
    uint32_t s2 = load_be32(in + 8) ^ rk[2], s3 = load_be32(in + 12) ^ rk[3];
    for (int r = 1; r < k.rounds; r++) {
        rk += 4;
        // One lookup per byte covers SubBytes and MixColumns; taking the bytes from successive
        // columns does ShiftRows. The results go to temporaries because all four need the old
        // state.
        uint32_t t0 = t.te[0][s0 >> 24] ^ t.te[1][(s1 >> 16) & 0xff] ^ t.te[2][(s2 >> 8) & 0xff] ^ t.te[3][s3 & 0xff] ^ rk[0];
        uint32_t t1 = t.te[0][s1 >> 24] ^ t.te[1][(s2 >> 16) & 0xff] ^ t.te[2][(s3 >> 8) & 0xff] ^ t.te[3][s0 & 0xff] ^ rk[1];
        uint32_t t2 = t.te[0][s2 >> 24] ^ t.te[1][(s3 >> 16) & 0xff] ^ t.te[2][(s0 >> 8) & 0xff] ^ t.te[3][s1 & 0xff] ^ rk[2];
        uint32_t t3 = t.te[0][s3 >> 24] ^ t.te[1][(s0 >> 16) & 0xff] ^ t.te[2][(s1 >> 8) & 0xff] ^ t.te[3][s2 & 0xff] ^ rk[3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    rk += 4;
    const uint8_t *sb = t.sbox;
    // The last round has no MixColumns, so it uses the plain S-box.
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
        return (uint32_t(sb[a >> 24]) << 24 | uint32_t(sb[(b >> 16) & 0xff]) << 16 |
                uint32_t(sb[(c >> 8) & 0xff]) << 8 | sb[d & 0xff]) ^ key;
    };
    store_be32(out, last(s0, s1, s2, s3, rk[0]));
    store_be32(out + 4, last(s1, s2, s3, s0, rk[1]));
    store_be32(out + 8, last(s2, s3, s0, s1, rk[2]));
    store_be32(out + 12, last(s3, s0, s1, s2, rk[3]));
}

void aes_decrypt_block(const AesKey &k, const uint8_t in[16], uint8_t out[16])
{
    const AesTables &t = tables();
    const uint32_t *rk = k.dec;
    uint32_t s0 = load_be32(in) ^ rk[0], s1 = load_be32(in + 4) ^ rk[1];
    uint32_t s2 = load_be32(in + 8) ^ rk[2], s3 = load_be32(in + 12) ^ rk[3];
    for (int r = 1; r < k.rounds; r++) {
        rk += 4;
        // The columns are taken in the opposite direction to encryption, which undoes ShiftRows.
        uint32_t t0 = t.td[0][s0 >> 24] ^ t.td[1][(s3 >> 16) & 0xff] ^ t.td[2][(s2 >> 8) & 0xff] ^ t.td[3][s1 & 0xff] ^ rk[0];
        uint32_t t1 = t.td[0][s1 >> 24] ^ t.td[1][(s0 >> 16) & 0xff] ^ t.td[2][(s3 >> 8) & 0xff] ^ t.td[3][s2 & 0xff] ^ rk[1];
        uint32_t t2 = t.td[0][s2 >> 24] ^ t.td[1][(s1 >> 16) & 0xff] ^ t.td[2][(s0 >> 8) & 0xff] ^ t.td[3][s3 & 0xff] ^ rk[2];
        uint32_t t3 = t.td[0][s3 >> 24] ^ t.td[1][(s2 >> 16) & 0xff] ^ t.td[2][(s1 >> 8) & 0xff] ^ t.td[3][s0 & 0xff] ^ rk[3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    rk += 4;
    const uint8_t *ib = t.inv_sbox;
    auto last = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t key) {
        return (uint32_t(ib[a >> 24]) << 24 | uint32_t(ib[(b >> 16) & 0xff]) << 16 |
                uint32_t(ib[(c >> 8) & 0xff]) << 8 | ib[d & 0xff]) ^ key;
    };
    store_be32(out, last(s0, s3, s2, s1, rk[0]));
    store_be32(out + 4, last(s1, s0, s3, s2, rk[1]));
    store_be32(out + 8, last(s2, s1, s0, s3, rk[2]));
    store_be32(out + 12, last(s3, s2, s1, s0, rk[3]));
}

namespace {

constexpr uint8_t default_iv[8] = {0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6, 0xa6};

bool kek_schedule(AesKey &k, const uint8_t *kek, size_t kek_len)
{
    // Checking the length first keeps the product small enough for int.
    return (kek_len == 16 || kek_len == 24 || kek_len == 32) && aes_set_key(k, kek, int(kek_len * 8));
}

}  // namespace

bool aes_wrap(const uint8_t *kek, size_t kek_len, const uint8_t *in, size_t n, uint8_t *out)
{
    AesKey k;
    if (n < 16 || n % 8 || !kek_schedule(k, kek, kek_len))
        return false;
    const size_t blocks = n / 8;
    // memmove allows the input to overlap the output. The first 8 bytes of out stay free for the
    // final check value.
    std::memmove(out + 8, in, n);
    uint8_t a[8];
    std::memcpy(a, default_iv, 8);
    uint8_t b[16];
    for (uint64_t j = 0; j < 6; j++)
        for (size_t i = 1; i <= blocks; i++) {
            uint8_t *r = out + 8 * i;
            std::memcpy(b, a, 8);
            std::memcpy(b + 8, r, 8);
            aes_encrypt_block(k, b, b);
            // The step number is mixed into the check value. For 16 bytes there are 2 blocks, and
            // it runs from 1 to 12.
            store_be64(a, load_be64(b) ^ (blocks * j + i));
            std::memcpy(r, b + 8, 8);
        }
    std::memcpy(out, a, 8);
    wipe_secret(b, sizeof b);
    wipe_secret(&k, sizeof k);
    return true;
}

bool aes_unwrap(const uint8_t *kek, size_t kek_len, const uint8_t *in, size_t in_len, uint8_t *out)
{
    AesKey k;
    if (in_len < 24 || in_len % 8 || !kek_schedule(k, kek, kek_len))
        return false;
    const size_t blocks = in_len / 8 - 1;
    uint8_t a[8];
    // Saved before the move below, which may overwrite it when out and in are the same buffer.
    std::memcpy(a, in, 8);
    std::memmove(out, in + 8, 8 * blocks);
    uint8_t b[16];
    // Undoes the wrap steps in reverse order, from 6 * blocks down to 1. The test before the
    // decrement lets the unsigned counter finish with j = 0.
    for (uint64_t j = 6; j-- > 0;)
        for (size_t i = blocks; i >= 1; i--) {
            uint8_t *r = out + 8 * (i - 1);
            store_be64(b, load_be64(a) ^ (blocks * j + i));
            std::memcpy(b + 8, r, 8);
            aes_decrypt_block(k, b, b);
            std::memcpy(a, b, 8);
            std::memcpy(r, b + 8, 8);
        }
    wipe_secret(b, sizeof b);
    wipe_secret(&k, sizeof k);
    // Differences are gathered over all 8 bytes, with no early exit at the first mismatch.
    uint8_t diff = 0;
    for (int i = 0; i < 8; i++)
        diff |= uint8_t(a[i] ^ default_iv[i]);
    if (diff) {
        // A wrong key or altered data leaves unusable output, so the caller gets zero key material
        // together with false.
        wipe_secret(out, 8 * blocks);
        return false;
    }
    return true;
}
