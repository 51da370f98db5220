// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Files.hpp"
#include "platform/Umask.hpp"

#include "platform/Attributes.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string.h>  // explicit_bzero
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace cloakbox::platform {

// ---------------------------------------------------------------------------
// The fault seam

namespace {

// A byte budget shared by every File of the process: once limit bytes have passed through reads
// (or writes), the rest are cut off and the call throws EIO.
struct FaultBudget {
    std::atomic<std::int64_t> limit{-1};   // negative: no fault
    std::atomic<std::int64_t> used{0};

    // How many of the n bytes may pass before the fault; n when no fault is set.
    std::size_t Take(std::size_t n) {
        // With no fault set, every byte passes and no atomic update is made.
        if (limit.load() < 0) return n;
        std::int64_t before = used.load();
        for (;;) {
            const std::int64_t lim = limit.load();
            if (lim < 0) return n;
            // For example, limit 100, used 90 and n 30: left is 10, so 10 bytes pass and used
            // becomes 100.
            const std::int64_t left = before >= lim ? 0 : lim - before;
            const std::int64_t take =
                static_cast<std::int64_t>(n) < left ? static_cast<std::int64_t>(n) : left;
            // On failure compare_exchange_weak reloads before, so concurrent callers retry against
            // the new total and together never take more than the limit.
            if (used.compare_exchange_weak(before, before + take)) return static_cast<std::size_t>(take);
        }
    }
    // Gives back bytes that were reserved but did not pass (end of file).
    void Return(std::size_t n) {
        if (n != 0) used.fetch_sub(static_cast<std::int64_t>(n));
    }
    void Set(std::int64_t bytes) {
        used.store(0);
        // used is zeroed before the limit is stored, so a new limit counts from zero.
        limit.store(bytes < 0 ? -1 : bytes);
    }
};

FaultBudget g_readFault;
FaultBudget g_writeFault;
std::atomic<bool> g_syncFault{false};
std::atomic<bool> g_refuseUnnamed{false};
std::atomic<bool> g_refuseSyncfs{false};
std::atomic<bool> g_folderSyncFault{false};

}  // namespace

namespace faults {
// Each setter changes process-wide state that every File and AtomicFile reads on its next call;
// Reset turns all of them off.
void FailReadsAfter(std::int64_t bytes) { g_readFault.Set(bytes); }
void FailWritesAfter(std::int64_t bytes) { g_writeFault.Set(bytes); }
void FailSync(bool fail) { g_syncFault.store(fail); }
void RefuseUnnamedFiles(bool refuse) { g_refuseUnnamed.store(refuse); }
void RefuseSyncfs(bool refuse) { g_refuseSyncfs.store(refuse); }
void FailFolderSync(bool fail) { g_folderSyncFault.store(fail); }
void Reset() {
    g_folderSyncFault.store(false);
    g_readFault.Set(-1);
    g_writeFault.Set(-1);
    g_syncFault.store(false);
    g_refuseUnnamed.store(false);
    g_refuseSyncfs.store(false);
}
}  // namespace faults

mode_t CurrentUmask() {
    // Reading the Umask line leaves the process umask untouched; "re" opens the file
    // close-on-exec.
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                std::fclose(status);
                return static_cast<mode_t>(value);
            }
        }
        std::fclose(status);
    }
    // Without /proc the mask can only be read by setting it, so 022 is set and the old mask at
    // once put back; a file created by another thread in between gets 022.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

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

File OpenWith(int folderFd, const std::string& name, const std::string& path, int flags,
              const OpenOptions& options) {
    // Every descriptor opened here is close-on-exec.
    flags |= O_CLOEXEC;
    if (options.noFollow) flags |= O_NOFOLLOW;
    // Without O_NONBLOCK, opening a FIFO would wait for a writer before the
    // type check below could refuse it.
    if (options.regularOnly) flags |= O_NONBLOCK;
    int fd;
    do {
        fd = ::openat(folderFd, name.c_str(), flags);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw Error("open", path, errno);
    // From here the File owns fd, so each throw below closes it through the destructor.
    File file(fd, path);
    if (options.regularOnly) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) throw Error("open", path, errno);
        // A folder fails with EISDIR (kind Other); a FIFO, device or socket fails with EINVAL.
        if (!S_ISREG(st.st_mode)) throw Error("open", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        const int fl = ::fcntl(fd, F_GETFL);
        // O_NONBLOCK is cleared again so later reads and writes block as usual.
        if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) throw Error("open", path, errno);
    }
    if (options.lock != Lock::None) {
        // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, kind InUse, instead
        // of waiting.
        const int op = (options.lock == Lock::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        int rc;
        do {
            rc = ::flock(fd, op);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) throw Error("lock", path, errno);
    }
    return file;
}

}  // namespace

File File::OpenRead(const std::string& path, OpenOptions options) {
    return OpenWith(AT_FDCWD, path, path, O_RDONLY, options);
}

File File::OpenReadWrite(const std::string& path, OpenOptions options) {
    return OpenWith(AT_FDCWD, path, path, O_RDWR, options);
}

File File::OpenAt(int folderFd, const std::string& name, int access, OpenOptions options,
                  const std::string& display) {
    // Only the access-mode bits of access are kept; any other flag passed in it is dropped.
    return OpenWith(folderFd, name, display, access & O_ACCMODE, options);
}

File File::OpenFolder(const std::string& path, bool noFollow) {
    // With noFollow a symbolic link as the last component is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0) throw Error("open", path, errno);
    return File(fd, path);
}

File File::OpenFolderAt(int folderFd, const std::string& name, const std::string& display) {
    // Always no-follow, unlike OpenFolder where it is optional.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throw Error("open", display, errno);
    return File(fd, display);
}

// Gives a second, read-write descriptor for the same regular file that file holds, checked by
// device and inode.
File File::ReopenReadWrite(const File& file) {
    struct stat held {};
    if (::fstat(file.Fd(), &held) != 0) throw Error("stat", file.Path(), errno);
    if (!S_ISREG(held.st_mode)) throw Error("open", file.Path(), EINVAL);
    // The descriptor's entry in /proc leads to the file itself, whatever
    // has become of its name.
    const std::string self = "/proc/self/fd/" + std::to_string(file.Fd());
    // O_NONBLOCK keeps either open from waiting should the name now lead to a FIFO; the identity
    // check below then refuses it.
    int fd = ::open(self.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    // Any failure but ENOENT is final; ENOENT means there is no /proc entry to use.
    if (fd < 0 && errno != ENOENT) throw Error("open", file.Path(), errno);
    if (fd < 0) {
        // No /proc: the name, as long as it still leads to the same file.
        fd = ::open(file.Path().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) throw Error("open", file.Path(), errno);
    }
    File reopened(fd, file.Path());
    struct stat now {};
    if (::fstat(fd, &now) != 0) throw Error("stat", file.Path(), errno);
    // The name now leads to another file (replaced or moved meanwhile): ESTALE, kind Other.
    if (now.st_dev != held.st_dev || now.st_ino != held.st_ino) throw Error("open", file.Path(), ESTALE);
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) throw Error("open", file.Path(), errno);
    return reopened;
}

std::size_t File::Read(void* buffer, std::size_t n) {
    const std::size_t allowed = g_readFault.Take(n);
    auto* p = static_cast<unsigned char*>(buffer);
    std::size_t got = 0;
    // Short reads are repeated, so a result smaller than n means end of file was reached.
    while (got < allowed) {
        const ssize_t r = ::read(fd_, p + got, allowed - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            // Reserved bytes that were not read go back to the budget, so it counts only bytes
            // that really passed.
            g_readFault.Return(allowed - got);
            throw Error("read", path_, code);
        }
        if (r == 0) {
            g_readFault.Return(allowed - got);
            return got;
        }
        got += static_cast<std::size_t>(r);
    }
    // For example, with 10 of 30 bytes allowed, 10 bytes land in buffer and then EIO is thrown.
    if (allowed < n) throw Error("read", path_, EIO);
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
            throw Error("write", path_, code);
        }
        // A write that moves nothing would loop forever, so it fails as EIO.
        if (w == 0) {
            g_writeFault.Return(allowed - done);
            throw Error("write", path_, EIO);
        }
        done += static_cast<std::size_t>(w);
    }
    // Bytes cut off by the write budget fail as EIO after the allowed part was written.
    if (allowed < n) throw Error("write", path_, EIO);
}

void File::Seek(std::int64_t offset) {
    // offset counts from the start of the file.
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) throw Error("seek", path_, errno);
}

std::int64_t File::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw Error("stat", path_, errno);
    return static_cast<std::int64_t>(st.st_size);
}

FileId File::Id() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw Error("stat", path_, errno);
    return FileId{st.st_dev, st.st_ino};
}

void File::DataSync() {
    // The fault flag is checked before any system call, so a failing sync writes nothing to disk.
    if (g_syncFault.load()) throw Error("fdatasync", path_, EIO);
    int rc;
    do {
        rc = ::fdatasync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw Error("fdatasync", path_, errno);
}

void File::Sync() {
    if (g_syncFault.load()) throw Error("fsync", path_, EIO);
    int rc;
    do {
        rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw Error("fsync", path_, errno);
}

void File::SyncFileSystem() {
    if (g_refuseSyncfs.load()) throw Error("syncfs", path_, ENOSYS);
    if (g_syncFault.load()) throw Error("syncfs", path_, EIO);
    // syncfs flushes the whole file system that holds the file and is not retried on EINTR.
    if (::syncfs(fd_) != 0) throw Error("syncfs", path_, errno);
}

void File::Close() {
    if (fd_ < 0) return;
    const int fd = std::exchange(fd_, -1);
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (::close(fd) != 0) throw Error("close", path_, errno);
}

// ---------------------------------------------------------------------------
// The named temporary files of this process, for the signal handler: fixed
// slots that are set up before they are marked in use, and read with
// nothing but atomics and unlinkat, which are safe in a handler.

namespace {

// One entry per named temporary file: the handler unlinks name relative to folderFd only while
// state is 2.
struct TempSlot {
    std::atomic<int> state{0};   // 0 free, 1 being filled, 2 in use
    int folderFd = -1;
    char name[256] = {};
};

constexpr int kTempSlots = 64;
TempSlot g_tempSlots[kTempSlots];

// The slot that now names the file, or -1 when all are taken (the file is
// then only removed by a later clean-up, as after SIGKILL).
int RegisterTemp(int folderFd, const std::string& name) noexcept {
    // A name of 256 bytes or more cannot fit with its NUL, so such a file goes unregistered.
    if (name.size() >= sizeof TempSlot::name) return -1;
    for (int i = 0; i < kTempSlots; ++i) {
        int expected = 0;
        // Claiming 0→1 gives this caller the slot alone; the handler acts only on state 2, so it
        // never reads half-written fields.
        if (!g_tempSlots[i].state.compare_exchange_strong(expected, 1)) continue;
        g_tempSlots[i].folderFd = folderFd;
        std::memcpy(g_tempSlots[i].name, name.c_str(), name.size() + 1);
        // The fields are filled before state 2 is stored, so whoever sees 2 sees the whole name.
        g_tempSlots[i].state.store(2);
        return i;
    }
    return -1;
}

void UnregisterTemp(int& slot) noexcept {
    // Frees the slot without unlinking: the caller has already renamed or removed the file.
    if (slot >= 0) g_tempSlots[slot].state.store(0);
    slot = -1;
}

void RemoveTempsAndReraise(int signal) {
    // After the clean-up, the default action is restored and the signal raised again, so the
    // process ends just as the signal would have ended it.
    RemoveTemporaryFiles();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void RemoveTemporaryFiles() noexcept {
    for (auto& slot : g_tempSlots) {
        int expected = 2;
        // Claiming 2→1 first keeps two removers from unlinking the same name and keeps
        // RegisterTemp from reusing the slot until state is back to 0.
        if (slot.state.compare_exchange_strong(expected, 1)) {
            ::unlinkat(slot.folderFd, slot.name, 0);
            slot.state.store(0);
        }
    }
}

void RemoveTemporaryFilesOnSignals() {
    struct sigaction action {};
    action.sa_handler = RemoveTempsAndReraise;
    sigemptyset(&action.sa_mask);
    // The three signals are blocked while the handler runs, so a second one cannot cut the
    // clean-up short.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void Burn(std::string& secret) noexcept {
    // explicit_bzero is not dropped by the optimizer as dead stores could be; clear then sets the
    // size to 0, leaving zeroed capacity behind.
    if (!secret.empty()) ::explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

void DisableCoreDumps() {
    // Both the core size limit and the dumpable flag go to zero; their results are ignored.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

// ---------------------------------------------------------------------------
// AtomicFile

namespace {

std::string FolderOrDot(const std::string& path) {
    std::string folder = FolderOf(path);
    // A bare name lies in the current folder, which "." opens.
    return folder.empty() ? std::string(".") : folder;
}

std::string TempName() { return RandomName(kTempPrefix); }

}  // namespace

std::string RandomName(const std::string& prefix) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6];
    // GRND_NONBLOCK makes getrandom fail instead of waiting while the entropy pool is not ready;
    // the fallback mixes the monotonic clock, the process id and a call counter.
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        static std::atomic<std::uint64_t> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t mix = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^
                            (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
        for (auto& r : random) {
            r = static_cast<unsigned char>(mix);
            // Rotating right by eight bits gives each of the six letters a different byte of mix.
            mix = (mix >> 8) | (mix << 56);
        }
    }
    std::string name = prefix;
    // Each byte picks one of 62 letters and digits: byte 200 gives 200 % 62 = 14, which is 'o'.
    for (const unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
    return name;
}

namespace {

// kTempPrefix and six letters or digits, as TempName makes them.
bool IsTempName(const char* name) {
    const std::size_t prefix = std::strlen(kTempPrefix);
    // Exactly six characters after the prefix; a longer or shorter name is never touched.
    if (std::strncmp(name, kTempPrefix, prefix) != 0 || std::strlen(name) != prefix + 6) return false;
    for (const char* c = name + prefix; *c; ++c)
        if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
    return true;
}

}  // namespace

void RemoveDeadTemporaryFiles(int folderFd) noexcept {
    // A separate descriptor for "." keeps closedir from closing folderFd.
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir))
        if ((d->d_type == DT_REG || d->d_type == DT_UNKNOWN) && IsTempName(d->d_name)) names.emplace_back(d->d_name);
    ::closedir(dir);
    for (const auto& name : names) {
        // O_NOFOLLOW and O_NONBLOCK keep the probe from following a link or waiting on a FIFO.
        const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat held {};
        struct stat now {};
        // A file is removed only when it is regular, owned by this user, not locked by any live
        // writer (Create locks each temporary file), and its name still leads to the very file
        // that was locked.
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == held.st_dev && now.st_ino == held.st_ino)
            ::unlinkat(folderFd, name.c_str(), 0);
        ::close(fd);
    }
}

namespace {

int RenameNoReplace(int fromFolder, const char* from, int toFolder, const char* to) {
#ifdef RENAME_NOREPLACE
    return ::renameat2(fromFolder, from, toFolder, to, RENAME_NOREPLACE);
#else
    // 1u is the no-replace flag value, used where the headers lack the macro.
    return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, 1u /* RENAME_NOREPLACE */));
#endif
}

// A file system that keeps no permission bits refuses chmod with one of these.
bool NoPermissionBits(int code) { return code == EPERM || code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS; }

// Makes the file open as fd 0600; where the file system keeps no
// permission bits, it is enough that it shows none for group and others.
int MakePrivate(int fd) {
    // 0600 leaves the file readable and writable by the owner alone.
    if (::fchmod(fd, 0600) == 0) return 0;
    const int code = errno;
    struct stat st {};
    // For example, a mount that refuses chmod but shows 0700 is accepted; one showing 0755 fails
    // with the chmod's errno.
    if (NoPermissionBits(code) && ::fstat(fd, &st) == 0 && (st.st_mode & 077) == 0) return 0;
    errno = code;
    return -1;
}

void SyncFolderFd(int fd, const std::string& display) {
    // The fault flag stands in for a failing fsync before any system call is made.
    if (g_folderSyncFault.load()) throw Error("fsync", display, EIO);
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    // A few file systems cannot sync a folder at all; that is no lost data.
    if (rc != 0 && errno != EINVAL) throw Error("fsync", display, errno);
}

}  // namespace

// 0 when from now has the name to, else -1 with errno set; never replaces an existing to.
int MoveNoReplace(int fromFolder, const char* from, int toFolder, const char* to) noexcept {
    if (RenameNoReplace(fromFolder, from, toFolder, to) == 0) return 0;
    // EINVAL or ENOSYS mean the kernel or file system has no no-replace rename; any other error,
    // EEXIST included, is final.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (::linkat(fromFolder, from, toFolder, to, 0) != 0) {
        const int code = errno;
        // A run that died between the link and the unlink left both names.
        struct stat a {};
        struct stat b {};
        // EEXIST is accepted only when both names already lead to the same inode, so the move is
        // finished by removing the old name.
        if (code != EEXIST || ::fstatat(fromFolder, from, &a, AT_SYMLINK_NOFOLLOW) != 0 ||
            ::fstatat(toFolder, to, &b, AT_SYMLINK_NOFOLLOW) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
            errno = code;
            return -1;
        }
    }
    ::unlinkat(fromFolder, from, 0);
    // The old name's unlink result is ignored: the file already has its new name.
    return 0;
}

// Here the object opens and owns the target's folder (and a given temporary folder); folderFd_ and
// tempFolderFd_ borrow those descriptors.
AtomicFile::AtomicFile(std::string target, Replace replace, std::string tempFolder)
    : target_(std::move(target)), name_(BareName(target_)), replace_(replace) {
    ownFolder_ = File::OpenFolder(FolderOrDot(target_));
    folderFd_ = ownFolder_.Fd();
    if (!tempFolder.empty()) {
        ownTempFolder_ = File::OpenFolder(tempFolder);
        tempFolderFd_ = ownTempFolder_.Fd();
    }
    Create();
}

// Here the folder descriptors are borrowed, so the caller must keep them open until Commit or
// Abandon has run.
AtomicFile::AtomicFile(int folderFd, std::string name, Replace replace, std::string display, int tempFolderFd,
                       std::string tempFolderDisplay, bool unnamed)
    : target_(std::move(display)), name_(std::move(name)), replace_(replace), folderFd_(folderFd),
      tempFolderFd_(tempFolderFd), tempFolderDisplay_(std::move(tempFolderDisplay)), unnamed_(unnamed) {
    Create();
}

void AtomicFile::Create() {
    // An empty name, "." or ".." names no file that could be created, so EINVAL.
    if (name_.empty() || name_ == "." || name_ == "..") throw Error("create", target_, EINVAL);
    // A replacing write links its file under a name of its own for a
    // moment; a killed run may have left one of those here.
    if (replace_ == Replace::Yes) RemoveDeadTemporaryFiles(folderFd_);
    // The fault switch forces the named way even where unnamed files work.
    if (unnamed_ && !g_refuseUnnamed.load()) {
        // O_TMPFILE makes a file with no name in the target's folder, so nothing is left behind if
        // the process dies before it is linked.
        const int fd = ::openat(folderFd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            file_ = File(fd, target_);
            // The lock goes with the file when it is linked under a name.
            if (MakePrivate(fd) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int code = errno;
                // Abandon closes the descriptor; tempName_ is still empty, so nothing is unlinked.
                Abandon();
                throw Error("create", target_, code);
            }
            return;
        }
        // Only a file system that cannot make unnamed files takes the
        // named way; every other failure is the folder's.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw Error("create", target_, errno);
    }
    // With no separate temporary folder the file is made beside the target, so the final rename
    // stays within one folder.
    if (tempFolderFd_ < 0) tempFolderFd_ = folderFd_;
    // Runs the dead-file clean-up on the temporary folder wherever the clean-up above did not
    // already cover it.
    if (replace_ == Replace::No || tempFolderFd_ != folderFd_) RemoveDeadTemporaryFiles(tempFolderFd_);
    // Only the displayed path of the temporary folder, for messages and tempPath_.
    const std::string tempFolder = ownTempFolder_.IsOpen() ? ownTempFolder_.Path()
                                   : tempFolderFd_ == folderFd_ ? FolderOrDot(target_)
                                                                : tempFolderDisplay_;
    int fd = -1;
    // EEXIST under O_EXCL is a clash of random names; a new name is tried, up to 102 attempts.
    for (int attempt = 0; fd < 0; ++attempt) {
        tempName_ = TempName();
        fd = ::openat(tempFolderFd_, tempName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && (errno != EEXIST || attempt > 100)) {
            const int code = errno;
            tempName_.clear();
            // No file was made, so the message names the folder joined with the prefix.
            throw Error("create", tempFolder.empty() ? target_ : JoinPath(tempFolder, kTempPrefix), code);
        }
    }
    tempPath_ = tempFolder.empty() ? tempName_ : JoinPath(tempFolder, tempName_);
    file_ = File(fd, tempPath_);
    // Registered before chmod and lock, so a signal from here on removes the file; a -1 slot
    // leaves it to RemoveDeadTemporaryFiles.
    slot_ = RegisterTemp(tempFolderFd_, tempName_);
    int rc = MakePrivate(fd);
    const char* step = "chmod";
    if (rc == 0) {
        step = "lock";
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
        const int code = errno;
        // Abandon closes, unlinks the named file and frees its slot before the throw.
        Abandon();
        throw Error(step, tempPath_, code);
    }
}

AtomicFile::~AtomicFile() { Abandon(); }

void AtomicFile::Abandon() noexcept {
    // done_ makes the call happen once; after a Commit the destructor does nothing.
    if (done_) return;
    done_ = true;
    { File closing(std::move(file_)); }
    if (!tempName_.empty()) ::unlinkat(tempFolderFd_, tempName_.c_str(), 0);
    UnregisterTemp(slot_);
}

void AtomicFile::Write(const void* buffer, std::size_t n) {
    // 8 MiB of written bytes between write-back hints.
    constexpr std::int64_t kWriteBehind = 8 << 20;
    file_.WriteAll(buffer, n);
    written_ += static_cast<std::int64_t>(n);
    if (written_ - hintedTo_ >= kWriteBehind) {
        // Only a hint: no byte passes through it and its result does not matter.
        ::sync_file_range(file_.Fd(), hintedTo_, written_ - hintedTo_, SYNC_FILE_RANGE_WRITE);
        hintedTo_ = written_;
    }
}

// Gives the unnamed file a name in the target's folder; never replaces.
void AtomicFile::LinkUnnamed(const std::string& name) {
    // Linking the /proc entry with AT_SYMLINK_FOLLOW links the open file itself rather than the
    // entry.
    const std::string self = "/proc/self/fd/" + std::to_string(file_.Fd());
    if (::linkat(AT_FDCWD, self.c_str(), folderFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return;
    // An existing name fails here with EEXIST, which Commit's retry loop reads from Code().
    if (errno != ENOENT) throw Error("link", target_, errno);
    // No /proc: the descriptor itself (needs CAP_DAC_READ_SEARCH).
    if (::linkat(file_.Fd(), "", folderFd_, name.c_str(), AT_EMPTY_PATH) != 0) throw Error("link", target_, errno);
}

void AtomicFile::Commit() {
    // A second Commit, or one after Abandon, fails with EINVAL.
    if (done_) throw Error("commit", target_, EINVAL);
    bool named = false;   // once true, the name may belong to someone else's file
    try {
        // The file was created 0600, so chmod runs only for another mode; on a file system without
        // permission bits its failure is ignored.
        if (mode_ != 0600 && ::fchmod(file_.Fd(), static_cast<mode_t>(mode_)) != 0 && !NoPermissionBits(errno))
            throw Error("chmod", target_, errno);
        if (acl_) {
            // An empty acl_ asks for any access ACL to be removed; a non-empty one is written as
            // given.
            const int rc = acl_->empty() ? ::fremovexattr(file_.Fd(), kAccessAclXattr)
                                         : ::fsetxattr(file_.Fd(), kAccessAclXattr, acl_->data(), acl_->size(), 0);
            // Nothing to remove, or no ACLs on this file system: the mode
            // alone says who may read it.
            if (rc != 0 && !(acl_->empty() && (errno == ENODATA || errno == EOPNOTSUPP || errno == ENOTSUP)))
                throw Error("set the access rights of", target_, errno);
        }
        // File data is synced before any name is given, so after a crash a name never leads to
        // unflushed bytes.
        if (flush_) file_.Sync();
        if (Unnamed()) {
            if (replace_ == Replace::No) {
                // Without replacing, the link itself fails with EEXIST when the target already
                // exists.
                LinkUnnamed(name_);
            } else {
                // A unique name first, then a rename over the target.
                std::string interim;
                // The interim name is random, and a clash (EEXIST) draws another, up to 102
                // attempts.
                for (int attempt = 0;; ++attempt) {
                    interim = TempName();
                    try {
                        LinkUnnamed(interim);
                        break;
                    } catch (const Error& e) {
                        if (e.Code() != EEXIST || attempt > 100) throw;
                    }
                }
                // The interim name is registered so a signal between link and rename removes it.
                slot_ = RegisterTemp(folderFd_, interim);
                // renameat replaces any existing target in one step, so readers see either the old
                // file or the new one.
                const int rc = ::renameat(folderFd_, interim.c_str(), folderFd_, name_.c_str());
                // errno is saved first because the unlinkat below may change it.
                const int code = errno;
                if (rc != 0) ::unlinkat(folderFd_, interim.c_str(), 0);
                UnregisterTemp(slot_);
                if (rc != 0) throw Error("rename", target_, code);
            }
        } else if (replace_ == Replace::Yes) {
            // Both names must lie on one file system; otherwise renameat fails (EXDEV) and the
            // temporary file is removed in the catch.
            if (::renameat(tempFolderFd_, tempName_.c_str(), folderFd_, name_.c_str()) != 0)
                throw Error("rename", target_, errno);
        } else if (RenameNoReplace(tempFolderFd_, tempName_.c_str(), folderFd_, name_.c_str()) != 0) {
            // EINVAL or ENOSYS mean no no-replace rename here; other errors, EEXIST included, end
            // the commit.
            if (errno != EINVAL && errno != ENOSYS) throw Error("rename", target_, errno);
            // The file system cannot rename without replacing; a hard link
            // never replaces either.
            if (::linkat(tempFolderFd_, tempName_.c_str(), folderFd_, name_.c_str(), 0) != 0)
                throw Error("rename", target_, errno);
            // From the link on, the temporary name is unlinked here just once and may then belong
            // to another file, so the clean-up below must leave it alone.
            named = true;
            ::unlinkat(tempFolderFd_, tempName_.c_str(), 0);
        }
        // Past this point a failure (a folder sync) still throws, but the file stays at the
        // target.
        named = true;
        named_ = true;
        // The temporary name is gone, so its slot is freed.
        UnregisterTemp(slot_);
        if (flush_) {
            // Syncing the target's folder makes the new name durable; a different temporary folder
            // is synced too, so the removal of the old name is as well.
            SyncFolderFd(folderFd_, FolderOrDot(target_));
            if (!Unnamed() && tempFolderFd_ != folderFd_) SyncFolderFd(tempFolderFd_, FolderOrDot(tempPath_));
        }
        // done_ is set before Close, so a failing close still leaves the destructor nothing to
        // undo.
        done_ = true;
        file_.Close();
    } catch (...) {
        done_ = true;
        { File closing(std::move(file_)); }
        // Before naming, the temporary file is removed; an unnamed file has no tempName_ and
        // vanishes when its descriptor closes.
        if (!named && !tempName_.empty()) ::unlinkat(tempFolderFd_, tempName_.c_str(), 0);
        UnregisterTemp(slot_);
        throw;
    }
}

// ---------------------------------------------------------------------------
// Folders and paths

std::vector<FolderEntry> ListFolder(const std::string& folder) {
    std::vector<FolderEntry> entries;
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list, as an empty folder does.
    if (!dir) return entries;
    while (const dirent* d = ::readdir(dir)) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        FolderEntry entry;
        entry.name = name;
        const std::string path = JoinPath(folder, name);
        struct stat st {};
        // stat follows links; when it fails (a dangling link) only the name and the extended
        // attribute give attributes.
        if (::stat(path.c_str(), &st) == 0) {
            entry.attributes = AttributesOf(path, st.st_mode);
            // Folders report size 0.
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
    // Anything but a folder counts, a FIFO or device included; links are followed.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

FileId IdOf(const struct stat& st) { return FileId{st.st_dev, st.st_ino}; }

// True when folder is the folder open as folderFd or one of its ancestors, found by walking ".."
// upward.
bool FolderWithin(int folderFd, FileId folder) {
    int fd = ::openat(folderFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool inside = false;
    // At most 4096 levels are walked, so a cycle cannot loop forever.
    for (int depth = 0; depth < 4096; ++depth) {
        struct stat here {};
        if (::fstat(fd, &here) != 0) break;
        if (IdOf(here) == folder) {
            inside = true;
            break;
        }
        const int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (up < 0) break;
        struct stat above {};
        // At the root ".." is the folder itself, so an equal id ends the walk; a failed fstat ends
        // it too.
        const bool root = ::fstat(up, &above) != 0 || IdOf(above) == IdOf(here);
        ::close(fd);
        fd = up;
        if (root) break;
    }
    ::close(fd);
    return inside;
}

bool FolderWithin(const std::string& path, FileId folder) {
    // An empty path stands for the current folder.
    std::string existing = path.empty() ? std::string(".") : path;
    for (int depth = 0; depth < 4096; ++depth) {
        const int fd = ::open(existing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            const bool inside = FolderWithin(fd, folder);
            ::close(fd);
            return inside;
        }
        // The nearest existing ancestor answers: for "/a/b/new/x" with only "/a/b" existing, the
        // walk starts at "/a/b".
        const std::string up = FolderOf(existing);
        if (up.empty() || up == existing) return false;
        existing = up;
    }
    return false;
}

std::optional<FileId> IdOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

bool SameFile(const std::string& a, const std::string& b) {
    const auto ia = IdOf(a);
    const auto ib = IdOf(b);
    // False when either path is missing.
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
    // An existing folder returns at once; links are followed.
    if (DirectoryExists(path)) return true;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Each slash after the first character ends a prefix, and npos gives the whole path:
        // "/a/b" tries "/a", then "/a/b".
        pos = path.find('/', pos + 1);
        const std::string part = path.substr(0, pos);
        // A prefix ending in "/" (from "a//b") names the same folder as the one before and is
        // skipped.
        if (part.empty() || part.back() == '/') continue;
        // EEXIST also comes from a file of that name, so the final check decides whether a folder
        // is really there.
        if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    }
    return DirectoryExists(path);
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw Error("open", folder, errno);
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    const int code = errno;
    ::close(fd);
    // A few file systems cannot sync a folder at all; that is no lost data.
    if (rc != 0 && code != EINVAL) throw Error("fsync", folder, code);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // JoinPath("/", "x") gives "/x", ("a", "x") gives "a/x" and ("", "x") gives "x".
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    // Slashes before the last name are trimmed: "/a//b" gives "/a", "/x" gives "/" and "x" gives
    // "".
    const auto end = path.find_last_not_of('/', slash);
    if (end == std::string::npos) return "/";
    return path.substr(0, end + 1);
}

std::string BareName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // A path ending in "/" gives an empty name: "/a/b/" gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// With SIGXFSZ ignored, writing past the file size limit fails with EFBIG (kind NoSpace) instead
// of ending the process.
void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace cloakbox::platform
