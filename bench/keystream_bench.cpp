// SPDX-License-Identifier: GPL-3.0-or-later
// The keystream alone, against the plain rule of eight register steps per
// byte: THSCrypt::CryptBuffer on short pieces (its byte table) and on long
// ones (decisions a word at a time, as files go through). Prints the rates
// and the ratios to the bit loop.
#include "engine/HSCrypt.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 1 << 20;

void BitLoop(std::uint8_t* data, std::size_t n, std::uint32_t& r) {
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t k = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (r & 1) {
                r = (r ^ 0x40000031u) | 0x80000000u;
                k = static_cast<std::uint8_t>((k << 1) | 1);
            } else {
                r >>= 1;
                k = static_cast<std::uint8_t>(k << 1);
            }
        }
        data[i] ^= k;
    }
}

void BM_BitLoop(benchmark::State& state) {
    std::vector<std::uint8_t> buffer(kBufferSize, 0x5A);
    std::uint32_t r = 0x13579BDF;
    for (auto _ : state) {
        BitLoop(buffer.data(), buffer.size(), r);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferSize));
}
BENCHMARK(BM_BitLoop);

// CryptBuffer over the whole buffer in pieces of state.range(0) bytes.
void Pieces(benchmark::State& state) {
    const auto piece = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> buffer(kBufferSize, 0x5A);
    cloakbox::THSCrypt cipher;
    for (auto _ : state) {
        for (std::size_t at = 0; at < buffer.size(); at += piece) cipher.CryptBuffer(buffer.data() + at, piece);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kBufferSize));
}

void BM_ByteTable(benchmark::State& state) { Pieces(state); }
BENCHMARK(BM_ByteTable)->Arg(512);

void BM_LongRun(benchmark::State& state) { Pieces(state); }
BENCHMARK(BM_LongRun)->Arg(64 * 1024);

// The console report, plus the rates kept for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rate;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) rate[run.benchmark_name()] = it->second.value;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double bits = reporter.rate["BM_BitLoop"];
    const double table = reporter.rate["BM_ByteTable/512"];
    const double run = reporter.rate["BM_LongRun/65536"];
    if (bits > 0 && table > 0 && run > 0) {
        std::printf("\nkeystream MiB/s: bit loop %.0f, byte table %.0f (%.1fx), 64 KiB runs %.0f (%.1fx)\n",
                    bits / 1048576.0, table / 1048576.0, table / bits, run / 1048576.0, run / bits);
    }
    return 0;
}
