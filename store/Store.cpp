// The store folder, store names, attributes, dates and the listing.
#include "store/Store.hpp"

#include "engine/FindFile.hpp"
#include "platform/Attributes.hpp"
#include "platform/DataFolder.hpp"
#include "platform/DosTime.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace cloakbox::store {

std::string GetWindowsDir() { return platform::DataFolder(); }

std::string StoreFolder() { return GetWindowsDir() + "/cb"; }

std::string PartialFolder() { return StoreFolder() + "/.cloakbox-partial"; }

namespace {

// Length of the valid UTF-8 sequence at text[i], or 0 when the byte there
// does not begin one (overlong forms, surrogates and values above U+10FFFF
// are not valid).
std::size_t Utf8Length(const std::string& text, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) return 1;
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    else return 0;
    if (i + len > text.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

// Characters (code points) change places; a run of bytes that are not
// valid UTF-8 moves as one piece and keeps its inner order. Reversing such
// bytes one by one could join them into a valid character ("\x80\xC3"
// would become "\xC3\x80", which reads as one character and reverses to
// itself), and a store name would then no longer lead back to the file's
// name. With runs kept whole, a second reversal finds exactly the same
// pieces, so the reversal is its own inverse for every byte string.
std::string ReverseName(const std::string& name) {
    std::vector<std::pair<std::size_t, std::size_t>> pieces;   // offset, length
    std::size_t i = 0;
    while (i < name.size()) {
        const std::size_t len = Utf8Length(name, i);
        if (len != 0) {
            pieces.emplace_back(i, len);
            i += len;
            continue;
        }
        const std::size_t start = i;
        while (i < name.size() && Utf8Length(name, i) == 0) ++i;
        pieces.emplace_back(start, i - start);
    }
    std::string out;
    out.reserve(name.size());
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) out.append(name, it->first, it->second);
    return out;
}

std::string StorePath(const std::string& name) {
    return StoreFolder() + "/" + ReverseName(platform::BareName(name));
}

void MakeHidden(const std::string& path) {
    const auto attributes = platform::GetAttributes(path);
    if (!attributes) return;
    platform::SetAttributes(path, (*attributes | platform::faHidden) & 0xFFFF);
}

bool IsLockedFile(const std::string& path) {
    platform::File file = platform::File::OpenRead(path, platform::kRegularNoFollow);
    std::uint8_t head[kMagicSize];
    const bool locked = file.Read(head, kMagicSize) == kMagicSize && IsLockedMagic(head, kMagicSize);
    file.Close();
    return locked;
}

int StampStoreFile(const std::string& path, std::uint32_t packed) {
    try {
        platform::File file = platform::File::OpenReadWrite(path, platform::kRegularNoFollow);
        const int rc = platform::StampFileTimes(file.Fd(), packed);
        file.Close();
        return rc;
    } catch (const platform::IoError& e) {
        return e.Code() != 0 ? e.Code() : EIO;
    }
}

bool CreateStore() {
    const std::string data = GetWindowsDir();
    if (!platform::DirectoryExists(data) && platform::CreateFolders(data, 0700)) ::chmod(data.c_str(), 0700);
    const std::string folder = StoreFolder();
    bool ok = true;
    if (!platform::DirectoryExists(folder)) {
        if (platform::CreateFolder(folder, 0700)) ::chmod(folder.c_str(), 0700);
        else ok = platform::DirectoryExists(folder);   // another copy of the program may have made it
    }
    MakeHidden(folder);
    return ok;
}

std::string CheckStoreFolder() {
    const std::string folder = StoreFolder();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return "The store folder " + folder + " cannot be used: " + std::strerror(errno) + ".";
    std::string reason;
    if (S_ISLNK(st.st_mode)) reason = "is a symbolic link";
    else if (!S_ISDIR(st.st_mode)) reason = "is not a folder";
    else if (st.st_uid != ::geteuid()) reason = "belongs to another user";
    else if (st.st_mode & (S_IWGRP | S_IWOTH)) reason = "is writable by other users (group or others)";
    if (reason.empty()) return {};
    return "The store folder " + folder + " " + reason + "; Cloakbox will not work in it.";
}

void RemoveLeftovers() {
    const std::string folder = PartialFolder();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name.rfind(platform::kTempPrefix, 0) == 0) names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        struct stat now {};
        // A running copy of the program holds its temporary file under an
        // exclusive lock for as long as it writes it.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

// From the last file found to the first, as the hidden list is filled;
// the list sorts itself.
std::vector<std::string> ListHiddenNames() {
    ThhFindFile finder;
    finder.Directory = StoreFolder();
    finder.Execute();
    std::vector<std::string> names;
    const auto count = std::min<std::size_t>(static_cast<std::size_t>(finder.FileCount), finder.Files.size());
    names.reserve(count);
    for (std::size_t i = count; i-- > 0;) names.push_back(ReverseName(platform::BareName(finder.Files[i])));
    return names;
}

bool IsStored(const std::string& name) {
    struct stat st {};
    return ::lstat(StorePath(name).c_str(), &st) == 0 || errno != ENOENT;
}

std::optional<std::uint32_t> ReadChecksum(const std::string& storePath) {
    char text[32];
    const ssize_t n = ::lgetxattr(storePath.c_str(), kChecksumXattr, text, sizeof text - 1);
    if (n != 14) return std::nullopt;
    text[n] = '\0';
    if (std::strncmp(text, "crc32:", 6) != 0) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 6; i < 14; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

}  // namespace cloakbox::store
