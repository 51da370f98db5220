// SPDX-License-Identifier: GPL-3.0-or-later
// The store's folders, names, listing and clean-up.
#include "store/Store.hpp"

#include "store/StoreNames.hpp"
#include "engine/FolderArchive.hpp"

#include "platform/Attributes.hpp"
#include "platform/DataFolder.hpp"
#include "platform/Text.hpp"
#include "platform/Utf8.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>   // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace cloakbox::store {

std::string GetWindowsDir() { return platform::DataFolder(); }

std::string StoreFolder() { return GetWindowsDir() + "/cb"; }

std::string PartialFolder() { return StoreFolder() + "/" + kPartialName; }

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
        const std::size_t len = platform::DecodeUtf8At(name, i).length;
        if (len != 0) {
            pieces.emplace_back(i, len);
            i += len;
            continue;
        }
        const std::size_t start = i;
        while (i < name.size() && platform::DecodeUtf8At(name, i).length == 0) ++i;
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

std::optional<std::uint32_t> ParseChecksum(const char* text, std::size_t size) {
    if (size != 14 || std::strncmp(text, "crc32:", 6) != 0) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 6; i < 14; ++i) {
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

std::string RecordText(std::uint32_t crc, std::int64_t storeSize) {
    char text[64];
    std::snprintf(text, sizeof text, "crc32:%08x size:%lld\n", static_cast<unsigned>(crc),
                  static_cast<long long>(storeSize));
    return text;
}

std::optional<std::uint32_t> ParseRecord(const std::string& text, std::int64_t storeSize) {
    const auto crc = ParseChecksum(text.data(), std::min<std::size_t>(text.size(), 14));
    if (!crc || text.size() < 14) return std::nullopt;
    const std::string expected = RecordText(*crc, storeSize);
    if (text != expected && text != expected.substr(0, expected.size() - 1)) return std::nullopt;
    return crc;
}

bool IsReservedStoreName(const std::string& storeName) {
    return storeName.empty() || storeName == "." || storeName == ".." || storeName.find('/') != std::string::npos ||
           storeName.rfind(kReservedPrefix, 0) == 0;
}

std::vector<std::string> EntriesOf(int folderFd, EntryKind kind, bool* complete) {
    std::vector<std::string> names;
    const auto incomplete = [complete] {
        if (complete) *complete = false;
    };
    const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        incomplete();
        return names;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        incomplete();
        ::close(fd);
        return names;
    }
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (!d) {
            if (errno != 0) incomplete();
            break;
        }
        const char* name = d->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN && kind != EntryKind::All) {
            struct stat st {};
            if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) incomplete();
                continue;
            }
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (kind == EntryKind::All || (kind == EntryKind::RegularFiles && type == DT_REG) ||
            (kind == EntryKind::Folders && type == DT_DIR))
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// ---- Observer --------------------------------------------------------------

void Observer::Progress(Phase, std::int64_t, std::int64_t) {}
void Observer::Listed(const std::string&) {}
void Observer::Wiped(const std::string&, std::int64_t) {}
bool Observer::Ask(const std::string&, const std::string&) { return false; }
bool Observer::AskDefaultNo(const std::string& question, const std::string& caption) { return Ask(question, caption); }
std::string Observer::Shown(const std::string& name) { return name; }
void Observer::Entry(const std::string&, std::int64_t, std::int64_t) {}
bool Observer::Cancelled() { return false; }

// ---- Opening ---------------------------------------------------------------

namespace {

std::string Unsafe(const std::string& what, const std::string& path, const std::string& reason) {
    return "The " + what + " " + path + " " + reason + "; Cloakbox will not work in it.";
}

// Opens (and with `create` first makes, mode 0700) the folder `name` in
// the folder open as `parentFd`, and checks it: a folder, not a link, the
// user's own. One that group or others may use is made private and
// `notice` says so. Empty when it opened; else why not. `made` (when
// given) tells whether this call created the folder.
std::string OpenPrivateFolder(int parentFd, const std::string& name, const std::string& path, const std::string& what,
                              bool create, platform::File& out, std::string& notice, bool& missing,
                              bool* made = nullptr) {
    missing = false;
    if (made) *made = false;
    if (create) {
        if (::mkdirat(parentFd, name.c_str(), 0700) == 0) {
            if (made) *made = true;
        } else if (errno != EEXIST) {
            missing = true;
            return "The " + what + " " + path + " cannot be created: " + platform::ErrnoText(errno) + ".";
        }
    }
    const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT) {
            missing = true;
            return "The " + what + " " + path + " does not exist.";
        }
        struct stat st {};
        if (::fstatat(parentFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) return Unsafe(what, path, "is a symbolic link");
            if (!S_ISDIR(st.st_mode)) {
                // Something else stands where the folder was to be made.
                missing = create;
                return create ? "The " + what + " " + path + " cannot be created: a file of that name is in the way."
                              : Unsafe(what, path, "is not a folder");
            }
        }
        return "The " + what + " " + path + " cannot be used: " + platform::ErrnoText(code) + ".";
    }
    out = platform::File(fd, path);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return "The " + what + " " + path + " cannot be used: " + platform::ErrnoText(errno) + ".";
    if (st.st_uid != ::geteuid()) return Unsafe(what, path, "belongs to another user");
    if ((st.st_mode & 077) != 0) {
        if (::fchmod(fd, 0700) != 0)
            return Unsafe(what, path, "can be used by other users and cannot be made private");
        notice += "The " + what + " " + path +
                  " could be used by other users; Cloakbox has made it private (only you can open it now).\n";
    }
    return {};
}

// Whether the file system of the folder open as fd gives every entry of a
// listing its file's own inode number (those whose numbers are known to
// agree; an overlay may not).
bool ListsTrueInodes(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53:        // ext2, ext3, ext4
        case 0x58465342:    // xfs
        case 0x9123683E:    // btrfs
        case 0x01021994:    // tmpfs
            return true;
        default:
            return false;
    }
}

// Creates the folders above the data folder ($XDG_DATA_HOME and up) as
// the XDG rules ask: mode 0700.
void CreateParents(const std::string& dataFolder) {
    const std::string parent = platform::FolderOf(dataFolder);
    if (!parent.empty()) platform::CreateFolders(parent, 0700);
}

}  // namespace

Store::Opened Store::Open(bool create) {
    Opened r;
    std::unique_ptr<Store> s(new Store);
    s->dataFolder_ = GetWindowsDir();
    s->folder_ = s->dataFolder_ + "/cb";
    s->partial_ = s->folder_ + "/" + kPartialName;
    s->sums_ = s->folder_ + "/" + kSumsName;
    s->kinds_ = s->folder_ + "/" + kKindsName;

    const auto fail = [&r](OpenError error, std::string message) {
        r.error = error;
        r.message = std::move(message);
        return std::move(r);
    };

    if (create) CreateParents(s->dataFolder_);
    platform::File parent;
    const std::string parentPath = platform::FolderOf(s->dataFolder_);
    try {
        parent = platform::File::OpenFolder(parentPath.empty() ? "/" : parentPath);
    } catch (const platform::Error& e) {
        if (e.Code() == ENOENT && !create) return fail(OpenError::Missing, "There is no store yet.");
        return fail(create ? OpenError::CannotCreate : OpenError::Unsafe,
                    "The data folder " + s->dataFolder_ + " cannot be used: " + platform::ErrnoText(e.Code()) + ".");
    }
    bool missing = false;
    std::string why = OpenPrivateFolder(parent.Fd(), platform::BareName(s->dataFolder_), s->dataFolder_,
                                        "data folder", create, s->dataFd_, r.notice, missing);
    if (!why.empty())
        return fail(missing ? (create ? OpenError::CannotCreate : OpenError::Missing) : OpenError::Unsafe, why);
    bool made = false;
    why = OpenPrivateFolder(s->dataFd_.Fd(), "cb", s->folder_, "store folder", create, s->storeFd_, r.notice, missing,
                            &made);
    if (!why.empty())
        return fail(missing ? (create ? OpenError::CannotCreate : OpenError::Missing) : OpenError::Unsafe, why);
    struct stat st {};
    if (::fstat(s->storeFd_.Fd(), &st) != 0)
        return fail(OpenError::Unsafe, "The store folder " + s->folder_ + " cannot be used: " + platform::ErrnoText(errno));
    s->folderId_ = platform::IdOf(st);
    s->listedInodes_ = ListsTrueInodes(s->storeFd_.Fd());
    platform::AddHiddenAttribute(s->storeFd_.Fd());   // silent where the file system refuses

    // The partial folder is made when a hide or restore needs it; a store
    // that cannot be written to can still be listed.
    why = s->OpenPartial(false, missing);
    if (!why.empty() && !missing) return fail(OpenError::Unsafe, why);
    s->OpenSums(false);
    s->RemoveLeftovers();
    if (create) s->Probe();
    r.notice += s->UpgradeOnce(made);
    r.store = std::move(s);
    return r;
}

Store::~Store() = default;

std::string Store::OpenPartial(bool create, bool& missing) {
    missing = false;
    if (partialFd_.IsOpen()) return {};
    std::string notice;
    platform::File fd;
    const std::string why =
        OpenPrivateFolder(storeFd_.Fd(), kPartialName, partial_, "partial folder", create, fd, notice, missing);
    if (!why.empty()) return why;
    partialFd_ = std::move(fd);
    return {};
}

bool Store::OpenSums(bool create) {
    if (sumsFd_.IsOpen()) return true;
    std::string notice;
    bool missing = false;
    platform::File fd;
    if (!OpenPrivateFolder(storeFd_.Fd(), kSumsName, sums_, "checksum folder", create, fd, notice, missing).empty())
        return false;
    sumsFd_ = std::move(fd);
    return true;
}

// ---- Stores of earlier versions --------------------------------------------

// One look per open: the mark, and nothing else of the store, is read
// when the store is in this version's layout.
std::string Store::UpgradeOnce(bool madeNow) {
    struct stat st {};
    if (::fstatat(storeFd_.Fd(), kLayoutMark, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) return {};
    std::string notice;
    if (!madeNow) {
        bool complete = true;
        // Earlier versions wrote records by a name of their own first.
        if (sumsFd_.IsOpen()) platform::RemoveDeadTemporaryFiles(sumsFd_.Fd());
        notice = TidyChecksums(complete);
        // Every change the tidy made is on the disk before the mark says
        // it is done; a run that dies before then tidies again next time.
        if (!complete || ::syncfs(storeFd_.Fd()) != 0) return notice;
    }
    try {
        platform::AtomicFile mark(storeFd_.Fd(), kLayoutMark, platform::Replace::No, folder_ + "/" + kLayoutMark,
                                  partialFd_.IsOpen() ? partialFd_.Fd() : -1, partial_,
                                  support_.hardLinks != FileSystemSupport::Has::No);
        static constexpr char kText[] = "Cloakbox store, layout 2\n";
        mark.Write(kText, sizeof kText - 1);
        mark.Commit();
    } catch (const platform::Error&) {
        // Written by another copy meanwhile, or not at all: then the next
        // open tidies again, which changes nothing that is tidy.
    }
    return notice;
}

// ---- What the file system supports ----------------------------------------

namespace {

using Has = FileSystemSupport::Has;

// What a refused call says about the file system: it cannot (No), or the
// call failed for some other reason and tells nothing (Unknown).
Has Refused(int code) {
    return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP || code == ENOTSUP || code == EPERM ||
                   code == EISDIR
               ? Has::No
               : Has::Unknown;
}

Has Result(int rc) { return rc == 0 ? Has::Yes : Refused(errno); }

}  // namespace

// Tries each step a hide and a restore take on a file of its own in the
// partial folder, which it removes again. A probe file that a killed run
// leaves is a temporary file like any other and goes with the next
// clean-up.
void Store::Probe() {
    bool missing = false;
    if (!OpenPartial(true, missing).empty()) return;
    const int partial = partialFd_.Fd();

    const int unnamed = ::openat(storeFd_.Fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    support_.unnamedFiles = unnamed >= 0 ? Has::Yes : Refused(errno);
    if (unnamed >= 0) ::close(unnamed);

    std::string name = platform::RandomName(platform::kTempPrefix);
    const int fd = ::openat(partial, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // Held, so that the clean-up of another running copy leaves it alone.
    ::flock(fd, LOCK_EX | LOCK_NB);
    support_.chmod = Result(::fchmod(fd, 0600));
    support_.userAttributes = Result(::fsetxattr(fd, "user.cloakbox.probe", "1", 1, 0));
    const std::string second = platform::RandomName(platform::kTempPrefix);
    support_.hardLinks = Result(::linkat(partial, name.c_str(), partial, second.c_str(), 0));
    if (support_.hardLinks == Has::Yes) ::unlinkat(partial, second.c_str(), 0);
    support_.noReplaceRename =
        Result(::renameat2(partial, name.c_str(), partial, second.c_str(), RENAME_NOREPLACE));
    if (support_.noReplaceRename == Has::Yes) name = second;
    ::unlinkat(partial, name.c_str(), 0);
    ::close(fd);
}

std::string Store::WhyTheWayBackWouldFail() const {
    // A restore that fails gives its store file back without ever
    // replacing one hidden under the name meanwhile; so does every hide
    // when it names its store file.
    if (support_.noReplaceRename == Has::No && support_.hardLinks == Has::No)
        return "the file system of the store " + folder_ +
               " can neither rename a file without replacing another (renameat2 with RENAME_NOREPLACE) nor give a "
               "file a second name (hard links), so a hidden file could not be given back to the store safely";
    return {};
}

// ---- Listing ---------------------------------------------------------------

std::vector<std::string> Store::ListHiddenNamesUnordered() const {
    std::vector<std::string> names = EntriesOf(storeFd_.Fd(), EntryKind::RegularFiles);
    // The store's own files (its layout mark) are no hidden files.
    std::erase_if(names, [](const std::string& name) { return IsReservedStoreName(name); });
    for (auto& name : names) name = ReverseName(name);
    return names;
}

std::vector<std::string> Store::ListHiddenNames() const {
    std::vector<std::string> names = ListHiddenNamesUnordered();
    platform::SortByText(names);
    return names;
}

bool Store::IsStored(const std::string& name) const {
    struct stat st {};
    return ::fstatat(storeFd_.Fd(), ReverseName(platform::BareName(name)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
           errno != ENOENT;
}

std::optional<StoredForm> Store::FormOf(const std::string& name) const {
    try {
        const std::string storeName = ReverseName(name);
        platform::File file = platform::File::OpenAt(storeFd_.Fd(), storeName, O_RDONLY, platform::kRegularNoFollow,
                                                     folder_ + "/" + storeName);
        return FormOfOpen(file);
    } catch (const platform::Error&) {
        return std::nullopt;
    }
}

// ---- Where a path lies -----------------------------------------------------

bool Store::FolderInside(int folderFd) const { return platform::FolderWithin(folderFd, folderId_); }

bool Store::LinkedToStoreFile(const struct stat& st) const {
    // Only a file with more than one name can be a store file under
    // another. Where the folder's entries carry their files' true inode
    // numbers, only an entry of the same number is looked at; elsewhere
    // (an overlay or a FUSE file system may number them otherwise) every
    // entry is.
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1 || st.st_dev != folderId_.device) return false;
    const int fd = ::openat(storeFd_.Fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool linked = false;
    while (const dirent* d = ::readdir(dir)) {
        if (listedInodes_ && d->d_ino != st.st_ino) continue;
        if (d->d_type != DT_REG && d->d_type != DT_UNKNOWN) continue;
        struct stat entry {};
        if (::fstatat(storeFd_.Fd(), d->d_name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode) &&
            entry.st_ino == st.st_ino && entry.st_dev == st.st_dev) {
            linked = true;
            break;
        }
    }
    ::closedir(dir);
    return linked;
}

bool Store::Contains(const std::string& path) const {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && LinkedToStoreFile(st)) return true;
    // The folder itself when the path names one, else the folder it would
    // be made in.
    const bool isFolder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return platform::FolderWithin(isFolder ? path : platform::FolderOf(path), folderId_);
}

// ---- Clean-up --------------------------------------------------------------

namespace {

// A folder entry's restore that died left its tree half built: the claim
// says where (kClaimedTree), and that folder goes, when no running copy
// holds it.
void RemoveDeadTree(int claimFd) {
    const int fd = ::openat(claimFd, kClaimedTree, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    char text[8192];
    const ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    const std::string record(text, n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t line = record.rfind('\n');
    if (line != std::string::npos && folder::IsTemporaryFolderName(std::string_view(record).substr(line + 1))) {
        const int parent = ::open(record.substr(0, line).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent >= 0) {
            folder::RemoveDeadTemporaryFolders(parent, std::string_view(record).substr(line + 1));
            ::close(parent);
        }
    }
    ::unlinkat(claimFd, kClaimedTree, 0);
}

}  // namespace

void Store::RemoveLeftovers() {
    bool missing = false;
    if (!OpenPartial(false, missing).empty()) return;
    const int partial = partialFd_.Fd();
    // Temporary files of runs that died.
    platform::RemoveDeadTemporaryFiles(partial);
    // Claims of restores that died go back to the store; they are never
    // deleted.
    for (const auto& claim : EntriesOf(partial, EntryKind::Folders)) {
        if (claim.rfind(kClaimPrefix, 0) != 0) continue;
        const int fd = ::openat(partial, claim.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            RemoveDeadTree(fd);
            GiveBackAll(fd);
            ::unlinkat(partial, claim.c_str(), AT_REMOVEDIR);   // only when it is empty
        }
        ::close(fd);
    }
}

}  // namespace cloakbox::store
