// SPDX-License-Identifier: GPL-3.0-or-later
// The file wiper.
//
// Every pass overwrites the file in place, from offset 0, through a
// descriptor opened without truncating: re-creating the file would let the
// file system put the new bytes on fresh blocks and leave the old contents
// on the disk. Each pass is flushed with fdatasync before the next starts,
// so the passes reach the disk and not only the page cache. Only regular
// files are wiped and a symbolic link is never followed.
//
// Even so, no overwrite can reach every copy of the data on a copy-on-write
// file system (btrfs, ZFS), in a file system journal, in snapshots or
// backups, or on an SSD (wear levelling and remapped blocks keep old
// blocks out of reach). The command-line help says so too.
#include "engine/Wipe1.hpp"

#include "platform/DataFolder.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace cloakbox {

namespace {

std::uint64_t SplitMix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

// xoshiro256**: fast, non-cryptographic, good enough to fill a wipe pass.
class Xoshiro256 {
public:
    explicit Xoshiro256(std::uint64_t seed) {
        for (auto& word : s_) word = SplitMix64(seed);
    }

    std::uint64_t Next() {
        const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = Rotl(s_[3], 45);
        return result;
    }

private:
    static std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> s_{};
};

namespace {

// Seeded from the clock at every run: the milliseconds since midnight UTC,
// mixed with the nanoseconds of the wall clock and the monotonic clock so
// that two runs within one millisecond still differ.
std::uint64_t ClockSeed() {
    timespec wall{};
    timespec mono{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    ::clock_gettime(CLOCK_MONOTONIC, &mono);
    const auto msSinceMidnight = static_cast<std::uint64_t>(wall.tv_sec % 86400) * 1000 +
                                 static_cast<std::uint64_t>(wall.tv_nsec / 1000000);
    std::uint64_t mix = msSinceMidnight;
    std::uint64_t seed = SplitMix64(mix);
    mix ^= static_cast<std::uint64_t>(wall.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(wall.tv_nsec);
    seed ^= SplitMix64(mix);
    mix ^= static_cast<std::uint64_t>(mono.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(mono.tv_nsec);
    seed ^= SplitMix64(mix);
    return seed;
}

// Bytes drawn uniformly from 1 to 240: the bytes of the generator's 64-bit
// outputs, lowest first, each below 240 kept (plus one), the others
// rejected, so no value is favoured the way a modulo would favour some.
// The block ends with the byte that fills it; the rest of that output is
// dropped. Every way of filling below gives the same bytes.

// One output at a time, without a branch: each byte is stored at the next
// free place, which moves on only when the byte is kept. Returns how far
// the block is filled; the rest is left for FillTail.
std::size_t FillWords(Xoshiro256& rng, std::uint8_t* block, std::size_t size, std::size_t filled) {
    while (filled + 8 <= size) {
        std::uint64_t word = rng.Next();
        for (int i = 0; i < 8; ++i, word >>= 8) {
            const auto b = static_cast<std::uint8_t>(word);
            block[filled] = static_cast<std::uint8_t>(b + 1);
            filled += b < 240 ? 1 : 0;
        }
    }
    return filled;
}

void FillTail(Xoshiro256& rng, std::uint8_t* block, std::size_t size, std::size_t filled) {
    while (filled < size) {
        std::uint64_t word = rng.Next();
        for (int i = 0; i < 8 && filled < size; ++i, word >>= 8) {
            const auto b = static_cast<std::uint8_t>(word & 0xFF);
            if (b < 240) block[filled++] = static_cast<std::uint8_t>(b + 1);
        }
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Two outputs at a time: the kept bytes of each half are moved together by
// one shuffle (the table gives, for every pattern of kept bytes, where
// each comes from) and stored as eight bytes, of which the kept ones
// count.
struct KeptBytes {
    std::uint8_t from[256][8];
    std::uint8_t count[256];
};

const KeptBytes& KeptTable() {
    static const KeptBytes table = [] {
        KeptBytes t{};
        for (unsigned mask = 0; mask < 256; ++mask) {
            unsigned k = 0;
            for (unsigned i = 0; i < 8; ++i)
                if ((mask >> i) & 1) t.from[mask][k++] = static_cast<std::uint8_t>(i);
            t.count[mask] = static_cast<std::uint8_t>(k);
            for (; k < 8; ++k) t.from[mask][k] = 0x80;   // a zero byte, never counted
        }
        return t;
    }();
    return table;
}

__attribute__((target("ssse3"))) std::size_t FillPairs(Xoshiro256& rng, std::uint8_t* block, std::size_t size) {
    const KeptBytes& table = KeptTable();
    const __m128i highest = _mm_set1_epi8(static_cast<char>(239));
    const __m128i one = _mm_set1_epi8(1);
    std::size_t filled = 0;
    while (filled + 16 <= size) {
        const std::uint64_t low = rng.Next();
        const std::uint64_t high = rng.Next();
        const __m128i raw = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
        const auto kept =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(raw, highest), raw)));
        const __m128i plus = _mm_add_epi8(raw, one);
        const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table.from[kept & 0xFF]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(block + filled), _mm_shuffle_epi8(plus, first));
        filled += table.count[kept & 0xFF];
        const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table.from[kept >> 8]));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(block + filled), _mm_shuffle_epi8(_mm_srli_si128(plus, 8), second));
        filled += table.count[kept >> 8];
    }
    return filled;
}

bool HasPairs() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

void FillBlock(Xoshiro256& rng, std::uint8_t* block, std::size_t size) {
    std::size_t filled = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (HasPairs()) filled = FillPairs(rng, block, size);
#endif
    filled = FillWords(rng, block, size, filled);
    FillTail(rng, block, size, filled);
}

}  // namespace

std::string Twipe::LeftoverPath() { return platform::DataFolder() + "/" + std::string(8, '\xFF'); }

namespace {

// 1. The fixed leftover file goes first.
void RemoveLeftover() {
    const std::string leftover = Twipe::LeftoverPath();
    if (!platform::DeleteFile(leftover) && errno != ENOENT && errno != ENOTDIR)
        throw platform::Error("delete", leftover, errno);
}

}  // namespace

bool Twipe::Note(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    seen_ = Seen{st.st_dev, st.st_ino, st.st_size, st.st_ctim};
    return true;
}

bool Twipe::AsNoted(int fd) const {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_dev == seen_.device && st.st_ino == seen_.inode &&
           st.st_size == seen_.size && st.st_ctim.tv_sec == seen_.changed.tv_sec &&
           st.st_ctim.tv_nsec == seen_.changed.tv_nsec;
}

bool Twipe::Pass(platform::File& out, Xoshiro256& rng, std::int64_t size, std::int64_t pass, std::int64_t passes) {
    std::array<std::uint8_t, kBlockSize> block;
    const Xoshiro256 start = rng;
    out.Seek(0);
    std::int64_t offset = 0;
    do {
        FillBlock(rng, block.data(), block.size());
        // Someone else wrote to the file (or cut or grew it) since the
        // wiper's own last write: their bytes are not the wiper's to
        // destroy.
        if (!AsNoted(out.Fd())) {
            changedByOther_ = true;
            return false;
        }
        out.WriteAll(block.data(), block.size());
        Note(out.Fd());
        offset += static_cast<std::int64_t>(kBlockSize);
        if (OnProgress) OnProgress(pass, passes, std::min(offset, size), size);
    } while (offset < size);
    out.DataSync();
    if (pass + 1 == passes && VerifyLastPass) lastPassVerified_ = ReadBack(out, start, offset);
    return true;
}

// Reads the pass just written back through the same descriptor and
// compares it with the bytes the generator gave from `start`. The pages are
// dropped from the cache first, so that where the kernel allows the bytes
// come from the device.
bool Twipe::ReadBack(platform::File& file, Xoshiro256 rng, std::int64_t length) {
    ::posix_fadvise(file.Fd(), 0, length, POSIX_FADV_DONTNEED);
    std::array<std::uint8_t, kBlockSize> expected;
    std::array<std::uint8_t, kBlockSize> found;
    try {
        file.Seek(0);
        for (std::int64_t offset = 0; offset < length; offset += static_cast<std::int64_t>(kBlockSize)) {
            FillBlock(rng, expected.data(), expected.size());
            if (file.Read(found.data(), found.size()) != found.size() || found != expected) return false;
        }
    } catch (const platform::Error&) {
        return false;
    }
    return true;
}

void Twipe::Execute() {
    passesDone_ = 0;
    lastPassVerified_ = false;
    changedByOther_ = false;
    RemoveLeftover();

    // 2. A fresh generator for this run.
    Xoshiro256 rng(ClockSeed());

    // 3. Access probe: an existing regular file, opened for reading and
    // writing, never through a symbolic link.
    platform::File probe;
    try {
        probe = platform::File::OpenReadWrite(FileName, platform::kRegularNoFollow);
    } catch (const platform::Error&) {
        if (ShowBusy && prompt) prompt->Message("Cannot access " + FileName, "Cloakbox");
        return;
    }

    // 4. Size, 64-bit.
    const std::int64_t size = probe.Size();
    if (!Note(probe.Fd())) throw platform::Error("stat", FileName, errno);
    probe.Close();

    // 5. The passes, each through a descriptor of its own, and each on the
    // file the wiper last wrote, unchanged since.
    const std::int64_t passes = PassesFor(Multiplier);
    for (std::int64_t pass = 0; pass < passes; ++pass) {
        platform::File out;
        try {
            out = platform::File::OpenReadWrite(FileName, platform::kRegularNoFollow);
        } catch (const platform::Error&) {
            continue;   // this pass cannot write; the next one may
        }
        if (!Pass(out, rng, size, pass, passes)) return;
        out.Close();
        ++passesDone_;
        if (ShouldStop && ShouldStop()) break;
    }
}

void Twipe::Execute(platform::File& file) {
    passesDone_ = 0;
    lastPassVerified_ = false;
    changedByOther_ = false;
    RemoveLeftover();
    Xoshiro256 rng(ClockSeed());
    const std::int64_t size = file.Size();
    if (!Note(file.Fd())) throw platform::Error("stat", file.Path(), errno);
    const std::int64_t passes = PassesFor(Multiplier);
    for (std::int64_t pass = 0; pass < passes; ++pass) {
        if (!Pass(file, rng, size, pass, passes)) return;
        ++passesDone_;
        if (ShouldStop && ShouldStop()) break;
    }
}

}  // namespace cloakbox
