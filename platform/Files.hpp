// SPDX-License-Identifier: GPL-3.0-or-later
// Files on Linux: RAII descriptors, exclusive advisory locks, the
// write-to-temporary-then-rename protocol, folder listing and path helpers.
#pragma once

#include "platform/Error.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace cloakbox::platform {

// Identity of a file: two paths name the same file when these agree.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

enum class Lock { None, Shared, Exclusive };

struct OpenOptions {
    Lock lock = Lock::None;     // flock taken without waiting; a held lock fails with EWOULDBLOCK
    bool noFollow = false;      // refuse a symbolic link as the last component (ELOOP)
    bool regularOnly = false;   // refuse anything but a regular file (EISDIR / EINVAL)
};

// A regular file, never reached through a symbolic link: how the wiper and
// the store open what they overwrite or read back.
inline constexpr OpenOptions kRegularNoFollow{.lock = Lock::None, .noFollow = true, .regularOnly = true};

// An open file descriptor that is closed on destruction. Every read and
// write goes through the fault seam below.
class File {
public:
    File() = default;
    File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    static File OpenRead(const std::string& path, OpenOptions options = {});
    // Opens an existing file for reading and writing; never creates, never truncates.
    static File OpenReadWrite(const std::string& path, OpenOptions options = {});
    // `name` inside the folder open as folderFd (O_RDONLY or O_RDWR in
    // `access`); `display` names it in messages.
    static File OpenAt(int folderFd, const std::string& name, int access, OpenOptions options,
                       const std::string& display);
    // A folder, for the *at calls; with noFollow never a symbolic link.
    static File OpenFolder(const std::string& path, bool noFollow = false);
    static File OpenFolderAt(int folderFd, const std::string& name, const std::string& display);
    // A second descriptor, open for reading and writing, on the very file
    // that `file` is open on (not on whatever its path names now).
    static File ReopenReadWrite(const File& file);

    bool IsOpen() const noexcept { return fd_ >= 0; }
    int Fd() const noexcept { return fd_; }
    const std::string& Path() const noexcept { return path_; }

    // Reads until n bytes are in or the end of the file; returns the count.
    std::size_t Read(void* buffer, std::size_t n);
    // Writes all n bytes, looping on short writes.
    void WriteAll(const void* buffer, std::size_t n);
    void Seek(std::int64_t offset);
    std::int64_t Size() const;
    FileId Id() const;
    void DataSync();
    // fsync: the bytes and every attribute of the file.
    void Sync();
    // syncfs: everything written to the file system that holds the file
    // (bytes, names, attributes) reaches the device. Since Linux 5.8 it
    // fails when something written there since the file was opened could
    // not be; earlier kernels do not tell.
    void SyncFileSystem();
    // Closes and reports a failed close.
    void Close();

private:
    int fd_ = -1;
    std::string path_;
};

enum class Replace { No, Yes };

// Creates or replaces a file without ever leaving a partial file under its
// name. The bytes go to an unnamed file (O_TMPFILE) in the target's folder,
// which vanishes by itself when the process dies; where the file system
// refuses unnamed files, to a named temporary file (O_EXCL) in the
// temporary folder given, or else the target's folder, on the same file
// system. Either is held under an exclusive flock, so that the clean-up of
// another running copy leaves it alone; before it makes a name of its own
// in a folder, an AtomicFile removes what killed runs left there. Commit() flushes the file and gives it its name: with
// Replace::No never over an existing file (that fails with EEXIST), with
// Replace::Yes by a rename over it; then it fsyncs the folder. A write that
// is never committed, or any failure, leaves nothing behind. The file is
// mode 0600 whatever the umask, unless SetMode() says otherwise.
class AtomicFile {
public:
    // Writes the file at `target`; its folder is opened for the life of
    // the write.
    AtomicFile(std::string target, Replace replace, std::string tempFolder = {});
    // Writes `name` in the folder open as `folderFd`. The descriptors are
    // borrowed and must stay open until the write is committed or
    // abandoned. `display` names the target in messages.
    // With `unnamed` off it takes the named way at once (a file system
    // that makes unnamed files but cannot link them).
    AtomicFile(int folderFd, std::string name, Replace replace, std::string display, int tempFolderFd = -1,
               std::string tempFolderDisplay = {}, bool unnamed = true);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;
    ~AtomicFile();

    // Writes all n bytes. Every few MiB it asks the kernel to start writing
    // them back, so the flush in Commit() has little left to wait for.
    void Write(const void* buffer, std::size_t n);
    // The file being written: open for reading and writing.
    File& Out() noexcept { return file_; }
    // Whether the bytes go to an unnamed file.
    bool Unnamed() const noexcept { return tempName_.empty(); }
    // The named temporary file's path; empty while the file has no name.
    const std::string& TempPath() const noexcept { return tempPath_; }
    const std::string& Target() const noexcept { return target_; }
    // The permission bits the file gets when it is committed. A file
    // system that keeps no permission bits (it refuses chmod) leaves the
    // file as it shows all files.
    void SetMode(unsigned mode) noexcept { mode_ = mode; }
    // The access ACL the file gets when it is committed, after its mode:
    // the value of system.posix_acl_access as another file holds it, or
    // empty for none (an ACL inherited from the folder is removed). Not
    // called: the file keeps what it was created with.
    void SetAccessAcl(std::string acl) { acl_ = std::move(acl); }
    // Commit() then neither flushes the file nor the folders it names it
    // in: the caller owes that flush (fsync of the file and of the
    // folders, or syncfs of their file system) before anything relies on
    // the file being on the device. For many files committed as a group.
    void LeaveFlushToCaller() noexcept { flush_ = false; }
    void Commit();
    void Abandon() noexcept;
    // Whether Commit gave the file its name, even when it failed after
    // that (flushing the folder): the file is there under its name then.
    bool Named() const noexcept { return named_; }

private:
    void Create();
    void LinkUnnamed(const std::string& name);

    std::string target_;        // for messages
    std::string name_;          // in folderFd_
    Replace replace_;
    File ownFolder_, ownTempFolder_;
    int folderFd_ = -1;
    int tempFolderFd_ = -1;
    std::string tempFolderDisplay_;
    std::string tempName_;      // named fallback, in tempFolderFd_
    std::string tempPath_;
    File file_;
    unsigned mode_ = 0600;
    std::optional<std::string> acl_;
    bool unnamed_ = true;
    bool flush_ = true;
    int slot_ = -1;             // in the list the signal handler removes
    std::int64_t written_ = 0;
    std::int64_t hintedTo_ = 0;
    bool done_ = false;
    bool named_ = false;
};

// Renames `from` in the folder open as fromFolder to `to` in toFolder,
// never over an existing file: renameat2(RENAME_NOREPLACE), or where the
// file system cannot do that, a hard link and then an unlink of `from`
// (the file stays under both names only when that unlink fails). 0, or -1
// with errno (EEXIST when `to` is taken).
int MoveNoReplace(int fromFolder, const char* from, int toFolder, const char* to) noexcept;

// The extended attribute that holds a file's access ACL.
inline constexpr const char* kAccessAclXattr = "system.posix_acl_access";

// Prefix of the temporary files that AtomicFile makes.
inline constexpr const char* kTempPrefix = ".cloakbox-tmp-";
// `prefix` and six random letters and digits.
std::string RandomName(const std::string& prefix);
// Removes the temporary files that killed runs left in the folder open as
// folderFd: regular files of the user's named kTempPrefix and six letters
// or digits, that no running copy holds locked (every copy holds its own
// under an exclusive flock). Links are never followed.
void RemoveDeadTemporaryFiles(int folderFd) noexcept;

struct FolderEntry {
    std::string name;
    std::uint32_t attributes = 0;   // see Attributes.hpp
    std::int64_t size = 0;
};

// Entries of a folder other than "." and ".." in the order the system
// gives them, each with its attributes and size (links followed). A folder
// that does not exist or cannot be read gives an empty list.
std::vector<FolderEntry> ListFolder(const std::string& folder);

bool FileExists(const std::string& path);       // exists and is not a folder
bool DirectoryExists(const std::string& path);  // a folder (links followed)
std::optional<FileId> IdOf(const std::string& path);
FileId IdOf(const struct stat& st);
// Whether the folder open as folderFd is `folder` or lies inside it, by
// device and inode of every folder on the way up to the root, so that no
// path text and no link can lead around it.
bool FolderWithin(int folderFd, FileId folder);
// The same for the folder at `path`, or, while it does not exist, the
// nearest folder above it that does (where it would be made).
bool FolderWithin(const std::string& path, FileId folder);
bool SameFile(const std::string& a, const std::string& b);
std::optional<std::int64_t> FileSize(const std::string& path);
// Removes a file (not a folder); false with errno set on failure.
bool DeleteFile(const std::string& path);
// Creates one folder with the given mode (umask still applies); false on failure.
bool CreateFolder(const std::string& path, unsigned mode = 0777);
// Creates a folder and every missing folder above it; false on failure.
bool CreateFolders(const std::string& path, unsigned mode = 0777);
void SyncFolder(const std::string& folder);

std::string JoinPath(const std::string& folder, const std::string& name);
// Folder part of a path, without the trailing "/" ("/" for the root, "" for a bare name).
std::string FolderOf(const std::string& path);
// Part after the last "/".
std::string BareName(const std::string& path);

// A file-size limit must show as an error (EFBIG), not as a killed process.
void IgnoreFileSizeSignal();
// Core dumps would hold the password and plain bytes: none are written
// (RLIMIT_CORE 0, and the process is not dumpable).
void DisableCoreDumps();
// When SIGINT, SIGTERM or SIGHUP ends the process, the named temporary
// files it is writing are removed first; then the signal takes its usual
// course. (Unnamed files need nothing: they go with the process.)
void RemoveTemporaryFilesOnSignals();
// Removes the named temporary files this process is writing, now.
void RemoveTemporaryFiles() noexcept;
// Overwrites the bytes of a password or key (not optimised away) and
// empties the string.
void Burn(std::string& secret) noexcept;

// The I/O seam: tests make every read or write fail with EIO once the
// given number of bytes has passed through File::Read or File::WriteAll
// (counted from the call), or make DataSync fail. Process-wide.
namespace faults {
void FailReadsAfter(std::int64_t bytes);
void FailWritesAfter(std::int64_t bytes);
void FailSync(bool fail);
// Makes AtomicFile take its named fallback, as on a file system that
// refuses unnamed files.
void RefuseUnnamedFiles(bool refuse);
// Makes File::SyncFileSystem fail with ENOSYS, as where syncfs cannot be
// relied on.
void RefuseSyncfs(bool refuse);
// Makes the flush of a folder after a file was named in it fail with EIO.
void FailFolderSync(bool fail);
void Reset();
}  // namespace faults

}  // namespace cloakbox::platform
