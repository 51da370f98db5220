// SPDX-License-Identifier: GPL-3.0-or-later
// The password-keyed stream cipher and the locked-file container.
//
// The keystream comes from one 32-bit register loaded from the first four
// key characters. Every step: when bit 0 of R is 1, R becomes
// (R ^ 0x40000031) | 0x80000000 and the output bit is 1; otherwise R is
// shifted right by one and the output bit is 0. Eight steps make one
// keystream byte, the first bit drawn in bit 7. Locked file: the nine
// bytes "HSCRYPT32", then the plain bytes XORed with the keystream.
#pragma once

#include "engine/WriteOptions.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace cloakbox {

enum TEncryptionLevel : std::uint8_t { elWeak32bit = 0 };

inline constexpr char kLockedMagic[] = "HSCRYPT32";
inline constexpr char kLockedMagicOld[] = "ARCRYPT30";
inline constexpr std::size_t kMagicSize = 9;
// Stands in for an empty key.
inline constexpr char kDefaultKeyChar = 'H';

// Whether the nine bytes at `head` are one of the two magics.
bool IsLockedMagic(const void* head, std::size_t n);

class THSCrypt {
public:
    TEncryptionLevel EncryptionLevel = elWeak32bit;
    // The password bytes for the next file operation; emptied by SetupKey.
    std::string Key;
    // Why the last EncryptFile/DecryptFile returned false (empty after true).
    std::string LastError;

    THSCrypt() = default;

    // Loads R from Key (empty: the default key) and clears Key's bytes.
    void SetupKey();
    void CryptByte(std::uint8_t& b);
    void CryptBuffer(std::uint8_t* data, std::size_t n);
    void CryptString(std::string& s);

    std::uint32_t Register() const noexcept { return r_; }
    void SetRegister(std::uint32_t r) noexcept { r_ = r; }

    // Locks src into dst. False (with LastError) when the source is missing
    // or cannot be read, dst cannot be written, or both name one file; a
    // failed call never leaves a partial dst and never harms a file there.
    bool EncryptFile(const std::string& src, const std::string& dst, const WriteOptions& options = {});
    // Unlocks src into dst; false also when src does not begin with a magic
    // (dst is then not created).
    bool DecryptFile(const std::string& src, const std::string& dst, const WriteOptions& options = {});
    // The same on files the caller opened: reads `source` from where it
    // stands to its end and writes `out`, which the caller commits or
    // abandons. Decrypt reads the magic first. Both throw platform::Error
    // (and let through what onPlain throws).
    void Encrypt(platform::File& source, platform::AtomicFile& out, const WriteOptions& options = {});
    void Decrypt(platform::File& source, platform::AtomicFile& out, const WriteOptions& options = {});

    // Reads the locked file at the current position of `locked` (magic
    // first) with the key in Key, writing nothing: onPlain sees every
    // plain byte. Throws as Decrypt does.
    void Verify(platform::File& locked, const std::function<void(const std::uint8_t*, std::size_t)>& onPlain);

private:
    // Runs an entry point's work: false, with LastError, when it threw.
    bool Guarded(const std::function<void()>& body);

    std::uint32_t r_ = 0x13579BDF;
};

}  // namespace cloakbox
