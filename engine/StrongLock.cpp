// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/StrongLock.hpp"

#include "engine/Pump.hpp"

#include <glib.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace cloakbox {

namespace {

using Failure = TStrongLock::Failure;
using Stream = crypto_secretstream_xchacha20poly1305_state;

// Header layout (docs/STRONG_LOCK.md): magic, version, Argon2id passes and
// memory (64-bit little-endian), salt, secretstream header, key check,
// header check.
constexpr std::size_t kVersionAt = kStrongMagicSize;
// Offsets after the magic: 1 version byte, 8 bytes of passes, 8 bytes of memory, the salt, the
// secretstream header, then two 32-byte checks. The static_assert ties their sum to
// kStrongHeaderSize.
constexpr std::size_t kOpsAt = kVersionAt + 1;
constexpr std::size_t kMemAt = kOpsAt + 8;
constexpr std::size_t kSaltAt = kMemAt + 8;
constexpr std::size_t kStreamAt = kSaltAt + crypto_pwhash_SALTBYTES;
constexpr std::size_t kKeyCheckAt = kStreamAt + crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t kCheckSize = 32;
constexpr std::size_t kHeaderCheckAt = kKeyCheckAt + kCheckSize;
static_assert(kHeaderCheckAt + kCheckSize == kStrongHeaderSize);
// The magic's array also holds its terminating NUL, which is never written.
static_assert(sizeof kStrongMagic == kStrongMagicSize + 1);

constexpr std::size_t kKeySize = 32;
// One size serves the Argon2id output, the kdf master key and the secretstream key.
static_assert(kKeySize == crypto_secretstream_xchacha20poly1305_KEYBYTES && kKeySize == crypto_kdf_KEYBYTES);
// Subkeys of the Argon2id output: one for the body, one for the key check.
constexpr char kKdfContext[crypto_kdf_CONTEXTBYTES + 1] = "CBSTRONG";
// Distinct ids give two unrelated subkeys from the same master key.
constexpr std::uint64_t kBodyKeyId = 1;
constexpr std::uint64_t kCheckKeyId = 2;

constexpr std::size_t kTagBytes = crypto_secretstream_xchacha20poly1305_ABYTES;
// Each sealed chunk is its plain bytes plus the tag bytes.
constexpr std::size_t kChunkCipher = kStrongChunkSize + kTagBytes;

// Files go through in blocks of whole chunks. A file of at least one block
// is enciphered on a second thread, which works on one block while this
// thread reads the next ones and writes the ones before.
constexpr std::size_t kChunksPerBlock = 16;
// A plain block of 16 chunks seals to exactly 16 sealed chunks. A full cipher block read when
// unlocking therefore holds whole chunks only, because every chunk but the last is full.
constexpr std::size_t kBlockPlain = kChunksPerBlock * kStrongChunkSize;
constexpr std::size_t kBlockCipher = kChunksPerBlock * kChunkCipher;
constexpr std::int64_t kThreadFrom = kBlockPlain;

using platform::Error;
using platform::ErrorKind;

Error Damaged(const std::string& file, const std::string& why) {
    return Error(ErrorKind::Damaged, file + ": the locked file is damaged (" + why + ")");
}

// "128 MiB", "64 KiB" or "1000 bytes", whichever is exact.
std::string SizeText(std::uint64_t n) {
    // 134217728 gives "128 MiB", 65536 gives "64 KiB", 1000 gives "1000 bytes". 0 is excluded from
    // the first two tests and gives "0 bytes".
    if (n != 0 && n % (1 << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n != 0 && n % (1 << 10) == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

void SodiumReady() {
    // The result is kept, so a failed start throws on every call, not only the first.
    static const int rc = sodium_init();  // once, thread-safe
    if (rc < 0) throw Error(ErrorKind::Other, "the cryptographic library could not be started");
}

// Memory from sodium_malloc: kept out of swap, behind guard pages, wiped
// when freed.
class SecureBytes {
public:
    // The comma operator starts the library before sodium_malloc. The memory is zeroed, so
    // unwritten bytes hold no old contents.
    explicit SecureBytes(std::size_t n) : data_((SodiumReady(), static_cast<unsigned char*>(sodium_malloc(n)))), size_(n) {
        if (!data_) throw std::bad_alloc();
        sodium_memzero(data_, size_);
    }
    // The moved-from object keeps a null pointer, which its destructor passes to sodium_free.
    SecureBytes(SecureBytes&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    ~SecureBytes() { sodium_free(data_); }  // takes nullptr

    unsigned char* Data() noexcept { return data_; }
    const unsigned char* Data() const noexcept { return data_; }
    std::size_t Size() const noexcept { return size_; }

private:
    unsigned char* data_;
    std::size_t size_;
};

// Everything a key opens, together in one guarded allocation.
struct Keys {
    unsigned char bodyKey[kKeySize];
    unsigned char checkKey[kKeySize];
    Stream stream;
};

// An alignment of 1 lets Keys sit at whatever address sodium_malloc returns. Being trivially
// destructible means freeing the bytes needs no destructor call.
static_assert(alignof(Keys) == 1 && std::is_trivially_destructible_v<Keys>);

class SecureKeys {
public:
    // bytes_ is declared before keys_, so the memory exists before Keys is value-initialised into
    // it.
    SecureKeys() : bytes_(sizeof(Keys)), keys_(new (bytes_.Data()) Keys{}) {}
    Keys& operator*() noexcept { return *keys_; }
    Keys* operator->() noexcept { return keys_; }

private:
    SecureBytes bytes_;
    Keys* keys_;
};

struct GFreeWiped {
    void operator()(gchar* s) const noexcept {
        // The GLib string is wiped up to its NUL before it is freed.
        sodium_memzero(s, std::strlen(s));
        g_free(s);
    }
};

// Moves the password out of `password` (which is wiped and emptied
// whatever happens) into locked memory, in Unicode NFC. The normalised
// copy that GLib makes is overwritten before it is freed.
SecureBytes TakePassword(platform::Secret& password, const char* verb, const std::string& file) {
    // The destructor burns the caller's password on every way out, including each throw below.
    struct Wipe {
        platform::Secret& s;
        ~Wipe() { platform::Burn(s); }
    } wipe{password};
    SodiumReady();
    const std::string where = std::string("cannot ") + verb + " " + file + ": ";
    if (password.empty()) throw Error(ErrorKind::UnusablePassword, where + "the password is empty");
    // Also refuses a NUL byte, which would end the password early.
    if (!g_utf8_validate(password.data(), static_cast<gssize>(password.size()), nullptr))
        throw Error(ErrorKind::UnusablePassword, where + "the password is not valid UTF-8");
    // g_utf8_normalize returns a new GLib string; the deleter wipes it when this function returns.
    std::unique_ptr<gchar, GFreeWiped> nfc(
        g_utf8_normalize(password.data(), static_cast<gssize>(password.size()), G_NORMALIZE_NFC));
    if (!nfc) throw Error(ErrorKind::UnusablePassword, where + "the password is not valid UTF-8");
    // Only the normalised bytes are copied into locked memory, without a terminating NUL.
    SecureBytes text(std::strlen(nfc.get()));
    std::memcpy(text.Data(), nfc.get(), text.Size());
    return text;
}

void PutLe64(unsigned char* p, std::uint64_t v) {
    // Example: 0x0102 is stored as 02 01 00 00 00 00 00 00; GetLe64 reads it back from the last
    // byte down.
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::uint64_t GetLe64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void HeaderCheck(const unsigned char* header, unsigned char* check) {
    // An unkeyed hash of every header byte before it, the key check included. Any change there is
    // found without the password.
    crypto_generichash(check, kCheckSize, header, kHeaderCheckAt, nullptr, 0);
}

void KeyCheck(const unsigned char* header, const unsigned char* checkKey, unsigned char* check) {
    // Keyed with the check subkey, so only the right password reproduces it. It covers the salt,
    // the cost and the stream header.
    crypto_generichash(check, kCheckSize, header, kKeyCheckAt, checkKey, kKeySize);
}

struct Header {
    unsigned char bytes[kStrongHeaderSize] = {};
    std::uint64_t ops = 0;
    std::uint64_t mem = 0;
};

// Argon2id from the password and the header's salt and cost, then the two
// subkeys.
void DeriveKeys(const SecureBytes& password, const Header& header, Keys& keys, const char* verb,
                const std::string& file) {
    SecureBytes master(kKeySize);
    // On failure the error names the memory the header asks for, such as "(128 MiB)".
    if (crypto_pwhash(master.Data(), kKeySize, reinterpret_cast<const char*>(password.Data()), password.Size(),
                      header.bytes + kSaltAt, header.ops, static_cast<std::size_t>(header.mem),
                      crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw Error(ErrorKind::Other, std::string("cannot ") + verb + " " + file +
                                         ": not enough memory to derive the key (" + SizeText(header.mem) + ")");
    // The master key is wiped and freed when `master` leaves scope, so only the subkeys stay.
    crypto_kdf_derive_from_key(keys.bodyKey, kKeySize, kBodyKeyId, kKdfContext, master.Data());
    crypto_kdf_derive_from_key(keys.checkKey, kKeySize, kCheckKeyId, kKdfContext, master.Data());
}

// A fresh header with the default cost and a random salt; leaves the keys
// ready to lock the body.
Header NewHeader(const SecureBytes& password, Keys& keys, const std::string& file) {
    Header h;
    h.ops = kStrongOpsLimit;
    h.mem = kStrongMemLimit;
    std::memcpy(h.bytes, kStrongMagic, kStrongMagicSize);
    h.bytes[kVersionAt] = kStrongVersion;
    PutLe64(h.bytes + kOpsAt, h.ops);
    PutLe64(h.bytes + kMemAt, h.mem);
    // The salt must be in place before DeriveKeys reads it.
    randombytes_buf(h.bytes + kSaltAt, crypto_pwhash_SALTBYTES);
    DeriveKeys(password, h, keys, "lock", file);
    // init_push writes the stream header into the header bytes before KeyCheck, which covers them.
    // HeaderCheck comes last because it covers the key check.
    crypto_secretstream_xchacha20poly1305_init_push(&keys.stream, h.bytes + kStreamAt, keys.bodyKey);
    KeyCheck(h.bytes, keys.checkKey, h.bytes + kKeyCheckAt);
    HeaderCheck(h.bytes, h.bytes + kHeaderCheckAt);
    return h;
}

// Reads and checks the header, without the password: a damaged header, an
// unknown version or a cost beyond the limits never reach the slow part.
Header ReadHeader(platform::File& source, const std::string& name) {
    Header h;
    unsigned char* b = h.bytes;
    const std::size_t got = pump::ReadSome(source, b, kStrongMagicSize, name);
    if (got < kStrongMagicSize || std::memcmp(b, kStrongMagic, kStrongMagicSize) != 0) {
        // A 3-byte file matching the magic's first 3 bytes counts as damaged. An empty file or
        // different bytes count as not strong locked.
        if (got != 0 && got < kStrongMagicSize && std::memcmp(b, kStrongMagic, got) == 0)
            throw Damaged(name, "it ends within its header");
        throw Error(ErrorKind::Other, name + " is not a strong locked file");
    }
    if (pump::ReadSome(source, b + kVersionAt, 1, name) != 1) throw Damaged(name, "it ends within its header");
    // Checked first: another version may lay out the rest differently.
    if (b[kVersionAt] != kStrongVersion)
        throw Error(ErrorKind::Unsupported, name + ": the locked file has format version " +
                                               std::to_string(b[kVersionAt]) +
                                               ", which this version of Cloakbox cannot read");
    // The rest of the header after the magic and the version byte.
    const std::size_t rest = kStrongHeaderSize - kOpsAt;
    if (pump::ReadSome(source, b + kOpsAt, rest, name) != rest) throw Damaged(name, "it ends within its header");
    unsigned char check[kCheckSize];
    HeaderCheck(b, check);
    // sodium_memcmp compares in constant time; the header is trusted only after this check passes.
    if (sodium_memcmp(check, b + kHeaderCheckAt, kCheckSize) != 0) throw Damaged(name, "its header fails its check");

    h.ops = GetLe64(b + kOpsAt);
    h.mem = GetLe64(b + kMemAt);
    // The limits are checked before any Argon2id run, so a header cannot demand an unbounded
    // derivation.
    if (h.ops < 1 || h.ops > kStrongMaxOpsLimit)
        throw Error(ErrorKind::Unsupported, name + ": the locked file asks for " + std::to_string(h.ops) +
                                               " passes of its key derivation; 1 to " +
                                               std::to_string(kStrongMaxOpsLimit) + " are allowed");
    if (h.mem < crypto_pwhash_MEMLIMIT_MIN || h.mem > kStrongMaxMemLimit || h.mem % 1024 != 0)
        throw Error(ErrorKind::Unsupported, name + ": the locked file asks for " + SizeText(h.mem) +
                                               " of memory for its key derivation; a whole number of KiB from " +
                                               SizeText(crypto_pwhash_MEMLIMIT_MIN) + " to " +
                                               SizeText(kStrongMaxMemLimit) + " is allowed");
    return h;
}

// Derives the key from a checked header and tries it on the key check.
void OpenKeys(const SecureBytes& password, const Header& h, Keys& keys, const std::string& name) {
    DeriveKeys(password, h, keys, "unlock", name);
    unsigned char check[kCheckSize];
    KeyCheck(h.bytes, keys.checkKey, check);
    // The header check has already passed, so a mismatch here is reported as a wrong password
    // rather than damage.
    if (sodium_memcmp(check, h.bytes + kKeyCheckAt, kCheckSize) != 0)
        throw Error(ErrorKind::WrongPassword, name + ": wrong password");
    if (crypto_secretstream_xchacha20poly1305_init_pull(&keys.stream, h.bytes + kStreamAt, keys.bodyKey) != 0)
        throw Damaged(name, "its header fails its check");
}

// Every chunk is full but the last, which is marked final; an empty file
// has one empty final chunk.
std::size_t SealBlock(Stream& stream, const std::uint8_t* in, std::size_t n, bool last, std::uint8_t* out) {
    std::size_t from = 0, to = 0;
    // do-while runs at least once, so an empty last block (n 0) becomes one empty final chunk.
    // Example: n of two chunks plus 5 bytes, with last set, gives three chunks, and only the third
    // is final.
    do {
        const std::size_t len = std::min(kStrongChunkSize, n - from);
        const bool final = last && from + len == n;
        unsigned long long made = 0;
        crypto_secretstream_xchacha20poly1305_push(&stream, out + to, &made, in + from, len, nullptr, 0,
                                                   final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL
                                                         : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        from += len;
        to += static_cast<std::size_t>(made);
    } while (from < n);
    return to;
}

// Locks every byte after the current position of `source` into `out`. A
// block is sealed only once the next one is read (or the end is reached),
// so that the last chunk can be marked final.
void SealBody(Stream& stream, platform::File& source, platform::AtomicFile& out, const std::string& dst,
              const WriteOptions& options) {
    // marksLast holds each block until the next is read. onPlain is the onRead look, so it sees
    // plain bytes before they are sealed.
    pump::Run(source,
              {.blockSize = kBlockPlain,
               .outputRoom = kBlockCipher,
               .marksLast = true,
               .threadFrom = kThreadFrom,
               .block = [&stream](const std::uint8_t* in, std::size_t n, bool last,
                                  std::uint8_t* sealed) { return SealBlock(stream, in, n, last, sealed); }},
              pump::FileEnds(source, source.Path(), &out, dst, options.onPlain, nullptr));
}

struct Opening {
    Stream& stream;
    const std::string& src;
    // These fields carry over from block to block, so chunk numbers and the final mark span the
    // whole body.
    std::uint64_t chunks = 0;  // chunks opened so far
    bool final = false;        // the final chunk was among them
};

std::size_t OpenBlock(Opening& o, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    std::size_t from = 0, to = 0;
    while (from < n) {
        // The last piece of a block may be shorter than a sealed chunk; one shorter than a tag
        // cannot pass.
        const std::size_t len = std::min(kChunkCipher, n - from);
        ++o.chunks;
        // A chunk after the final one is damage, even a valid-looking one.
        if (o.final) throw Damaged(o.src, "bytes follow its last chunk");
        unsigned long long made = 0;
        unsigned char tag = 0;
        if (len < kTagBytes ||
            crypto_secretstream_xchacha20poly1305_pull(&o.stream, out + to, &made, &tag, in + from, len, nullptr, 0) != 0)
            throw Damaged(o.src, "chunk " + std::to_string(o.chunks) + " fails its check");
        if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL)
            o.final = true;
        else if (tag != crypto_secretstream_xchacha20poly1305_TAG_MESSAGE)
            throw Damaged(o.src, "chunk " + std::to_string(o.chunks) + " has an unknown tag");
        from += len;
        to += static_cast<std::size_t>(made);
    }
    return to;
}

// Unlocks the chunks after the header into `out` (none: they are only
// checked); onPlain sees only bytes that passed their check.
void OpenBody(Stream& stream, platform::File& source, const std::string& src, platform::AtomicFile* out,
              const std::string& dst, const pump::Bytes& onPlain) {
    Opening opening{stream, src};
    // No marksLast: the final chunk is known from its tag. onPlain is onWritten, so it sees a
    // block's output only after every chunk in it passed.
    pump::Run(source,
              {.blockSize = kBlockCipher,
               .outputRoom = kBlockCipher,
               .threadFrom = kThreadFrom,
               .block = [&opening](const std::uint8_t* in, std::size_t n, bool,
                                   std::uint8_t* plain) { return OpenBlock(opening, in, n, plain); }},
              pump::FileEnds(source, src, out, dst, nullptr, onPlain));
    // An empty or cut-off body has no final tag and is refused here.
    if (!opening.final) throw Damaged(src, "it ends before its last chunk");
}

void Seal(const SecureBytes& password, platform::File& source, platform::AtomicFile& out, const std::string& dst,
          const WriteOptions& options, SecureKeys* keep = nullptr) {
    SecureKeys keys;
    const Header header = NewHeader(password, *keys, source.Path());
    // The keys are copied right after the header is made, with the push stream not yet used.
    // Verify later uses only the copy's subkeys, and re-initialises its stream.
    if (keep) **keep = *keys;
    // The header goes out before the body, so it is the first thing read back.
    pump::Write(out, header.bytes, kStrongHeaderSize, dst);
    SealBody(keys->stream, source, out, dst, options);
}

Failure FailureOf(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::UnusablePassword: return Failure::UnusablePassword;
        case ErrorKind::WrongPassword: return Failure::WrongPassword;
        case ErrorKind::Damaged: return Failure::Damaged;
        case ErrorKind::Unsupported: return Failure::Unsupported;
        // Kinds with no Failure of their own all report Other.
        default: return Failure::Other;
    }
}

}  // namespace

struct TStrongLock::WrittenKey::Keys {
    // Wraps SecureKeys, which is local to this file, so the header can name the type without
    // defining it.
    SecureKeys keys;
};

TStrongLock::WrittenKey::WrittenKey(std::unique_ptr<Keys> keys) : keys_(std::move(keys)) {}
TStrongLock::WrittenKey::WrittenKey(WrittenKey&&) noexcept = default;
TStrongLock::WrittenKey& TStrongLock::WrittenKey::operator=(WrittenKey&&) noexcept = default;
TStrongLock::WrittenKey::~WrittenKey() = default;

TStrongLock::TStrongLock() = default;

TStrongLock::~TStrongLock() = default;   // the Secret burns itself

bool TStrongLock::IsStrongMagic(const void* head, std::size_t n) {
    // Null or fewer than the magic's bytes gives false.
    return head != nullptr && n >= kStrongMagicSize && std::memcmp(head, kStrongMagic, kStrongMagicSize) == 0;
}

bool TStrongLock::Guarded(const std::function<void()>& body) {
    const auto failure = pump::Attempt(body);
    // On success LastError is empty and LastFailure is None.
    LastError = failure ? failure->what() : "";
    LastFailure = !failure ? Failure::None : FailureOf(failure->Kind());
    return !failure;
}

bool TStrongLock::EncryptFile(const std::string& src, const std::string& dst, const WriteOptions& options) {
    return Guarded([&] {
        // The password is taken, and the Password member burnt, before the source is opened, so
        // even a failed open leaves it empty.
        const SecureBytes secret = TakePassword(Password, "lock", src);
        pump::FileToFile(src, dst, options,
                         {.body = [&](platform::File& source, platform::AtomicFile& out) {
                             Seal(secret, source, out, dst, options);
                         }});
    });
}

TStrongLock::WrittenKey TStrongLock::Encrypt(platform::File& source, platform::AtomicFile& out,
                                             const WriteOptions& options) {
    // The kept keys outlive this call in the returned WrittenKey, so Verify can check the output
    // without the password or Argon2id.
    auto kept = std::make_unique<WrittenKey::Keys>();
    const SecureBytes secret = TakePassword(Password, "lock", source.Path());
    Seal(secret, source, out, out.Out().Path(), options, &kept->keys);
    return WrittenKey(std::move(kept));
}

void TStrongLock::Verify(platform::File& locked, WrittenKey& key, const pump::Bytes& onPlain) {
    const std::string& name = locked.Path();
    const Header header = ReadHeader(locked, name);
    Keys& keys = *key.keys_->keys;
    unsigned char check[kCheckSize];
    KeyCheck(header.bytes, keys.checkKey, check);
    // A mismatch means the header read is not the one Encrypt made with these keys.
    if (sodium_memcmp(check, header.bytes + kKeyCheckAt, kCheckSize) != 0)
        throw Damaged(name, "its header is not the one written");
    if (crypto_secretstream_xchacha20poly1305_init_pull(&keys.stream, header.bytes + kStreamAt, keys.bodyKey) != 0)
        throw Damaged(name, "its header fails its check");
    // No output: the body is only opened and checked, with onPlain seeing the plain bytes.
    OpenBody(keys.stream, locked, name, nullptr, name, onPlain);
}

bool TStrongLock::DecryptFile(const std::string& src, const std::string& dst, const WriteOptions& options) {
    return Guarded([&] {
        const SecureBytes secret = TakePassword(Password, "unlock", src);
        std::optional<Header> header;
        SecureKeys keys;
        // The header is read before dst is checked, and OpenKeys runs in prepare, so a wrong
        // password fails before a temporary file exists. header is optional because readHead fills
        // it only later.
        pump::FileToFile(src, dst, options,
                         {.readHead = [&](platform::File& source) { header = ReadHeader(source, src); },
                          .prepare = [&] { OpenKeys(secret, *header, *keys, src); },
                          .body = [&](platform::File& source, platform::AtomicFile& out) {
                              OpenBody(keys->stream, source, src, &out, dst, options.onPlain);
                          }});
    });
}

void TStrongLock::Decrypt(platform::File& source, platform::AtomicFile& out, const WriteOptions& options) {
    const std::string& src = source.Path();
    const SecureBytes secret = TakePassword(Password, "unlock", src);
    // Reads from source's current position, so the caller must leave it at the header.
    const Header header = ReadHeader(source, src);
    SecureKeys keys;
    OpenKeys(secret, header, *keys, src);
    OpenBody(keys->stream, source, src, &out, out.Out().Path(), options.onPlain);
}

void TStrongLock::DecryptTo(platform::File& source, const pump::Bytes& onPlain) {
    const std::string& src = source.Path();
    const SecureBytes secret = TakePassword(Password, "unlock", src);
    const Header header = ReadHeader(source, src);
    SecureKeys keys;
    OpenKeys(secret, header, *keys, src);
    // No output file: the plain bytes reach only onPlain, and only after they pass their check.
    OpenBody(keys->stream, source, src, nullptr, src, onPlain);
}

}  // namespace cloakbox
