// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/HSCrypt.hpp"

#include "engine/Pump.hpp"

#include <array>
#include <cstring>
#include <string.h>  // explicit_bzero

namespace cloakbox {

namespace {

constexpr std::uint32_t kStartRegister = 0x13579BDF;
constexpr std::uint32_t kFeedback = 0x40000031;
constexpr std::uint32_t kTopBit = 0x80000000;

// Files go through in blocks of this size. The keystream runs on across
// blocks, so the block size leaves no trace in a locked file. A file of at
// least one block is enciphered on a second thread, which works on one
// block while this thread reads the next ones and writes the ones before.
constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::int64_t kThreadFrom = kBlockSize;

// Eight register steps, one keystream byte. Which way each step goes
// depends only on bit 0 of R at that moment, and over eight steps that bit
// only ever comes from the low eight bits of the starting R (a step that
// outputs 1 leaves bit 0 at 0 and changes no bit below bit 4 other than
// bit 0, and there are at most seven shifts before the eighth step). Every
// step maps R to ((R >> s) & A) ^ B for some s, A, B, and so do eight of
// them; the table holds s, A, B and the keystream byte for each low byte.
struct ByteStep {
    std::uint32_t mask;
    std::uint32_t flip;
    std::uint8_t shift;
    std::uint8_t key;
};

using StepTable = std::array<ByteStep, 256>;

StepTable BuildTable() {
    StepTable table{};
    for (std::uint32_t low = 0; low < 256; ++low) {
        std::uint32_t r = low;  // the real register's low bits decide every step
        std::uint32_t mask = 0xFFFFFFFF, flip = 0, shift = 0, key = 0;
        for (int i = 0; i < 8; ++i) {
            if (r & 1) {
                r = (r ^ kFeedback) | kTopBit;
                mask &= ~kTopBit;
                flip = ((flip ^ kFeedback) & ~kTopBit) | kTopBit;
                key = (key << 1) | 1;
            } else {
                r >>= 1;
                mask >>= 1;
                flip >>= 1;
                ++shift;
                key <<= 1;
            }
        }
        table[low] = ByteStep{mask, flip, static_cast<std::uint8_t>(shift), static_cast<std::uint8_t>(key)};
    }
    return table;
}

const StepTable& Table() {
    static const StepTable table = BuildTable();  // thread-safe one-time set-up
    return table;
}

// Long runs take a second road to the same keystream. Call "decision" the
// bit 0 that a register step finds: a 1 makes the output bits 1, 0 (the
// step that XORs, then the shift that always follows), a 0 makes the
// output bit 0 (a shift). Between two shifts, a decision of 1 flips the
// register bits that will be decided 4, 5, 30 and 31 shifts later (the
// bit 31 that it sets has just come in as 0 - except at the very first
// step, which the start below runs through the plain rule). So from the
// 32nd decision on, d[j] = d[j-4] ^ d[j-5] ^ d[j-30] ^ d[j-31], a linear
// recurrence over GF(2) with polynomial P = 1 + x^4 + x^5 + x^30 + x^31.
// P^16 = 1 + x^64 + x^80 + x^480 + x^496 makes 64 decisions at a time out
// of earlier words (valid from decision 497 on); a 256-entry table then
// spreads each eight decisions into their 8 to 16 output bits.
constexpr std::size_t kBulkMin = 1024;  // below this the byte table is as quick

struct Spread {
    std::uint16_t bits;  // output bits, first one highest, right-aligned
    std::uint8_t count;  // 8 plus the number of ones
};

using SpreadTable = std::array<Spread, 256>;

SpreadTable BuildSpread() {
    SpreadTable table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned bits = 0, count = 0;
        for (unsigned i = 0; i < 8; ++i) {
            if ((b >> i) & 1) {
                bits = (bits << 2) | 2;
                count += 2;
            } else {
                bits <<= 1;
                count += 1;
            }
        }
        table[b] = Spread{static_cast<std::uint16_t>(bits), static_cast<std::uint8_t>(count)};
    }
    return table;
}

const SpreadTable& SpreadBits() {
    static const SpreadTable table = BuildSpread();
    return table;
}

// Collects output bits and stores whole keystream bytes, first bit in bit 7.
struct BitWriter {
    std::uint64_t acc = 0;  // pending bits at the top
    unsigned count = 0;     // how many are pending, below 8 between calls
    std::uint8_t* out;

    // n <= 56 bits, the first one highest.
    void Add(std::uint64_t bits, unsigned n) {
        acc |= bits << (64 - count - n);
        count += n;
        const std::uint64_t be = __builtin_bswap64(acc);
        std::memcpy(out, &be, sizeof be);  // the buffer has room to spare
        const unsigned whole = count >> 3;
        out += whole;
        acc <<= 8 * whole;
        count -= 8 * whole;
    }
};

// Decisions as bits, decision j at bit j % 64 of word j / 64.
class Decisions {
public:
    static constexpr std::size_t kHistory = 8;   // words the recurrence reaches back
    static constexpr std::size_t kWords = kHistory + 256;

    // The first 512 decisions straight from the register.
    explicit Decisions(std::uint32_t r) {
        for (std::size_t w = 0; w < kHistory; ++w) {
            std::uint64_t word = 0;
            for (unsigned b = 0; b < 64; ++b) {
                const std::uint32_t bit = r & 1;
                word |= std::uint64_t{bit} << b;
                if (bit) r = (r ^ kFeedback) | kTopBit;
                r >>= 1;
            }
            d_[w] = word;
        }
    }

    // Makes sure that at least 32 decisions from `pos` on are in.
    void Ensure(std::size_t& pos) {
        if (filled_ * 64 - pos >= 32) return;
        if (filled_ == kWords) {
            std::memmove(d_, d_ + kWords - kHistory, kHistory * sizeof d_[0]);
            pos -= (kWords - kHistory) * 64;
            filled_ = kHistory;
        }
        for (; filled_ < kWords; ++filled_) {
            const std::size_t w = filled_;
            d_[w] = d_[w - 1] ^ (d_[w - 2] >> 48 | d_[w - 1] << 16) ^ (d_[w - 8] >> 32 | d_[w - 7] << 32) ^
                    (d_[w - 8] >> 16 | d_[w - 7] << 48);
        }
    }

    std::size_t End() const { return filled_ * 64; }
    // Sixteen decisions from `pos`.
    unsigned Pair(std::size_t pos) const { return static_cast<unsigned>(From(pos)) & 0xFFFF; }
    // At least 57 decisions from any `pos` (the ones past End() are junk).
    std::uint64_t From(std::size_t pos) const {
        const std::size_t w = pos >> 6;
        const unsigned off = pos & 63;
        return d_[w] >> off | (d_[w + 1] << 1) << (63 - off);
    }
    unsigned Bit(std::size_t pos) const { return static_cast<unsigned>(d_[pos >> 6] >> (pos & 63)) & 1; }

    // The n decisions (n < 32) that end just before `pos`, the earliest in bit 0.
    std::uint32_t Before(std::size_t pos, unsigned n) const {
        const std::size_t from = pos - n;
        const unsigned off = from & 63;
        std::uint64_t v = d_[from >> 6] >> off;
        if (off + n > 64) v |= d_[(from >> 6) + 1] << (64 - off);
        return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << n) - 1));
    }

private:
    std::uint64_t d_[kWords + 1] = {};  // one spare word for From
    std::size_t filled_ = kHistory;
};

// dst[i] ^= src[i], a word at a time.
void XorInto(std::uint8_t* dst, const std::uint8_t* src, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, dst + i, 8);
        std::memcpy(&b, src + i, 8);
        a ^= b;
        std::memcpy(dst + i, &a, 8);
    }
    for (; i < n; ++i) dst[i] ^= src[i];
}

// On x86-64 a second copy is built for processors with BMI2 and AVX2
// (its shifts by a variable amount take one instruction) and picked when
// the program starts. Not under the thread checker, whose run-time is not
// yet set up when the choice is made.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define CLOAKBOX_KEYSTREAM_CLONES __attribute__((target_clones("default", "arch=x86-64-v3")))
#else
#define CLOAKBOX_KEYSTREAM_CLONES
#endif

// n >= kBulkMin bytes; leaves r exactly where the plain rule would.
CLOAKBOX_KEYSTREAM_CLONES void BulkCrypt(std::uint32_t& r, std::uint8_t* data, std::size_t n) {
    const SpreadTable& spread = SpreadBits();
    Decisions d(r);
    std::size_t pos = 0;  // the next decision
    // Keystream of one round: at most two bytes per byte of decisions.
    std::uint8_t ks[Decisions::kWords * 8 * 2 + 16];
    BitWriter w{0, 0, ks};
    const std::uint64_t total = std::uint64_t{n} * 8;
    std::uint64_t made = 0;  // keystream bits so far
    std::size_t done = 0;    // data bytes enciphered
    auto apply = [&] {
        const std::size_t k = static_cast<std::size_t>(w.out - ks);
        XorInto(data + done, ks, k);
        done += k;
        w.out = ks;
    };
    while (made + 32 <= total) {
        d.Ensure(pos);
        const std::size_t end = d.End();
        // 28 decisions at a time (three bytes and four bits of them),
        // at most 56 keystream bits.
        while (pos + 28 <= end && made + 56 <= total) {
            const std::uint64_t v = d.From(pos);
            const Spread& a = spread[v & 0xFF];
            const Spread& b = spread[(v >> 8) & 0xFF];
            const Spread& c = spread[(v >> 16) & 0xFF];
            const Spread& e = spread[(v >> 24) & 0x0F];  // four decisions, then four 0 bits
            const unsigned ce = c.count + e.count - 4;
            const unsigned bce = b.count + ce;
            const std::uint64_t bits = std::uint64_t{a.bits} << bce | std::uint64_t{b.bits} << ce |
                                       std::uint64_t{c.bits} << (e.count - 4) | (e.bits >> 4);
            w.Add(bits, a.count + bce);
            made += a.count + bce;
            pos += 28;
        }
        while (pos + 16 <= end && made + 32 <= total) {
            const unsigned pair = d.Pair(pos);
            const Spread& a = spread[pair & 0xFF];
            const Spread& b = spread[pair >> 8];
            const unsigned count = a.count + b.count;
            w.Add(std::uint64_t{a.bits} << b.count | b.bits, count);
            made += count;
            pos += 16;
        }
        apply();
    }
    // The last few bits one decision at a time: the data may end between
    // the 1 and the 0 of a decision.
    d.Ensure(pos);
    bool halfway = false;
    while (made < total) {
        if (d.Bit(pos) == 0) {
            w.Add(0, 1);
            made += 1;
            ++pos;
        } else if (made + 2 <= total) {
            w.Add(2, 2);
            made += 2;
            ++pos;
        } else {
            w.Add(1, 1);
            made += 1;
            halfway = true;
        }
    }
    apply();
    // The register after `pos` shifts holds the flips of the last 31
    // decisions (bits that came in later are all 0).
    r = d.Before(pos, 4) ^ d.Before(pos, 5) ^ d.Before(pos, 30) ^ d.Before(pos, 31);
    if (halfway) r = (r ^ kFeedback) | kTopBit;
}

void Burn(void* p, std::size_t n) noexcept {
    if (n != 0) explicit_bzero(p, n);
}

// Pushes every byte after the current position of `source` through the
// keystream into `out` (none: the bytes are only seen), in place.
// `onPlain` sees the plain side.
void Pass(THSCrypt& cipher, platform::File& source, platform::AtomicFile* out, const pump::Bytes& onPlain,
          bool locking) {
    // The cipher belongs to the worker's thread until the pump ends.
    const auto crypt = [&cipher](const std::uint8_t*, std::size_t n, bool, std::uint8_t* data) {
        cipher.CryptBuffer(data, n);
        return n;
    };
    pump::Run(source, {.blockSize = kBlockSize, .threadFrom = kThreadFrom, .block = crypt},
              pump::FileEnds(source, source.Path(), out, out ? out->Target() : std::string(),
                             locking ? onPlain : nullptr, locking ? nullptr : onPlain));
}

}  // namespace

bool IsLockedMagic(const void* head, std::size_t n) {
    if (n < kMagicSize || head == nullptr) return false;
    return std::memcmp(head, kLockedMagic, kMagicSize) == 0 || std::memcmp(head, kLockedMagicOld, kMagicSize) == 0;
}

void THSCrypt::SetupKey() {
    std::array<std::uint8_t, 4> k{};
    if (Key.empty()) {
        k.fill(static_cast<std::uint8_t>(kDefaultKeyChar));
    } else {
        // Shorter keys repeat from their first character: a, ab, abc become
        // aaaa, abab, abca.
        for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(Key[i % Key.size()]);
    }
    r_ = std::uint32_t{k[0]} << 24 | std::uint32_t{k[1]} << 16 | std::uint32_t{k[2]} << 8 | std::uint32_t{k[3]};
    if (r_ == 0) r_ = kStartRegister;
    Burn(k.data(), k.size());
    Burn(Key.data(), Key.size());
    Key.clear();
}

void THSCrypt::CryptByte(std::uint8_t& b) { CryptBuffer(&b, 1); }

void THSCrypt::CryptBuffer(std::uint8_t* data, std::size_t n) {
    if (n >= kBulkMin) {
        BulkCrypt(r_, data, n);
        return;
    }
    const StepTable& table = Table();
    std::uint32_t r = r_;
    for (std::size_t i = 0; i < n; ++i) {
        const ByteStep& step = table[r & 0xFF];
        r = ((r >> step.shift) & step.mask) ^ step.flip;
        data[i] ^= step.key;
    }
    r_ = r;
}

void THSCrypt::CryptString(std::string& s) {
    CryptBuffer(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
}

namespace {

void LockInto(THSCrypt& cipher, platform::File& source, platform::AtomicFile& out, const WriteOptions& options) {
    pump::Write(out, kLockedMagic, kMagicSize, out.Target());
    Pass(cipher, source, &out, options.onPlain, /*locking=*/true);
}

// The magic, which must be there; nothing is created before it was read.
void ReadMagic(platform::File& source) {
    std::uint8_t head[kMagicSize];
    if (pump::ReadSome(source, head, kMagicSize, source.Path()) != kMagicSize || !IsLockedMagic(head, kMagicSize))
        throw platform::Error(platform::ErrorKind::Other, source.Path() + " is not a locked file");
}

// The body after the magic.
void UnlockBody(THSCrypt& cipher, platform::File& source, platform::AtomicFile& out, const WriteOptions& options) {
    cipher.EncryptionLevel = elWeak32bit;
    Pass(cipher, source, &out, options.onPlain, /*locking=*/false);
}

}  // namespace

bool THSCrypt::Guarded(const std::function<void()>& body) {
    const auto failure = pump::Attempt(body);
    LastError = failure ? failure->what() : "";
    return !failure;
}

bool THSCrypt::EncryptFile(const std::string& src, const std::string& dst, const WriteOptions& options) {
    SetupKey();
    return Guarded([&] {
        pump::FileToFile(src, dst, options, {.body = [&](platform::File& source, platform::AtomicFile& out) {
                                                 LockInto(*this, source, out, options);
                                             }});
    });
}

bool THSCrypt::DecryptFile(const std::string& src, const std::string& dst, const WriteOptions& options) {
    SetupKey();
    return Guarded([&] {
        pump::FileToFile(src, dst, options,
                         {.readHead = ReadMagic, .body = [&](platform::File& source, platform::AtomicFile& out) {
                              UnlockBody(*this, source, out, options);
                          }});
    });
}

void THSCrypt::Encrypt(platform::File& source, platform::AtomicFile& out, const WriteOptions& options) {
    SetupKey();
    LockInto(*this, source, out, options);
}

void THSCrypt::Verify(platform::File& locked, const pump::Bytes& onPlain) {
    SetupKey();
    ReadMagic(locked);
    Pass(*this, locked, nullptr, onPlain, /*locking=*/false);
}

void THSCrypt::Decrypt(platform::File& source, platform::AtomicFile& out, const WriteOptions& options) {
    SetupKey();
    ReadMagic(source);
    UnlockBody(*this, source, out, options);
}

}  // namespace cloakbox
