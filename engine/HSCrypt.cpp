#include "engine/HSCrypt.hpp"

#include "platform/Files.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string.h>  // explicit_bzero
#include <vector>

namespace cloakbox {

namespace {

constexpr std::uint32_t kStartRegister = 0x13579BDF;
constexpr std::uint32_t kFeedback = 0x40000031;
constexpr std::uint32_t kTopBit = 0x80000000;

// Files go through in blocks of this size. The keystream runs on across
// blocks, so the block size leaves no trace in a locked file.
constexpr std::size_t kBlockSize = 64 * 1024;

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

void Burn(void* p, std::size_t n) noexcept {
    if (n != 0) explicit_bzero(p, n);
}

std::string Reason(int code) {
    if (code == EWOULDBLOCK) return "it is in use by another program";
    return std::strerror(code);
}

// A failure already worded for the user.
struct Failed {
    std::string message;
};

// Reads until n bytes are in or the end of the file.
std::size_t ReadSome(platform::File& file, std::uint8_t* buffer, std::size_t n, const std::string& src) {
    try {
        return file.Read(buffer, n);
    } catch (const platform::IoError& e) {
        throw Failed{"cannot read " + src + ": " + Reason(e.Code())};
    }
}

platform::File OpenSource(const std::string& src) {
    if (platform::DirectoryExists(src)) throw Failed{"cannot open " + src + ": " + std::strerror(EISDIR)};
    if (!platform::FileExists(src)) throw Failed{"cannot open " + src + ": " + std::strerror(ENOENT)};
    try {
        platform::OpenOptions options;
        options.lock = platform::Lock::Exclusive;
        options.regularOnly = true;
        return platform::File::OpenRead(src, options);
    } catch (const platform::IoError& e) {
        const int code = e.Code();
        throw Failed{"cannot open " + src + ": " + (code == EINVAL ? "not a regular file" : Reason(code))};
    }
}

// The destination must not be the source under another name, nor a folder.
void CheckDestination(const platform::File& source, const std::string& src, const std::string& dst) {
    if (platform::DirectoryExists(dst)) throw Failed{"cannot write " + dst + ": " + std::strerror(EISDIR)};
    const auto dstId = platform::IdOf(dst);
    platform::FileId srcId;
    try {
        srcId = source.Id();
    } catch (const platform::IoError& e) {
        throw Failed{"cannot read " + src + ": " + Reason(e.Code())};
    }
    if (dstId && *dstId == srcId) throw Failed{"cannot write " + dst + ": it is the same file as " + src};
}

// Pushes every byte after the current position of `source` through the
// keystream into `out`, then commits `out`. `onPlain` sees the plain side.
void Pass(THSCrypt& cipher, platform::File& source, const std::string& src, platform::AtomicFile& out,
          const std::string& dst, const WriteOptions& options, bool locking) {
    std::vector<std::uint8_t> buffer(kBlockSize);
    try {
        for (;;) {
            const std::size_t m = ReadSome(source, buffer.data(), buffer.size(), src);
            if (m == 0) break;
            if (locking && options.onPlain) options.onPlain(buffer.data(), m);
            cipher.CryptBuffer(buffer.data(), m);
            if (!locking && options.onPlain) options.onPlain(buffer.data(), m);
            try {
                out.Write(buffer.data(), m);
            } catch (const platform::IoError& e) {
                throw Failed{"cannot write " + dst + ": " + Reason(e.Code())};
            }
        }
        Burn(buffer.data(), buffer.size());
        if (options.beforeCommit && !options.beforeCommit(out)) {
            out.Abandon();
            throw Failed{"cannot write " + dst + ": the write was called off"};
        }
        try {
            out.Commit();
        } catch (const platform::IoError& e) {
            throw Failed{"cannot write " + dst + ": " + Reason(e.Code())};
        }
    } catch (...) {
        Burn(buffer.data(), buffer.size());
        throw;
    }
}

template <typename Body>
bool Guarded(std::string& lastError, Body&& body) {
    lastError.clear();
    try {
        body();
        return true;
    } catch (const Failed& f) {
        lastError = f.message;
    } catch (const platform::IoError& e) {
        lastError = e.what();
    } catch (const std::bad_alloc&) {
        lastError = "out of memory";
    } catch (const std::exception& e) {
        lastError = e.what();
    } catch (...) {
        lastError = "unexpected failure";
    }
    return false;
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

bool THSCrypt::EncryptFile(const std::string& src, const std::string& dst, const WriteOptions& options) {
    SetupKey();
    return Guarded(LastError, [&] {
        platform::File source = OpenSource(src);
        CheckDestination(source, src, dst);
        std::optional<platform::AtomicFile> out;
        try {
            out.emplace(dst, options.replace, options.tempFolder);
            out->Write(kLockedMagic, kMagicSize);
        } catch (const platform::IoError& e) {
            throw Failed{"cannot write " + dst + ": " + Reason(e.Code())};
        }
        Pass(*this, source, src, *out, dst, options, /*locking=*/true);
    });
}

bool THSCrypt::DecryptFile(const std::string& src, const std::string& dst, const WriteOptions& options) {
    SetupKey();
    return Guarded(LastError, [&] {
        platform::File source = OpenSource(src);
        std::uint8_t head[kMagicSize];
        if (ReadSome(source, head, kMagicSize, src) != kMagicSize || !IsLockedMagic(head, kMagicSize))
            throw Failed{src + " is not a locked file"};
        EncryptionLevel = elWeak32bit;
        CheckDestination(source, src, dst);
        std::optional<platform::AtomicFile> out;
        try {
            out.emplace(dst, options.replace, options.tempFolder);
        } catch (const platform::IoError& e) {
            throw Failed{"cannot write " + dst + ": " + Reason(e.Code())};
        }
        Pass(*this, source, src, *out, dst, options, /*locking=*/false);
    });
}

}  // namespace cloakbox
