// SPDX-License-Identifier: GPL-3.0-or-later
// What bounds the strong lock: one key derivation at the shipped Argon2id
// cost, and the secretstream alone on 64 KiB chunks in memory (no file, no
// flush). Each chunk's nonce depends on the chunk before, so the body
// cannot be spread over cores: the rate of BM_SealChunks is the most a
// strong lock of a large file can reach on this machine.
#include "engine/StrongLock.hpp"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t kTotal = 64 << 20;  // per iteration

void BM_KeyDerivation(benchmark::State& state) {
    unsigned char key[32];
    unsigned char salt[crypto_pwhash_SALTBYTES] = {};
    const char password[] = "a password of some length";
    for (auto _ : state) {
        if (crypto_pwhash(key, sizeof key, password, sizeof password - 1, salt, cloakbox::kStrongOpsLimit,
                          cloakbox::kStrongMemLimit, crypto_pwhash_ALG_ARGON2ID13) != 0)
            state.SkipWithError("out of memory");
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_KeyDerivation)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SealChunks(benchmark::State& state) {
    const std::vector<unsigned char> plain(cloakbox::kStrongChunkSize, 0x5A);
    std::vector<unsigned char> sealed(plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES);
    unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
    unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    crypto_secretstream_xchacha20poly1305_keygen(key);
    crypto_secretstream_xchacha20poly1305_state stream;
    crypto_secretstream_xchacha20poly1305_init_push(&stream, header, key);
    for (auto _ : state) {
        for (std::size_t done = 0; done < kTotal; done += plain.size()) {
            crypto_secretstream_xchacha20poly1305_push(&stream, sealed.data(), nullptr, plain.data(), plain.size(),
                                                       nullptr, 0, crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        }
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kTotal));
}
BENCHMARK(BM_SealChunks)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return EXIT_FAILURE;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return EXIT_SUCCESS;
}
