#include "platform/Files.hpp"

#include "platform/Attributes.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace cloakbox::platform {

// ---------------------------------------------------------------------------
// The fault seam

namespace {

struct FaultBudget {
    std::atomic<std::int64_t> limit{-1};   // negative: no fault
    std::atomic<std::int64_t> used{0};

    // How many of the n bytes may pass before the fault; n when no fault is set.
    std::size_t Take(std::size_t n) {
        if (limit.load() < 0) return n;
        std::int64_t before = used.load();
        for (;;) {
            const std::int64_t lim = limit.load();
            if (lim < 0) return n;
            const std::int64_t left = before >= lim ? 0 : lim - before;
            const std::int64_t take =
                static_cast<std::int64_t>(n) < left ? static_cast<std::int64_t>(n) : left;
            if (used.compare_exchange_weak(before, before + take)) return static_cast<std::size_t>(take);
        }
    }
    // Gives back bytes that were reserved but did not pass (end of file).
    void Return(std::size_t n) {
        if (n != 0) used.fetch_sub(static_cast<std::int64_t>(n));
    }
    void Set(std::int64_t bytes) {
        used.store(0);
        limit.store(bytes < 0 ? -1 : bytes);
    }
};

FaultBudget g_readFault;
FaultBudget g_writeFault;
std::atomic<bool> g_syncFault{false};

}  // namespace

namespace faults {
void FailReadsAfter(std::int64_t bytes) { g_readFault.Set(bytes); }
void FailWritesAfter(std::int64_t bytes) { g_writeFault.Set(bytes); }
void FailSync(bool fail) { g_syncFault.store(fail); }
void Reset() {
    g_readFault.Set(-1);
    g_writeFault.Set(-1);
    g_syncFault.store(false);
}
}  // namespace faults

// ---------------------------------------------------------------------------
// IoError

IoError::IoError(const std::string& operation, const std::string& path, int code)
    : std::runtime_error(operation + " " + path + ": " + std::strerror(code)), path_(path), code_(code) {}

// ---------------------------------------------------------------------------
// File

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

File OpenWith(const std::string& path, int flags, const OpenOptions& options) {
    flags |= O_CLOEXEC;
    if (options.noFollow) flags |= O_NOFOLLOW;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the
    // type check below could refuse it.
    if (options.regularOnly) flags |= O_NONBLOCK;
    int fd;
    do {
        fd = ::open(path.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw IoError("open", path, errno);
    File file(fd, path);
    if (options.regularOnly) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) throw IoError("open", path, errno);
        if (!S_ISREG(st.st_mode)) throw IoError("open", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) throw IoError("open", path, errno);
    }
    if (options.lock != Lock::None) {
        const int op = (options.lock == Lock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        int rc;
        do {
            rc = ::flock(fd, op);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) throw IoError("lock", path, errno);
    }
    return file;
}

}  // namespace

File File::OpenRead(const std::string& path, OpenOptions options) {
    return OpenWith(path, O_RDONLY, options);
}

File File::OpenReadWrite(const std::string& path, OpenOptions options) {
    return OpenWith(path, O_RDWR, options);
}

std::size_t File::Read(void* buffer, std::size_t n) {
    const std::size_t allowed = g_readFault.Take(n);
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    while (got < allowed) {
        const ssize_t r = ::read(fd_, p + got, allowed - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            g_readFault.Return(allowed - got);
            throw IoError("read", path_, code);
        }
        if (r == 0) {
            g_readFault.Return(allowed - got);
            return got;
        }
        got += static_cast<std::size_t>(r);
    }
    if (allowed < n) throw IoError("read", path_, EIO);
    return got;
}

void File::WriteAll(const void* buffer, std::size_t n) {
    const std::size_t allowed = g_writeFault.Take(n);
    const auto* p = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < allowed) {
        const ssize_t w = ::write(fd_, p + done, allowed - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            g_writeFault.Return(allowed - done);
            throw IoError("write", path_, code);
        }
        if (w == 0) {
            g_writeFault.Return(allowed - done);
            throw IoError("write", path_, EIO);
        }
        done += static_cast<std::size_t>(w);
    }
    if (allowed < n) throw IoError("write", path_, EIO);
}

void File::Seek(std::int64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) throw IoError("seek", path_, errno);
}

std::int64_t File::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw IoError("stat", path_, errno);
    return static_cast<std::int64_t>(st.st_size);
}

FileId File::Id() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw IoError("stat", path_, errno);
    return FileId{st.st_dev, st.st_ino};
}

void File::DataSync() {
    if (g_syncFault.load()) throw IoError("fdatasync", path_, EIO);
    int rc;
    do {
        rc = ::fdatasync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw IoError("fdatasync", path_, errno);
}

void File::Close() {
    if (fd_ < 0) return;
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (::close(fd) != 0) throw IoError("close", path_, errno);
}

// ---------------------------------------------------------------------------
// AtomicFile

namespace {

int RenameNoReplace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */));
#endif
}

std::string FolderOrDot(const std::string& path) {
    std::string folder = FolderOf(path);
    return folder.empty() ? std::string(".") : folder;
}

}  // namespace

AtomicFile::AtomicFile(std::string target, Replace replace, std::string tempFolder)
    : target_(std::move(target)), replace_(replace) {
    const std::string folder = tempFolder.empty() ? FolderOrDot(target_) : tempFolder;
    std::string pattern = JoinPath(folder, std::string(kTempPrefix) + "XXXXXX");
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw IoError("create", pattern, errno);
    tempPath_ = pattern;
    file_ = File(fd, tempPath_);
    int rc = ::fchmod(fd, 0600);
    const char* step = "chmod";
    if (rc == 0) {
        step = "lock";
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
        const int code = errno;
        Abandon();
        throw IoError(step, tempPath_, code);
    }
}

AtomicFile::~AtomicFile() { Abandon(); }

void AtomicFile::Abandon() noexcept {
    if (done_) return;
    done_ = true;
    { File closing(std::move(file_)); }
    ::unlink(tempPath_.c_str());
}

void AtomicFile::Write(const void* buffer, std::size_t n) {
    constexpr std::int64_t kWriteBehind = 8 << 20;
    file_.WriteAll(buffer, n);
    written_ += static_cast<std::int64_t>(n);
    if (written_ - hintedTo_ >= kWriteBehind) {
        // Only a hint: no byte passes through it and its result does not matter.
        ::sync_file_range(file_.Fd(), hintedTo_, written_ - hintedTo_, SYNC_FILE_RANGE_WRITE);
        hintedTo_ = written_;
    }
}

void AtomicFile::Commit() {
    if (done_) throw IoError("commit", target_, EINVAL);
    bool renamed = false;
    try {
        file_.DataSync();
        if (replace_ == Replace::Yes) {
            if (::rename(tempPath_.c_str(), target_.c_str()) != 0) throw IoError("rename", target_, errno);
        } else if (RenameNoReplace(tempPath_.c_str(), target_.c_str()) != 0) {
            if (errno != EINVAL && errno != ENOSYS) throw IoError("rename", target_, errno);
            // The file system cannot rename without replacing; a hard link
            // never replaces either.
            if (::link(tempPath_.c_str(), target_.c_str()) != 0) throw IoError("rename", target_, errno);
            renamed = true;
            ::unlink(tempPath_.c_str());
        }
        renamed = true;
        const std::string targetFolder = FolderOrDot(target_);
        SyncFolder(targetFolder);
        const std::string tempFolder = FolderOrDot(tempPath_);
        if (!SameFile(tempFolder, targetFolder)) SyncFolder(tempFolder);
        done_ = true;
        file_.Close();
    } catch (...) {
        done_ = true;
        { File closing(std::move(file_)); }
        // Once renamed, the name may already belong to someone else's file.
        if (!renamed) ::unlink(tempPath_.c_str());
        throw;
    }
}

// ---------------------------------------------------------------------------
// Folders and paths

std::vector<FolderEntry> ListFolder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return entries;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = name;
        const std::string path = JoinPath(folder, name);
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            entry.attributes = AttributesOf(path, st.st_mode);
            entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
        } else {
            entry.attributes = AttributesOf(path, std::nullopt);
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    return entries;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<FileId> IdOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

bool SameFile(const std::string& a, const std::string& b) {
    const auto ia = IdOf(a);
    const auto ib = IdOf(b);
    return ia && ib && *ia == *ib;
}

std::optional<std::int64_t> FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

bool DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool CreateFolder(const std::string& path, unsigned mode) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool CreateFolders(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    if (DirectoryExists(path)) return true;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        if (part.empty() || part.back() == '/') continue;
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
    return DirectoryExists(path);
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw IoError("open", folder, errno);
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int code = errno;
    ::close(fd);
    // A few file systems cannot sync a folder at all; that is no lost data.
    if (rc != 0 && code != EINVAL) throw IoError("fsync", folder, code);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    const auto end = path.find_last_not_of('/', slash);
    if (end == std::string::npos) return "/";
    return path.substr(0, end + 1);
}

std::string BareName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace cloakbox::platform
