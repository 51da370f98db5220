// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Attributes.hpp"

#include "platform/Files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace cloakbox::platform {

namespace {

constexpr std::uint32_t kXattrBits = faHidden | faSysFile | faArchive;
constexpr const char* kProbeXattr = "user.cloakbox.probe";

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "0x" + hex digits, up to the first NUL (Samba writes the text form first
// and may follow it with a NUL and more data). Anything else is ignored.
std::optional<std::uint32_t> ParseDosAttrib(const char* data, std::size_t size) {
    std::size_t end = 0;
    while (end < size && data[end] != '\0') ++end;
    if (end < 3 || end > 10 || data[0] != '0' || (data[1] != 'x' && data[1] != 'X')) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 2; i < end; ++i) {
        const int d = HexDigit(data[i]);
        if (d < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

// The DOS bits stored on path, links followed; nothing when there are none
// or they do not parse.
std::optional<std::uint32_t> ReadDosAttrib(const std::string& path) {
    char small[64];
    ssize_t n = ::getxattr(path.c_str(), kDosAttribXattr, small, sizeof small);
    if (n >= 0) return ParseDosAttrib(small, static_cast<std::size_t>(n));
    if (errno != ERANGE) return std::nullopt;
    const ssize_t need = ::getxattr(path.c_str(), kDosAttribXattr, nullptr, 0);
    if (need <= 0) return std::nullopt;
    std::vector<char> big(static_cast<std::size_t>(need));
    n = ::getxattr(path.c_str(), kDosAttribXattr, big.data(), big.size());
    if (n < 0) return std::nullopt;
    return ParseDosAttrib(big.data(), static_cast<std::size_t>(n));
}

bool NameReadsHidden(const std::string& path) {
    const auto end = path.find_last_not_of('/');
    if (end == std::string::npos) return false;
    const std::string name = BareName(path.substr(0, end + 1));
    return name.size() > 1 && name[0] == '.' && name != "..";
}

}  // namespace

std::uint32_t AttributesOf(const std::string& path, std::optional<mode_t> mode) {
    std::uint32_t attributes = 0;
    if (mode) {
        if ((*mode & S_IWUSR) == 0) attributes |= faReadOnly;
        if (S_ISDIR(*mode)) attributes |= faDirectory;
    }
    if (const auto stored = ReadDosAttrib(path)) attributes |= *stored & kXattrBits;
    if (NameReadsHidden(path)) attributes |= faHidden;
    return attributes;
}

std::optional<std::uint32_t> GetAttributes(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return AttributesOf(path, st.st_mode);
}

bool SetAttributes(const std::string& path, std::uint32_t attributes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    bool ok = true;
    const mode_t original = st.st_mode & 07777;
    mode_t current = original;
    const bool wantReadOnly = (attributes & faReadOnly) != 0;
    const std::uint32_t bits = attributes & kXattrBits;

    const auto stored = ReadDosAttrib(path);
    if (stored ? *stored != bits : bits != 0) {
        // The kernel lets only a writer change user extended attributes, so
        // a read-only file is made writable for the moment.
        if ((current & S_IWUSR) == 0 && ::chmod(path.c_str(), current | S_IWUSR) == 0) current |= S_IWUSR;
        char text[16];
        const int len = std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(bits));
        if (::setxattr(path.c_str(), kDosAttribXattr, text, static_cast<std::size_t>(len), 0) != 0) ok = false;
    }

    const mode_t wanted = wantReadOnly ? (current & ~static_cast<mode_t>(S_IWUSR)) : (current | S_IWUSR);
    if (wanted != current) {
        if (::chmod(path.c_str(), wanted) != 0) ok = false;
    }
    return ok;
}

bool AddHiddenAttribute(int fd) {
    char stored[64];
    const ssize_t n = ::fgetxattr(fd, kDosAttribXattr, stored, sizeof stored);
    std::uint32_t bits = 0;
    if (n >= 0) {
        if (const auto parsed = ParseDosAttrib(stored, static_cast<std::size_t>(n))) bits = *parsed & 0xFFFF;
    }
    if (n >= 0 && (bits & faHidden) != 0) return true;
    char text[16];
    const int len = std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(bits | faHidden));
    return ::fsetxattr(fd, kDosAttribXattr, text, static_cast<std::size_t>(len), 0) == 0;
}

bool UserXattrsSupported(const std::string& folder) {
    if (::setxattr(folder.c_str(), kProbeXattr, "1", 1, 0) == 0) {
        ::removexattr(folder.c_str(), kProbeXattr);
        return true;
    }
    if (errno == ENOTSUP) return false;
    // The folder itself may refuse (a sticky folder of another user, no
    // write permission); a file of our own in it tells about the file system.
    std::string pattern = JoinPath(folder, std::string(kTempPrefix) + "XXXXXX");
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    const bool supported = ::fsetxattr(fd, kProbeXattr, "1", 1, 0) == 0;
    ::close(fd);
    ::unlink(pattern.c_str());
    return supported;
}

}  // namespace cloakbox::platform
