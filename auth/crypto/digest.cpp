// MD5 (RFC 1321), SHA-1 (FIPS 180-1) and HMAC over either (RFC 2104).
#include "auth/crypto/crypto.h"

#include <cstring>
#include <utility>

#include "auth/bytes.h"
#include "auth/secret.h"

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined. The rotations used here run from
// 1 to 30.
constexpr uint32_t rol(uint32_t x, int n) { return x << n | x >> (32 - n); }

// The 64 steps of MD5, unrolled at compile time: round function, message word, shift, constant.
struct Md5Step {
    uint8_t word;
    uint8_t shift;
    uint32_t k;
};

// Indexed by step number, 16 steps to a round. Each round uses all 16 message words once, in its
// own order: step 17 takes word 6, for instance.
constexpr Md5Step md5_steps[64] = {
    {0, 7, 0xd76aa478}, {1, 12, 0xe8c7b756}, {2, 17, 0x242070db}, {3, 22, 0xc1bdceee},
    {4, 7, 0xf57c0faf}, {5, 12, 0x4787c62a}, {6, 17, 0xa8304613}, {7, 22, 0xfd469501},
    {8, 7, 0x698098d8}, {9, 12, 0x8b44f7af}, {10, 17, 0xffff5bb1}, {11, 22, 0x895cd7be},
    {12, 7, 0x6b901122}, {13, 12, 0xfd987193}, {14, 17, 0xa679438e}, {15, 22, 0x49b40821},
    {1, 5, 0xf61e2562}, {6, 9, 0xc040b340}, {11, 14, 0x265e5a51}, {0, 20, 0xe9b6c7aa},
    {5, 5, 0xd62f105d}, {10, 9, 0x02441453}, {15, 14, 0xd8a1e681}, {4, 20, 0xe7d3fbc8},
    {9, 5, 0x21e1cde6}, {14, 9, 0xc33707d6}, {3, 14, 0xf4d50d87}, {8, 20, 0x455a14ed},
    {13, 5, 0xa9e3e905}, {2, 9, 0xfcefa3f8}, {7, 14, 0x676f02d9}, {12, 20, 0x8d2a4c8a},
    {5, 4, 0xfffa3942}, {8, 11, 0x8771f681}, {11, 16, 0x6d9d6122}, {14, 23, 0xfde5380c},
    {1, 4, 0xa4beea44}, {4, 11, 0x4bdecfa9}, {7, 16, 0xf6bb4b60}, {10, 23, 0xbebfbc70},
    {13, 4, 0x289b7ec6}, {0, 11, 0xeaa127fa}, {3, 16, 0xd4ef3085}, {6, 23, 0x04881d05},
    {9, 4, 0xd9d4d039}, {12, 11, 0xe6db99e5}, {15, 16, 0x1fa27cf8}, {2, 23, 0xc4ac5665},
    {0, 6, 0xf4292244}, {7, 10, 0x432aff97}, {14, 15, 0xab9423a7}, {5, 21, 0xfc93a039},
    {12, 6, 0x655b59c3}, {3, 10, 0x8f0ccc92}, {10, 15, 0xffeff47d}, {1, 21, 0x85845dd1},
    {8, 6, 0x6fa87e4f}, {15, 10, 0xfe2ce6e0}, {6, 15, 0xa3014314}, {13, 21, 0x4e0811a1},
    {4, 6, 0xf7537e82}, {11, 10, 0xbd3af235}, {2, 15, 0x2ad7d2bb}, {9, 21, 0xeb86d391},
};

// The step number is a template argument, so the table entry and the round function are fixed at
// compile time. Only a changes; the caller rotates the roles of the four variables.
template <int S>
inline void md5_step(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, const uint32_t *x)
{
    constexpr Md5Step st = md5_steps[S];
    uint32_t f;
    if constexpr (S < 16)
        f = d ^ (b & (c ^ d));
    else if constexpr (S < 32)
        f = c ^ (d & (b ^ c));
    else if constexpr (S < 48)
        f = b ^ c ^ d;
    else
        f = c ^ (b | ~d);
    a = b + rol(a + f + x[st.word] + st.k, st.shift);
}

// Passing the variables in rotated order replaces moving their values. After four steps the order
// is back to a, b, c, d, so 16 groups make the 64 steps. The comma fold guarantees that they run
// in sequence.
template <size_t... G>
inline void md5_rounds(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, const uint32_t *x,
                       std::index_sequence<G...>)
{
    ((md5_step<4 * G>(a, b, c, d, x), md5_step<4 * G + 1>(d, a, b, c, x),
      md5_step<4 * G + 2>(c, d, a, b, x), md5_step<4 * G + 3>(b, c, d, a, x)), ...);
}

void md5_block(uint32_t state[4], const uint8_t *block)
{
    uint32_t x[16];
    for (int i = 0; i < 16; i++)
        x[i] = load_le32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    md5_rounds(a, b, c, d, x, std::make_index_sequence<16>{});
    // The state from before the block is added back in, which chains each block to those before
    // it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// SHA-1: 80 steps with a rolling 16-word schedule, unrolled at compile time.
template <int T>
inline void sha1_step(uint32_t a, uint32_t &b, uint32_t c, uint32_t d, uint32_t &e, uint32_t *w)
{
    uint32_t wt;
    if constexpr (T < 16) {
        wt = w[T];
    } else {
        // The 16 words act as a ring: step 16 combines words 13, 8, 2 and 0 and stores the result
        // over word 0, the oldest, which is not needed again.
        wt = rol(w[(T - 3) & 15] ^ w[(T - 8) & 15] ^ w[(T - 14) & 15] ^ w[T & 15], 1);
        w[T & 15] = wt;
    }
    uint32_t f, k;
    if constexpr (T < 20) {
        f = d ^ (b & (c ^ d));
        k = 0x5a827999;
    } else if constexpr (T < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
    } else if constexpr (T < 60) {
        // Majority function: each bit takes the value that at least two of b, c and d have.
        f = (b & c) | (d & (b | c));
        k = 0x8f1bbcdc;
    } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
    }
    // The new value is built in e, and b is rotated in place. The next step sees them under
    // shifted names, so no values are moved.
    e += rol(a, 5) + f + k + wt;
    b = rol(b, 30);
}

// Five steps bring the names back to their starting order, so 16 groups make the 80 steps.
template <size_t... G>
inline void sha1_rounds(uint32_t &a, uint32_t &b, uint32_t &c, uint32_t &d, uint32_t &e,
                        uint32_t *w, std::index_sequence<G...>)
{
    ((sha1_step<5 * G>(a, b, c, d, e, w), sha1_step<5 * G + 1>(e, a, b, c, d, w),
      sha1_step<5 * G + 2>(d, e, a, b, c, w), sha1_step<5 * G + 3>(c, d, e, a, b, w),
      sha1_step<5 * G + 4>(b, c, d, e, a, w)), ...);
}

void sha1_block(uint32_t state[5], const uint8_t *block)
{
    // A local copy, because the schedule overwrites these words while the caller's block must stay
    // unchanged.
    uint32_t w[16];
    for (int i = 0; i < 16; i++)
        w[i] = load_be32(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    sha1_rounds(a, b, c, d, e, w, std::make_index_sequence<16>{});
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

// Shared buffering of both digests (64-byte blocks, 64-bit bit count).
template <class Context, void (*Block)(uint32_t *, const uint8_t *)>
void digest_update(Context &ctx, const void *data, size_t len)
{
    const uint8_t *p = static_cast<const uint8_t *>(data);
    // The fill level is not stored but follows from the bit count: after 70 bytes the count is
    // 560, and 6 bytes are waiting in the block.
    size_t used = size_t(ctx.bit_count >> 3) & 63;
    ctx.bit_count += uint64_t(len) << 3;
    if (used) {
        // Tops up a partly filled block first. With 60 bytes waiting and 10 arriving, 4 complete
        // the block and 6 remain for the code below.
        size_t take = 64 - used < len ? 64 - used : len;
        std::memcpy(ctx.block + used, p, take);
        p += take;
        len -= take;
        // Still short of a full block, so the bytes just wait. At exactly 64 the block is
        // processed now, which keeps the buffer from ever being left full.
        if (used + take < 64)
            return;
        Block(ctx.state, ctx.block);
    }
    // Whole blocks are processed straight from the input, without a copy through the buffer.
    for (; len >= 64; p += 64, len -= 64)
        Block(ctx.state, p);
    if (len)
        std::memcpy(ctx.block, p, len);
}

// Pads the last block; the 64-bit length is stored by `store_length`.
template <class Context, void (*Block)(uint32_t *, const uint8_t *)>
void digest_pad(Context &ctx, bool big_endian)
{
    uint64_t bits = ctx.bit_count;
    size_t used = size_t(bits >> 3) & 63;
    // There is room for this marker byte because at most 63 bytes are waiting between calls.
    ctx.block[used++] = 0x80;
    // The length needs the last 8 bytes. A tail of 55 bytes fills 56 with the marker and still
    // fits; a tail of 56 makes 57 and needs one more block.
    if (used > 56) {
        std::memset(ctx.block + used, 0, 64 - used);
        Block(ctx.state, ctx.block);
        used = 0;
    }
    std::memset(ctx.block + used, 0, 56 - used);
    // The byte order of the length follows the digest: big-endian for SHA-1, little-endian for
    // MD5.
    if (big_endian) {
        store_be64(ctx.block + 56, bits);
    } else {
        store_le32(ctx.block + 56, uint32_t(bits));
        store_le32(ctx.block + 60, uint32_t(bits >> 32));
    }
    Block(ctx.state, ctx.block);
}

}  // namespace

void md5_init(Md5Context &ctx)
{
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    // A zero count also marks the block buffer as empty, so its bytes need no clearing.
    ctx.bit_count = 0;
}

void md5_update(Md5Context &ctx, const void *data, size_t len)
{
    digest_update<Md5Context, md5_block>(ctx, data, len);
}

void md5_final(Md5Context &ctx, uint8_t out[16])
{
    digest_pad<Md5Context, md5_block>(ctx, false);
    for (int i = 0; i < 4; i++)
        store_le32(out + 4 * i, ctx.state[i]);
    // The wipe also clears the starting state, so the context needs md5_init before it is used
    // again.
    wipe_secret(&ctx, sizeof ctx);
}

void md5(const void *data, size_t len, uint8_t out[16])
{
    Md5Context ctx;
    md5_init(ctx);
    md5_update(ctx, data, len);
    md5_final(ctx, out);
}

void sha1_init(Sha1Context &ctx)
{
    ctx.state[0] = 0x67452301;
    ctx.state[1] = 0xefcdab89;
    ctx.state[2] = 0x98badcfe;
    ctx.state[3] = 0x10325476;
    ctx.state[4] = 0xc3d2e1f0;
    ctx.bit_count = 0;
}

void sha1_update(Sha1Context &ctx, const void *data, size_t len)
{
    digest_update<Sha1Context, sha1_block>(ctx, data, len);
}

void sha1_final(Sha1Context &ctx, uint8_t out[20])
{
    digest_pad<Sha1Context, sha1_block>(ctx, true);
    // SHA-1 writes its state words big-endian, where MD5 writes them little-endian.
    for (int i = 0; i < 5; i++)
        store_be32(out + 4 * i, ctx.state[i]);
    wipe_secret(&ctx, sizeof ctx);
}

void sha1(const void *data, size_t len, uint8_t out[20])
{
    Sha1Context ctx;
    sha1_init(ctx);
    sha1_update(ctx, data, len);
    sha1_final(ctx, out);
}

template <class Digest>
void hmac_init(Hmac<Digest> &h, const void *key, size_t key_len)
{
    // Starts as zeros, so a shorter key or the digest of a long one is already padded to the block
    // size. A key of exactly 64 bytes is used unchanged.
    uint8_t pad[Digest::block_size] = {};
    if (key_len > Digest::block_size) {
        typename Digest::Context c;
        Digest::init(c);
        Digest::update(c, key, key_len);
        Digest::final(c, pad);
    } else if (key_len) {
        std::memcpy(pad, key, key_len);
    }
    for (auto &b : pad)
        b ^= 0x36;
    Digest::init(h.inner);
    Digest::update(h.inner, pad, sizeof pad);
    // XOR with both constants removes the inner pad and applies the outer one in a single pass, so
    // the key need not be copied again.
    for (auto &b : pad)
        b ^= 0x36 ^ 0x5c;
    Digest::init(h.outer);
    Digest::update(h.outer, pad, sizeof pad);
    wipe_secret(pad, sizeof pad);
}

// Message data goes to the inner digest only; the outer one waits with its pad already absorbed.
template <class Digest>
void hmac_update(Hmac<Digest> &h, const void *data, size_t len)
{
    Digest::update(h.inner, data, len);
}

template <class Digest>
void hmac_final(Hmac<Digest> &h, uint8_t *out)
{
    uint8_t inner[Digest::digest_size];
    // The inner digest has to be finished first, as its result is the outer digest's message. Each
    // final call wipes its own context, so h needs hmac_init before another use.
    Digest::final(h.inner, inner);
    Digest::update(h.outer, inner, sizeof inner);
    Digest::final(h.outer, out);
    wipe_secret(inner, sizeof inner);
}

// The header only declares these templates, so other source files link against the instances made
// here. A further digest type needs its own three lines.
template void hmac_init<Md5>(Hmac<Md5> &, const void *, size_t);
template void hmac_update<Md5>(Hmac<Md5> &, const void *, size_t);
template void hmac_final<Md5>(Hmac<Md5> &, uint8_t *);
template void hmac_init<Sha1>(Hmac<Sha1> &, const void *, size_t);
template void hmac_update<Sha1>(Hmac<Sha1> &, const void *, size_t);
template void hmac_final<Sha1>(Hmac<Sha1> &, uint8_t *);

// h needs no wipe of its own here, because hmac_final leaves both of its contexts cleared.
void hmac_md5(const void *key, size_t key_len, const void *data, size_t len, uint8_t out[16])
{
    Hmac<Md5> h;
    hmac_init(h, key, key_len);
    hmac_update(h, data, len);
    hmac_final(h, out);
}

void hmac_sha1(const void *key, size_t key_len, const void *data, size_t len, uint8_t out[20])
{
    Hmac<Sha1> h;
    hmac_init(h, key, key_len);
    hmac_update(h, data, len);
    hmac_final(h, out);
}

// PBKDF2 needs the raw compression function: after the first round every HMAC input is one
// 20-byte digest, so each iteration is two single-block compressions from the saved pad states.
void sha1_compress_state(uint32_t state[5], const uint8_t block[64]) { sha1_block(state, block); }
