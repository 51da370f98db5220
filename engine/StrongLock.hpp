// SPDX-License-Identifier: GPL-3.0-or-later
// The strong lock: a locked-file format of our own beside the classic one.
//
// The whole password counts (as UTF-8, in Unicode NFC); Argon2id turns it
// into a key, and the file's bytes go through XChaCha20-Poly1305 in chunks
// of 64 KiB (libsodium's secretstream), the last one marked final, so a
// changed, cut, reordered or extended file is told from a good one. The
// header carries an unkeyed check of itself (a damaged header) and a check
// made with the key (a wrong password). docs/STRONG_LOCK.md has the layout.
#pragma once

#include "engine/WriteOptions.hpp"
#include "platform/Files.hpp"
#include "platform/Secret.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace cloakbox {

// The first bytes of a strongly locked file. The first byte is not ASCII,
// so neither "HSCRYPT32" nor "ARCRYPT30" can ever be mistaken for it.
inline constexpr char kStrongMagic[] = "\x89" "CBSTRONG" "\r\n\x1a";
inline constexpr std::size_t kStrongMagicSize = 12;
inline constexpr std::uint8_t kStrongVersion = 1;
// Magic, version, Argon2id cost, salt, secretstream header and the two checks.
inline constexpr std::size_t kStrongHeaderSize = 133;
// Plain bytes per chunk; each chunk grows by 17 bytes (its tag and MAC).
inline constexpr std::size_t kStrongChunkSize = 64 * 1024;

// Argon2id cost written into new files: three passes over 192 MiB, 0.43 s
// on a quiet two-core machine, up to 0.7 s on a busy one. Each file records
// its own cost, so it can be raised later (with more passes: the memory is
// near the limit already).
inline constexpr std::uint64_t kStrongOpsLimit = 3;
inline constexpr std::uint64_t kStrongMemLimit = std::uint64_t{192} << 20;
// What a file may ask for at most; anything beyond is refused unread.
inline constexpr std::uint64_t kStrongMaxOpsLimit = 64;
inline constexpr std::uint64_t kStrongMaxMemLimit = std::uint64_t{256} << 20;

class TStrongLock {
public:
    // What made the last call fail.
    enum class Failure : std::uint8_t {
        None,              // it succeeded
        UnusablePassword,  // Password was empty or not UTF-8; nothing was read
        WrongPassword,     // the header is intact but was locked under another password
        Damaged,           // the locked file was changed, cut short or extended
        Unsupported,       // a newer format version, or a cost beyond the limits above
        Other,             // cannot open, read or write; not a strong locked file; called off
    };

    // The password (UTF-8) for the next call, in locked memory; every call
    // wipes and empties it.
    platform::Secret Password;
    // Why the last call returned false, naming the file (empty after true).
    std::string LastError;
    Failure LastFailure = Failure::None;

    TStrongLock();
    TStrongLock(const TStrongLock&) = delete;
    TStrongLock& operator=(const TStrongLock&) = delete;
    // Wipes a password that was set but never used.
    ~TStrongLock();

    // Locks src into dst through a temporary file that is renamed into place
    // only when every byte is written and flushed, exactly like
    // THSCrypt::EncryptFile: options.replace and tempFolder choose how,
    // onPlain sees every plain byte in file order, beforeCommit runs just
    // before the rename and may refuse. A failed call leaves no dst (and an
    // old one intact).
    bool EncryptFile(const std::string& src, const std::string& dst, const WriteOptions& options = {});
    // Unlocks src into dst the same way. The header is checked and the
    // password tried before the temporary file is made; a wrong password
    // or a damaged file writes nothing.
    bool DecryptFile(const std::string& src, const std::string& dst, const WriteOptions& options = {});

    // The keys a file was just locked with, kept in guarded memory (and
    // wiped when they go), so that the file can be read back without
    // deriving them a second time.
    class WrittenKey {
    public:
        WrittenKey(WrittenKey&&) noexcept;
        WrittenKey& operator=(WrittenKey&&) noexcept;
        ~WrittenKey();

    private:
        friend class TStrongLock;
        struct Keys;
        explicit WrittenKey(std::unique_ptr<Keys> keys);
        std::unique_ptr<Keys> keys_;
    };

    // The same on files the caller opened. Encrypt locks the bytes of
    // `source` from its current position to its end and gives back the
    // keys it locked with; Decrypt unlocks the locked file that begins
    // (with its magic) at the current position of `source`. Both write
    // through out.Write only and give onPlain every plain byte; neither
    // commits nor abandons `out` (beforeCommit is not called: committing
    // is the caller's step). Both throw platform::Error (its kind says
    // why, as Failure does) and let through what onPlain throws.
    WrittenKey Encrypt(platform::File& source, platform::AtomicFile& out, const WriteOptions& options);
    void Decrypt(platform::File& source, platform::AtomicFile& out, const WriteOptions& options);
    // Unlocks as Decrypt does, handing the plain bytes to onPlain alone.
    void DecryptTo(platform::File& source, const std::function<void(const std::uint8_t*, std::size_t)>& onPlain);

    // Reads back `locked` (from its start), which Encrypt wrote with `key`:
    // the header must be the one written and every chunk pass its check;
    // onPlain sees every plain byte. Throws as Decrypt does.
    static void Verify(platform::File& locked, WrittenKey& key,
                       const std::function<void(const std::uint8_t*, std::size_t)>& onPlain);

    // Whether the first n bytes at `head` begin a strong locked file
    // (needs kStrongMagicSize bytes).
    static bool IsStrongMagic(const void* head, std::size_t n);

private:
    // Runs an entry point's work: false, with LastError and LastFailure,
    // when it threw.
    bool Guarded(const std::function<void()>& body);
};

}  // namespace cloakbox
