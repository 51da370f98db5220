// SPDX-License-Identifier: GPL-3.0-or-later
// DOS attribute bits on Linux: read-only from the owner's write permission,
// hidden and system from the user.DOSATTRIB extended attribute (text "0x"
// + hex digits, as Samba and Wine write it); a name that begins with "."
// also reads as hidden.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace cloakbox::platform {

inline constexpr std::uint32_t faReadOnly = 0x01;
inline constexpr std::uint32_t faHidden = 0x02;
inline constexpr std::uint32_t faSysFile = 0x04;
inline constexpr std::uint32_t faVolumeID = 0x08;
inline constexpr std::uint32_t faDirectory = 0x10;
inline constexpr std::uint32_t faArchive = 0x20;

inline constexpr const char* kDosAttribXattr = "user.DOSATTRIB";

// Attributes of the file or folder at path (links followed); nothing when
// it does not exist.
std::optional<std::uint32_t> GetAttributes(const std::string& path);
// Writes the hidden, system and archive bits to user.DOSATTRIB and the
// read-only bit to the owner's write permission. The directory bit is
// ignored. False when any part failed (a file system without user
// extended attributes makes the hidden bit fail).
bool SetAttributes(const std::string& path, std::uint32_t attributes);
// Adds the hidden bit to the DOS bits of the file or folder open as fd;
// false when the file system refuses (no user extended attributes).
bool AddHiddenAttribute(int fd);
// Whether the file system of folder stores user extended attributes.
bool UserXattrsSupported(const std::string& folder);

// The attributes of path when its (link-followed) mode is already known;
// without a mode only what the name and the extended attribute say.
std::uint32_t AttributesOf(const std::string& path, std::optional<mode_t> mode);

}  // namespace cloakbox::platform
