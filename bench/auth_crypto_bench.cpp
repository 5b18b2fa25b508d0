// Speed of auth's own PBKDF2, SHA-1, HMAC-SHA1, PRF and AES key wrap against OpenSSL's libcrypto
// on the same machine. Pairs are named ours/... and libcrypto/...; bench/auth-crypto.sh runs this
// with libcrypto's generic and accelerated code and prints the ratios.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

#include "auth/crypto/crypto.h"

namespace {

// Times auth's hashing, key derivation and key wrapping next to libcrypto's, with one function for
// each side of a pair. Inputs and buffers are prepared before the loop over state, so only the
// loop body is measured. Apart from the PBKDF2 pair, inputs come from data_of, whose fixed pattern
// (7, 38, 69 and so on, modulo 256) gives both sides the same bytes on every run. DoNotOptimize
// keeps the results in use so that the calls are not optimised away. The registrations at the end
// choose the sizes read through state.range(0).
std::vector<uint8_t> data_of(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++)
        v[i] = uint8_t(i * 31 + 7);
    return v;
}

void ours_sha1(benchmark::State &state)
{
    auto data = data_of(size_t(state.range(0)));
    uint8_t out[20];
    for (auto _ : state) {
        sha1(data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
    // Adds a bytes-per-second figure to the time per call, which makes the different input sizes
    // comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void libcrypto_sha1(benchmark::State &state)
{
    auto data = data_of(size_t(state.range(0)));
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned n;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), out, &n, EVP_sha1(), nullptr);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void ours_hmac_sha1(benchmark::State &state)
{
    auto key = data_of(32), data = data_of(size_t(state.range(0)));
    uint8_t out[20];
    for (auto _ : state) {
        hmac_sha1(key.data(), key.size(), data.data(), data.size(), out);
        benchmark::DoNotOptimize(out);
    }
}

void libcrypto_hmac_sha1(benchmark::State &state)
{
    auto key = data_of(32), data = data_of(size_t(state.range(0)));
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned n;
    for (auto _ : state) {
        HMAC(EVP_sha1(), key.data(), int(key.size()), data.data(), data.size(), out, &n);
        benchmark::DoNotOptimize(out);
    }
}

void ours_pbkdf2(benchmark::State &state)
{
    const uint8_t ssid[] = "ThisIsASSID";
    uint8_t pmk[32];
    for (auto _ : state) {
        // The terminator is left out of the SSID, giving 11 bytes. No iteration count or output
        // length is passed here, while the libcrypto call spells out both.
        pbkdf2_sha1("ThisIsAPassword", ssid, sizeof ssid - 1, pmk);
        benchmark::DoNotOptimize(pmk);
    }
}

void libcrypto_pbkdf2(benchmark::State &state)
{
    const uint8_t ssid[] = "ThisIsASSID";
    uint8_t pmk[32];
    for (auto _ : state) {
        // 15 is the password's length without its terminator. 32 bytes of output need two 20-byte
        // SHA-1 blocks, so one call runs 2 x 4096 = 8192 HMAC iterations.
        PKCS5_PBKDF2_HMAC_SHA1("ThisIsAPassword", 15, ssid, sizeof ssid - 1, 4096, 32, pmk);
        benchmark::DoNotOptimize(pmk);
    }
}

// PRF-512 of the PTK derivation (label, 0, 76 bytes of addresses and nonces, counter).
const char ptk_label[] = "Pairwise key expansion";

void ours_prf(benchmark::State &state)
{
    auto key = data_of(32), data = data_of(76);
    uint8_t out[64];
    for (auto _ : state) {
        prf(key.data(), 32, ptk_label, 22, data.data(), data.size(), out, 64);
        benchmark::DoNotOptimize(out);
    }
}

void libcrypto_prf(benchmark::State &state)
{
    auto key = data_of(32), data = data_of(76);
    // Four whole digests of 20 bytes are written although 64 bytes are wanted, so the buffer needs
    // 80.
    uint8_t out[80];
    // The message is 100 bytes: label at 0 to 21, a zero at 22 left by the fill, data at 23 to 98
    // and the counter at 99. It is built once; only the counter changes inside the timed loop.
    std::vector<uint8_t> msg(22 + 1 + data.size() + 1, 0);
    memcpy(msg.data(), ptk_label, 22);
    memcpy(msg.data() + 23, data.data(), data.size());
    for (auto _ : state) {
        for (uint8_t i = 0; i < 4; i++) {
            msg.back() = i;
            unsigned n;
            HMAC(EVP_sha1(), key.data(), 32, msg.data(), msg.size(), out + 20 * i, &n);
        }
        benchmark::DoNotOptimize(out);
    }
}

void ours_key_wrap(benchmark::State &state)
{
    auto kek = data_of(16), data = data_of(size_t(state.range(0)));
    // Key wrap puts out 8 bytes more than it takes in: 16 become 24, and 32 become 40.
    std::vector<uint8_t> out(data.size() + 8);
    for (auto _ : state) {
        aes_wrap(kek.data(), 16, data.data(), data.size(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

void libcrypto_key_wrap(benchmark::State &state)
{
    auto kek = data_of(16), data = data_of(size_t(state.range(0)));
    std::vector<uint8_t> out(data.size() + 16);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Without this flag, EVP refuses to initialise a wrap-mode cipher on the context.
    EVP_CIPHER_CTX_set_flags(ctx, EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    for (auto _ : state) {
        int n = 0;
        // Initialising inside the loop makes the key set-up part of the timing, matching aes_wrap,
        // which is handed the raw key on each call. The null IV selects the standard initial
        // value.
        EVP_EncryptInit_ex(ctx, EVP_aes_128_wrap(), nullptr, kek.data(), nullptr);
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), int(data.size()));
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
}

}  // namespace

// Both sides of a pair need the same sizes to be comparable. Padding adds a block here: 64 bytes
// take 2 SHA-1 blocks, 1024 take 17 and 16384 take 257.
BENCHMARK(ours_sha1)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(libcrypto_sha1)->Arg(64)->Arg(1024)->Arg(16384);
BENCHMARK(ours_hmac_sha1)->Arg(64)->Arg(1024);
BENCHMARK(libcrypto_hmac_sha1)->Arg(64)->Arg(1024);
BENCHMARK(ours_pbkdf2)->Unit(benchmark::kMillisecond);
BENCHMARK(libcrypto_pbkdf2)->Unit(benchmark::kMillisecond);
BENCHMARK(ours_prf);
BENCHMARK(libcrypto_prf);
// Key wrap works on 8-byte units and needs at least two of them, so 16 is the smallest size
// possible here.
BENCHMARK(ours_key_wrap)->Arg(16)->Arg(32);
BENCHMARK(libcrypto_key_wrap)->Arg(16)->Arg(32);
BENCHMARK_MAIN();
