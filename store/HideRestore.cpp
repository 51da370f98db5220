// SPDX-License-Identifier: GPL-3.0-or-later
// Hiding and restoring one file, shared by the window and cloakbox-cli.
//
// Hiding reads the source through one descriptor and never touches the
// user's file before its store file is complete: the store file is written
// as an unnamed file in the store folder (a named one in the partial
// folder, under an exclusive lock, where the file system cannot make
// unnamed files), flushed, read back from the disk and checked against the
// crc32 of the plain bytes seen while writing, given its checksum (not a
// strong locked file, which proves itself and keeps nothing computed from
// its plain bytes outside its ciphertext), date and hidden attribute, and
// only then named, never over an existing store file. Only then is the name listed and the original wiped, through a
// descriptor on the very file that was read, and only when its name still
// leads to that file and it has not changed since.
//
// Restoring claims the store file first: it moves into a claim folder of
// its own in the partial folder, held under an exclusive lock. The target
// is written the same way (unnamed, checked against the crc32 before it
// gets its name); only then is the claimed file, exactly the one that was
// restored, removed. Anything else gives it back to the store.
#include "store/Store.hpp"
#include "platform/Umask.hpp"
#include "store/HideSteps.hpp"
#include "store/StoreNames.hpp"

#include "engine/HSCrypt.hpp"
#include "platform/Attributes.hpp"
#include "platform/DosTime.hpp"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/xattr.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace cloakbox::store {

namespace {

constexpr std::size_t kReadBlock = 1 << 16;

// The crc32 of every byte of the file open as `file`, from its start.
std::uint32_t ChecksumOfWhole(platform::File& file) {
    file.Seek(0);
    std::vector<std::uint8_t> buffer(kReadBlock);
    Checksum crc;
    for (std::size_t got; (got = file.Read(buffer.data(), buffer.size())) > 0;) crc.Add(buffer.data(), got);
    return crc.Get();
}

// A store file of at least this many bytes is read back while it is
// written (ReadBackFollower); a smaller one after it.
constexpr std::int64_t kFollowFrom = 16 << 20;

// Reads a store file back while it is still being written, one range
// behind the writer, on threads of its own, so that the read-back costs
// little more than the write. The proof is the one made after the write:
// every byte read has first been written to the device (sync_file_range,
// waiting for the writeback to end) and dropped from the page cache
// (POSIX_FADV_DONTNEED, which drops clean pages), so it comes from the
// device, and it is deciphered and summed as the read-back after the write
// would. The writer only appends, so a range once flushed is never written
// again, and only whole pages below the size are flushed, so the page the
// writer is filling is never among them. The last range is read only once
// the writer has flushed the whole file (fdatasync, which also empties the
// device's cache), and the hide waits for it before anything else; where a
// range cannot be flushed, the rest waits for that final flush. A feeder
// moves the flushed ranges (splice, no copy) into a pipe, from which the
// form's own read-back reads as from the file.
class ReadBackFollower {
public:
    // Starts reading back the file open as `written` with `readBack`;
    // Following() is false when it cannot (the read-back is then made
    // after the write).
    ReadBackFollower(platform::File& written, ReadBack readBack) : writeFd_(written.Fd()) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return;
        pipeIn_ = platform::File(ends[1], written.Path());
        pipeOut_ = platform::File(ends[0], written.Path());
        ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);  // fewer turns; any size works
        try {
            feeder_ = std::thread([this] { Feed(); });
        } catch (const std::system_error&) {
            return;
        }
        try {
            reader_ = std::thread([this, readBack = std::move(readBack)] { Read(readBack); });
        } catch (const std::system_error&) {
            Stop();
        }
    }
    ReadBackFollower(const ReadBackFollower&) = delete;
    ReadBackFollower& operator=(const ReadBackFollower&) = delete;
    ~ReadBackFollower() { Stop(); }

    bool Following() const { return reader_.joinable(); }

    // The writer has written the whole file and flushed it: reads the rest,
    // telling `checking` the plain bytes read; the crc32 of them all.
    std::uint32_t Finish(Meter& checking) {
        {
            std::lock_guard lock(mutex_);
            writerDone_ = true;
        }
        wake_.notify_all();
        std::int64_t told = 0;
        const auto tell = [&] {
            const std::int64_t now = plain_.load();
            checking.Add(static_cast<std::size_t>(now - told));
            told = now;
        };
        {
            std::unique_lock lock(mutex_);
            while (!readDone_) {
                lock.unlock();
                tell();
                lock.lock();
                wake_.wait_for(lock, std::chrono::milliseconds(50), [&] { return readDone_; });
            }
        }
        reader_.join();
        feeder_.join();
        if (feedFailure_) std::rethrow_exception(feedFailure_);
        if (readFailure_) std::rethrow_exception(readFailure_);
        tell();
        return crc_.Get();
    }

private:
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (feeder_.joinable()) feeder_.join();
        if (reader_.joinable()) reader_.join();
    }

    // Moves the store file's bytes into the pipe as they become safe to
    // read, then closes it.
    void Feed() {
        constexpr std::int64_t kRange = 8 << 20;
        constexpr std::int64_t kPage = 4096;
        std::int64_t checked = 0;  // the bytes before this are flushed and dropped
        bool flushing = true;       // whether a range can be flushed before the end
        loff_t at = 0;
        try {
            for (;;) {
                if (at < checked) {
                    const ssize_t n = ::splice(writeFd_, &at, pipeIn_.Fd(), nullptr,
                                               static_cast<std::size_t>(std::min<std::int64_t>(checked - at, 1 << 20)),
                                               SPLICE_F_MOVE);
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0) throw platform::Error("read", pipeIn_.Path(), errno);
                    if (n == 0) break;  // the end, once the writer is done
                    continue;
                }
                std::unique_lock lock(mutex_);
                if (stop_) break;
                if (writerDone_) {
                    lock.unlock();
                    ::posix_fadvise(writeFd_, checked, 0, POSIX_FADV_DONTNEED);
                    checked = std::numeric_limits<std::int64_t>::max();
                    continue;
                }
                struct stat st {};
                const std::int64_t ready =
                    flushing && ::fstat(writeFd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) / kPage * kPage : 0;
                if (ready - checked < kRange) {
                    wake_.wait_for(lock, std::chrono::milliseconds(2), [&] { return stop_ || writerDone_; });
                    continue;
                }
                lock.unlock();
                if (::sync_file_range(writeFd_, checked, ready - checked,
                                      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
                    flushing = false;  // the final flush does it
                    continue;
                }
                ::posix_fadvise(writeFd_, checked, ready - checked, POSIX_FADV_DONTNEED);
                checked = ready;
            }
        } catch (...) {
            feedFailure_ = std::current_exception();
        }
        pipeIn_ = platform::File();  // the reader sees the end
    }

    void Read(const ReadBack& readBack) {
        try {
            readBack(pipeOut_, [&](const std::uint8_t* data, std::size_t n) {
                crc_.Add(data, n);
                plain_ += static_cast<std::int64_t>(n);
            });
        } catch (...) {
            readFailure_ = std::current_exception();
        }
        // Whatever the feeder still sends, so that it never waits on a
        // full pipe.
        std::uint8_t sink[1 << 16];
        while (::read(pipeOut_.Fd(), sink, sizeof sink) > 0) {
        }
        {
            std::lock_guard lock(mutex_);
            readDone_ = true;
        }
        wake_.notify_all();
    }

    int writeFd_;
    platform::File pipeIn_, pipeOut_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false, writerDone_ = false, readDone_ = false;
    Checksum crc_;
    std::atomic<std::int64_t> plain_{0};
    std::exception_ptr feedFailure_, readFailure_;
    std::thread feeder_, reader_;
};

// A small file in the folder open as folderFd (never through a link);
// empty when it is not there.
std::string ReadSmallFile(int folderFd, const char* name) {
    try {
        platform::File file = platform::File::OpenAt(folderFd, name, O_RDONLY, platform::kRegularNoFollow, name);
        char text[128];
        const std::size_t got = file.Read(text, sizeof text);
        return std::string(text, got);
    } catch (const platform::Error&) {
        return {};
    }
}

// The access ACL of the file `name` in the folder open as folderFd, whole
// (the value of system.posix_acl_access); empty when it has none; nothing
// when it cannot be read. The file is not opened for reading: its
// permission bits may forbid that.
std::optional<std::string> AccessAclOf(int folderFd, const std::string& name) {
    const int fd = ::openat(folderFd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    std::string value(256, '\0');
    ssize_t n;
    for (;;) {
        n = ::getxattr(self.c_str(), platform::kAccessAclXattr, value.data(), value.size());
        if (n >= 0 || errno != ERANGE || value.size() > (1 << 20)) break;
        value.resize(value.size() * 4);
    }
    const int code = errno;
    ::close(fd);
    if (n >= 0) {
        value.resize(static_cast<std::size_t>(n));
        return value;
    }
    if (code == ENODATA || code == EOPNOTSUPP || code == ENOTSUP) return std::string();
    return std::nullopt;
}

// The permissions a restored file gets: never more open than a new file of
// the user's. One that replaces the user's own regular file keeps its
// permission bits and its access ACL; anything else (no file there,
// another user's, a link) gets the mode of a new file under the umask and
// no ACL of the file it replaces. Never the set-user-ID, set-group-ID or
// sticky bit.
void GiveRestoredPermissions(platform::AtomicFile& out, int folderFd, const std::string& name) {
    struct stat st {};
    if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid()) {
        if (const auto acl = AccessAclOf(folderFd, name)) {
            out.SetMode(st.st_mode & 0777);
            out.SetAccessAcl(*acl);
            return;
        }
    }
    out.SetMode(0666 & ~platform::CurrentUmask());
}

bool SameContent(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::string AlreadyHiddenMessage(const std::string& shownName) {
    return shownName + " is already hidden: hiding it again would replace the file hidden first.";
}

std::string Reason(int code) { return platform::ErrnoText(code); }

}  // namespace

std::string ChecksumText(std::uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "crc32:%08x", static_cast<unsigned>(crc));
    return text;
}

std::optional<std::uint32_t> ReadChecksumOf(int fd) {
    char text[32];
    const ssize_t n = ::fgetxattr(fd, kChecksumXattr, text, sizeof text);
    if (n < 0) return std::nullopt;
    return ParseChecksum(text, static_cast<std::size_t>(n));
}

WipeRun Store::WipeOpen(platform::File& writable, std::int32_t multiplier, Meter& meter) {
    wiper_.Multiplier = multiplier;
    // The pass under way is finished before the wipe stops.
    wiper_.OnProgress = [&](std::int64_t, std::int64_t, std::int64_t, std::int64_t) { meter.Step(Twipe::kBlockSize); };
    wiper_.ShouldStop = [&] { return meter.StoppedByUser(); };
    WipeRun run;
    try {
        wiper_.Execute(writable);
    } catch (const std::exception& e) {
        run.failure = e.what();
    }
    wiper_.OnProgress = nullptr;
    wiper_.ShouldStop = nullptr;
    run.passes = wiper_.PassesDone();
    run.changedByOther = wiper_.ChangedByOther();
    run.lastVerified = wiper_.LastPassVerified();
    return run;
}

StoredForm FormOfOpen(platform::File& file) {
    std::uint8_t head[kFormHeadSize];
    file.Seek(0);
    const std::size_t got = file.Read(head, sizeof head);
    file.Seek(0);
    return FormOfHead(head, got);
}

// ---- Hide ------------------------------------------------------------------

namespace {

HideResult& Refused(HideResult& result, HideOutcome outcome, std::string message, std::string reason) {
    result.outcome = outcome;
    result.message = std::move(message);
    result.reason = std::move(reason);
    return result;
}

}  // namespace

HideResult& Store::NotStored(HideResult& result, const std::string& shownSource, const std::string& why) {
    return Refused(result, HideOutcome::NotStored,
                   shownSource + " could not be hidden: " + why + "; it was left as it is.", why);
}

HideResult& Store::NotHiddenAlready(HideResult& result, const std::string& shownName) {
    return Refused(result, HideOutcome::AlreadyStored, AlreadyHiddenMessage(shownName), "already hidden");
}

// A store file written and not yet proven, and what its proof needs.
struct Store::Written {
    // Where a failure happened, which tells what it means.
    enum class Stage { Storing, Checking, Naming } stage = Stage::Storing;
    // The crc32 of the plain bytes, to compare with what reads back; for
    // a strong lock it stays in memory and is never written anywhere.
    Checksum crc;
    ReadBack readBack;
    std::optional<platform::AtomicFile> out;
    // Declared after the store file, so that it stops reading before the
    // file goes.
    std::optional<ReadBackFollower> follower;
};

Store::Kept::Kept() = default;
Store::Kept::~Kept() = default;

bool Store::Failed(const StreamJob& job, const Written& written, const platform::Error& e, HideResult& result) {
    using Stage = Written::Stage;
    if (e.Kind() == platform::ErrorKind::Stopped)
        Refused(result, HideOutcome::Cancelled, job.shownName + " was not hidden: stopped; " + job.leftAsItIs + ".",
                "stopped");
    else if (written.stage == Stage::Checking && e.Kind() == platform::ErrorKind::Damaged)
        Refused(result, HideOutcome::NotVerified,
                job.shownSource + " could not be hidden: its stored copy did not read back correctly and was "
                                  "not kept; " + job.leftAsItIs + ".",
                "its stored copy did not read back correctly");
    // The read-back itself failed (an I/O error): said as it is.
    else if (written.stage == Stage::Checking)
        Refused(result, HideOutcome::NotVerified,
                job.shownSource + " could not be hidden: its stored copy could not be read back (" + e.what() +
                    ") and was not kept; " + job.leftAsItIs + ".",
                std::string("its stored copy could not be read back: ") + e.what());
    // Another copy of the program may have stored the name meanwhile.
    else if (written.stage == Stage::Naming && e.Code() == EEXIST)
        NotHiddenAlready(result, job.shownName);
    else
        Refused(result, HideOutcome::NotStored,
                job.shownSource + " could not be hidden: " + e.what() + "; " + job.leftAsItIs + ".", e.what());
    return false;
}

bool Store::WriteStream(const StreamJob& job, Observer& observer, HideResult& result, Written& written) {
    const HideRequest& request = job.request;
    const std::string& storeName = job.storeName;
    const FormRow& form = RowOf(request.form);

    Meter storing(observer, Phase::Storing, job.size);
    WriteOptions options;
    options.onPlain = [&](const std::uint8_t* data, std::size_t n) {
        written.crc.Add(data, n);
        storing.Add(n);
        if (job.onPlain) job.onPlain(n);
    };
    try {
        // Unnamed files need a hard link to get their name.
        written.out.emplace(storeFd_.Fd(), storeName, platform::Replace::No, folder_ + "/" + storeName,
                            partialFd_.Fd(), partial_, support_.hardLinks != FileSystemSupport::Has::No);
        if (job.grouped) written.out->LeaveFlushToCaller();
        // A large file is read back while it is written.
        if (form.readBefore && job.size >= kFollowFrom)
            written.follower.emplace(written.out->Out(), form.readBefore(request.password));
        written.readBack = form.write(request.password, job.source, *written.out, options, job.size);
        if (job.afterWrite) job.afterWrite();
    } catch (...) {
        return Failed(job, written, platform::Error::Current(), result);
    }
    return true;
}

bool Store::ProveAndName(const StreamJob& job, Observer& observer, HideResult& result, Written& written,
                         bool onDevice) {
    using Stage = Written::Stage;
    const HideRequest& request = job.request;
    const std::string& storeName = job.storeName;
    const FormRow& form = RowOf(request.form);
    platform::AtomicFile& out = *written.out;
    const Checksum& crc = written.crc;
    bool inAttribute = false;
    std::string notes;
    std::string unflushed;   // why the named store file may not be on the device
    try {
        // Read back from the disk (the page cache dropped first where the
        // kernel allows) what the store file holds: flushed here unless
        // a flush of its whole file system already put it there.
        if (!onDevice) out.Out().DataSync();

        written.stage = Stage::Checking;
        Meter checking(observer, Phase::Checking, out.Out().Size());
        Checksum back;
        if (written.follower && written.follower->Following()) {
            back.value = written.follower->Finish(checking);
        } else {
            ::posix_fadvise(out.Out().Fd(), 0, 0, POSIX_FADV_DONTNEED);
            out.Out().Seek(0);
            written.readBack(out.Out(), [&](const std::uint8_t* data, std::size_t n) {
                back.Add(data, n);
                checking.Add(n);
            });
        }
        if (back.Get() != crc.Get())
            throw platform::Error(platform::ErrorKind::Damaged, "its stored copy did not read back correctly");

        // Checksum, date and hidden attribute before the file gets its name,
        // so that no store file is ever seen without them. A file system
        // without user extended attributes keeps the file without its
        // checksum. A strong locked file gets none: its authentication is
        // its proof, and a crc32 of its plain bytes beside it would give
        // short files away.
        written.stage = Stage::Naming;
        const std::string text = ChecksumText(crc.Get());
        inAttribute = !form.provesItself &&
                      ::fsetxattr(out.Out().Fd(), kChecksumXattr, text.data(), text.size(), 0) == 0;
        if (request.changeDate) {
            if (const int rc = platform::StampFileTimes(out.Out().Fd(), request.packedDate); rc != 0)
                notes += job.shownName + " was hidden, but its stored copy could not be given the chosen date (" +
                         (request.packedDate == 0 ? std::string("the date lies outside 1980 to 2099") : Reason(rc)) +
                         "); it keeps the time it was written.";
            platform::AddHiddenAttribute(out.Out().Fd());
        }
        MarkKind(out.Out(), storeName, job.folder);
        out.Commit();
    } catch (...) {
        const platform::Error e = platform::Error::Current();
        if (!out.Named()) return Failed(job, written, e, result);
        // Named, but its folder could not be flushed: the entry is there,
        // proven, and may not yet be on the device, so the original stays.
        unflushed = e.what();
    }
    // The record beside it, once the name is ours, with the store file's
    // size and times (the date stamp, not the time of the hide).
    struct stat stored {};
    const bool inRecord = !form.provesItself && ::fstatat(storeFd_.Fd(), storeName.c_str(), &stored, AT_SYMLINK_NOFOLLOW) == 0 &&
                          WriteRecord(storeName, RecordText(crc.Get(), stored.st_size), stored, !job.grouped);
    if (!form.provesItself && !inAttribute && !inRecord) {
        if (!notes.empty()) notes += "\n";
        notes += job.shownName + " was hidden, but no checksum could be kept for it, so restoring it cannot be checked.";
    }
    result.outcome = HideOutcome::Hidden;
    if (!unflushed.empty()) {
        if (request.wipe) result.passesAsked = Twipe::PassesFor(request.multiplier);
        result.wipe = WipeEnd::NotStarted;
        result.reason = "the store could not be flushed: " + unflushed;
        if (!notes.empty()) notes += "\n";
        notes += job.shownName + " was hidden, but the store could not be flushed to the disk (" + unflushed +
                 "), so " + (job.folder ? "its files were" : "the original was") + " left as " +
                 (job.folder ? "they are." : "it is.");
    }
    result.message = notes;
    return true;
}

bool Store::StoreStream(const StreamJob& job, Observer& observer, HideResult& result) {
    Written written;
    return WriteStream(job, observer, result, written) && ProveAndName(job, observer, result, written, false);
}

bool Store::StoreFile(const HideRequest& options, const std::string& source, Observer& observer, HideResult& result,
                      Kept& kept, bool grouped) {
    const HideRequest& request = options;
    result.name = platform::BareName(source);
    const std::string& name = result.name;
    // The names as the messages show them.
    const std::string shownSource = observer.Shown(source);
    const std::string shownName = observer.Shown(name);
    const auto notStored = [&](const std::string& why) {
        NotStored(result, shownSource, why);
        return false;
    };

    if (source.empty() || source[0] != '/') return notStored("its path is not absolute");
    if (name.empty() || name == "." || name == "..") return notStored("no file name");
    const std::string storeName = ReverseName(name);
    if (IsReservedStoreName(storeName)) return notStored("its name ends in one that Cloakbox keeps for itself");
    if (IsStored(name)) {
        NotHiddenAlready(result, shownName);
        return false;
    }
    // Before anything is read, written or wiped: the file must be able to
    // come back.
    if (const std::string why = WhyTheWayBackWouldFail(); !why.empty()) return notStored(why);

    // The source, once: everything below reads and wipes this descriptor.
    const int fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) return notStored("it is a symbolic link; hide the file it points to");
        return notStored(Reason(errno));
    }
    kept.source = source;
    kept.file = platform::File(fd, source);
    platform::File& src = kept.file;
    struct stat& seen = kept.seen;
    if (::fstat(fd, &seen) != 0) return notStored(Reason(errno));
    if (S_ISDIR(seen.st_mode)) {
        kept.folder = true;
        if (!grouped) HideFolder(request, observer, src, result);
        return false;
    }
    if (!S_ISREG(seen.st_mode)) return notStored("it is not a regular file");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return notStored(Reason(errno));
    // A cooperating writer holds its file under an exclusive lock.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        return notStored(errno == EWOULDBLOCK ? "another program holds it locked" : Reason(errno));
    // The file as opened (not whatever the path names now), and its folder.
    if (LinkedToStoreFile(seen) || FolderInside(platform::FolderOf(source)))
        return notStored("it is part of Cloakbox's own store (" + observer.Shown(folder_) + ")");

    bool partialMissing = false;
    if (const std::string why = OpenPartial(true, partialMissing); !why.empty()) return notStored(why);

    // The job refers to these for as long as the file waits for its proof.
    kept.storeName = storeName;
    kept.shownSource = shownSource;
    kept.shownName = shownName;
    const StreamJob& job = kept.job.emplace(StreamJob{.request = request,
                                                      .storeName = kept.storeName,
                                                      .shownSource = kept.shownSource,
                                                      .shownName = kept.shownName,
                                                      .leftAsItIs = "the file was left as it is",
                                                      .source = src,
                                                      .size = seen.st_size,
                                                      .grouped = grouped});
    if (!grouped) return StoreStream(job, observer, result);
    kept.written = std::make_unique<Written>();
    return WriteStream(job, observer, result, *kept.written);
}

void Store::WipeOriginal(const HideRequest& options, Observer& observer, Kept& kept, HideResult& result) {
    const HideRequest& request = options;
    // Not when its store file may not be on the device (ProveAndName).
    if (!request.wipe || result.wipe == WipeEnd::NotStarted) return;
    const std::string& source = kept.source;
    const std::string& name = result.name;
    const std::string shownSource = observer.Shown(source);
    const platform::File& src = kept.file;
    const int fd = src.Fd();
    const struct stat& seen = kept.seen;

    // The wipe: that same file, unchanged since it was read, and still
    // under its name.
    const std::int64_t passes = Twipe::PassesFor(request.multiplier);
    result.passesAsked = passes;
    const auto addNote = [&](WipeEnd end, const std::string& reason, const std::string& note) {
        result.wipe = end;
        result.reason = reason;
        if (!result.message.empty()) result.message += "\n";
        result.message += note;
    };
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::lstat(source.c_str(), &named) != 0 || !SameContent(seen, held) ||
        !SameContent(seen, named))
        return addNote(WipeEnd::NotStarted, "it changed while it was being hidden",
                       shownSource + " changed while it was being hidden; it was hidden as it was and not overwritten.");

    platform::File writable;
    try {
        writable = platform::File::ReopenReadWrite(src);
    } catch (const platform::Error&) {
        return addNote(WipeEnd::NotStarted, "it could not be opened for writing",
                       shownSource + " was hidden, but it could not be overwritten: it could not be opened for writing, "
                                "so the original is still readable.");
    }
    Meter wiping(observer, Phase::Wiping, passes * Twipe::BytesPerPass(seen.st_size));
    const WipeRun run = WipeOpen(writable, request.multiplier, wiping);
    result.passes = run.passes;
    if (result.passes > 0) observer.Wiped(name, result.passes);
    if (!run.failure.empty())
        return addNote(WipeEnd::Failed, run.failure,
                       shownSource + " was hidden, but overwriting it failed after " + std::to_string(result.passes) +
                           " of " + std::to_string(passes) + " passes: " + run.failure + ".");
    if (run.changedByOther)
        return addNote(WipeEnd::Failed, "it changed while it was being overwritten",
                       shownSource + " was hidden, but it changed while it was being overwritten, so overwriting "
                                     "stopped there (after " + std::to_string(result.passes) + " of " +
                           std::to_string(passes) + " whole passes) and the file was left as it is: the store keeps "
                           "the version that was hidden, not the change.");
    if (result.passes < passes)
        return addNote(WipeEnd::Stopped, "stopped",
                       shownSource + " was hidden; overwriting it was stopped after " + std::to_string(result.passes) +
                           " of " + std::to_string(passes) + " passes.");
    if (passes > 0 && !run.lastVerified)
        return addNote(WipeEnd::Unverified, "the last pass did not read back as written",
                       shownSource + " was hidden and overwritten " + std::to_string(passes) +
                           " times, but the last pass did not read back as it was written: do not count on the "
                           "original being unreadable.");
    result.wipe = WipeEnd::Done;
}

HideResult Store::Hide(const HideRequest& request, Observer& observer) {
    HideResult result;
    Kept kept;
    if (!StoreFile(request, request.source, observer, result, kept, false)) return result;
    observer.Listed(result.name);
    WipeOriginal(request, observer, kept, result);
    return result;
}

namespace {

// Whether syncfs reports what failed to reach the device: since Linux 5.8
// it returns the write errors its file system saw since the descriptor
// was opened; before, it answered 0 whatever happened.
bool SyncfsReportsErrors() {
    static const bool reports = [] {
        utsname system {};
        int major = 0;
        int minor = 0;
        if (::uname(&system) != 0 || std::sscanf(system.release, "%d.%d", &major, &minor) != 2) return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return reports;
}

// Whether a flush of the whole file system holding the folder open as fd
// puts on the device all that an fsync of each file would: the file
// systems that flush their journal or log and the device's cache on
// syncfs. A network or FUSE file system may leave its server's copy
// unflushed, which its fsync would not.
bool SyncfsFlushesAll(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:        // ext2, ext3, ext4
    case 0x58465342:    // XFS
    case 0x9123683E:    // Btrfs
    case 0xF2F52010:    // F2FS
    case 0x01021994:    // tmpfs: nothing to flush
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string Store::FlushData(bool& usable) {
    usable = SyncfsReportsErrors();
    if (!usable) return {};
    // The store folder holds the records' and the partial folder; a mount
    // on one of them would put it on a file system of its own.
    std::vector<dev_t> synced;
    for (platform::File* folder : {&storeFd_, &sumsFd_, &partialFd_}) {
        if (!folder->IsOpen()) continue;
        struct stat st {};
        if (::fstat(folder->Fd(), &st) != 0) return Reason(errno);
        if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
        if (!SyncfsFlushesAll(folder->Fd())) {
            usable = false;
            return {};
        }
        try {
            folder->SyncFileSystem();
        } catch (const platform::Error& e) {
            if (e.Code() != ENOSYS) return e.what();
            usable = false;
            return {};
        }
        synced.push_back(st.st_dev);
    }
    return {};
}

std::string Store::FlushGroup(const std::vector<std::string>& storeNames) {
    // One flush of the file system takes every file, name and record of
    // the group at once, with a single flush of the device's cache.
    bool usable = false;
    if (std::string failure = FlushData(usable); usable) return failure;
    // Else each store file and record, then their folders.
    try {
        for (const auto& storeName : storeNames) {
            for (const platform::File* folder : {&storeFd_, &sumsFd_}) {
                if (!folder->IsOpen()) continue;
                const int fd = ::openat(folder->Fd(), storeName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) {
                    // A strong locked entry has no record.
                    if (errno == ENOENT && folder == &sumsFd_) continue;
                    return Reason(errno);
                }
                platform::File(fd, storeName).Sync();
            }
        }
        for (platform::File* folder : {&storeFd_, &sumsFd_, &partialFd_}) {
            try {
                if (folder->IsOpen()) folder->Sync();
            } catch (const platform::Error& e) {
                // A few file systems cannot sync a folder at all; that is
                // no lost data.
                if (e.Code() != EINVAL) throw;
            }
        }
    } catch (const platform::Error& e) {
        return e.what();
    }
    return {};
}

std::vector<HideResult> Store::HideAll(const HideRequest& options, const std::vector<std::string>& sources,
                                       Observer& observer) {
    std::vector<HideResult> results;
    results.reserve(sources.size());
    // The files of the group under way: written, then proven and named,
    // by their place in `results`.
    std::vector<std::pair<std::size_t, std::unique_ptr<Kept>>> group;
    std::int64_t groupBytes = 0;
    bool stopped = false;

    const auto commit = [&] {
        if (group.empty()) return;
        // The bytes of every file on the device, then each read back past
        // the page cache and named; a file whose flush this cannot promise
        // is flushed on its own first.
        bool usable = false;
        const bool onDevice = FlushData(usable).empty() && usable;
        std::vector<std::string> storeNames;
        for (auto& [index, kept] : group) {
            HideResult& result = results[index];
            // After a stop, a file not yet named is not kept.
            if (!stopped && observer.Cancelled()) stopped = true;
            if (stopped) {
                Failed(*kept->job, *kept->written, platform::Error(platform::ErrorKind::Stopped, "stopped"), result);
                kept.reset();
                continue;
            }
            if (!ProveAndName(*kept->job, observer, result, *kept->written, onDevice)) {
                if (result.outcome == HideOutcome::Cancelled) stopped = true;
                kept.reset();
                continue;
            }
            kept->written.reset();
            storeNames.push_back(kept->storeName);
        }
        // Names, attributes and records on the device before any original
        // is touched.
        const std::string failure = storeNames.empty() ? std::string() : FlushGroup(storeNames);
        // Named they are, whether or not the flush went through.
        for (auto& [index, kept] : group)
            if (kept) observer.Listed(results[index].name);
        for (auto& [index, kept] : group) {
            if (!kept) continue;
            HideResult& result = results[index];
            const auto note = [&](WipeEnd end, const std::string& reason, const std::string& text) {
                result.wipe = end;
                result.reason = reason;
                if (!result.message.empty()) result.message += "\n";
                result.message += text;
            };
            if (!failure.empty()) {
                // Its entry might not survive a crash: the original stays.
                note(options.wipe ? WipeEnd::NotStarted : WipeEnd::NotAsked,
                     "the store could not be flushed to the disk",
                     kept->shownSource + " was hidden, but the store could not be flushed to the disk (" + failure +
                         "), so " + (options.wipe ? "it was not overwritten" : "keep it") +
                         ": the hidden copy might not survive a crash.");
                continue;
            }
            if (!options.wipe) continue;
            if (!stopped && observer.Cancelled()) stopped = true;
            if (stopped) {
                result.passesAsked = Twipe::PassesFor(options.multiplier);
                note(WipeEnd::Stopped, "stopped",
                     kept->shownSource + " was hidden; overwriting it was stopped before it began (0 of " +
                         std::to_string(result.passesAsked) + " passes).");
                continue;
            }
            WipeOriginal(options, observer, *kept, result);
            if (result.wipe == WipeEnd::Stopped) stopped = true;
        }
        group.clear();
        groupBytes = 0;
    };

    for (const auto& source : sources) {
        if (stopped || observer.Cancelled()) {
            stopped = true;
            break;
        }
        // Reserved: the reference stays good.
        HideResult& result = results.emplace_back();
        auto kept = std::make_unique<Kept>();
        if (StoreFile(options, source, observer, result, *kept, true)) {
            groupBytes += kept->seen.st_size;
            group.emplace_back(results.size() - 1, std::move(kept));
            if (group.size() >= kGroupFiles || groupBytes >= kGroupBytes) commit();
            continue;
        }
        if (result.outcome == HideOutcome::Cancelled) {
            stopped = true;
            break;
        }
        if (!kept->folder) continue;
        // A folder goes as Hide takes it, after the files before it.
        kept.reset();
        commit();
        if (stopped) {
            results.pop_back();   // not begun
            break;
        }
        HideRequest one = options;
        one.source = source;
        result = Hide(one, observer);
        platform::Burn(one.password);
        if (result.outcome == HideOutcome::Cancelled || result.wipe == WipeEnd::Stopped) stopped = true;
    }
    commit();
    return results;
}

// ---- Restore ---------------------------------------------------------------

namespace {

// A store file claimed for a restore: it lies in a claim folder of its own
// in the partial folder, held under an exclusive flock for as long as the
// restore runs. A clean-up gives claims whose lock is free back.
struct Claim {
    platform::File folder;
    std::string folderName;
};

}  // namespace

bool Store::WriteRecord(const std::string& storeName, const std::string& text, const struct stat& storeFile,
                        bool flush) {
    if (!OpenSums(true)) return false;
    // A record left by an earlier file of the name goes first; the new one
    // never takes a name of its own in the folder, so a killed run leaves
    // nothing there to clean up.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ::unlinkat(sumsFd_.Fd(), storeName.c_str(), 0);
        try {
            platform::AtomicFile record(sumsFd_.Fd(), storeName, platform::Replace::No, sums_ + "/" + storeName,
                                        partialFd_.IsOpen() ? partialFd_.Fd() : -1, partial_,
                                        support_.hardLinks != FileSystemSupport::Has::No);
            record.Write(text.data(), text.size());
            // The record tells no more of when the file was hidden than
            // the store file does.
            const timespec times[2] = {storeFile.st_atim, storeFile.st_mtim};
            ::futimens(record.Out().Fd(), times);
            if (!flush) record.LeaveFlushToCaller();
            record.Commit();
            return true;
        } catch (const platform::Error& e) {
            if (e.Code() != EEXIST) return false;
        }
    }
    return false;
}

bool Store::GiveBackAll(int claimFd) {
    bool all = true;
    std::string returned;
    for (const auto& entry : EntriesOf(claimFd, EntryKind::All)) {
        if (entry == kClaimedSum || entry == kClaimedTree) continue;
        // Never over a file hidden under the name meanwhile.
        if (platform::MoveNoReplace(claimFd, entry.c_str(), storeFd_.Fd(), entry.c_str()) == 0) returned = entry;
        else all = false;
    }
    // The record follows its store file; it stays with one that had to stay.
    if (!returned.empty() && OpenSums(true)) ::renameat(claimFd, kClaimedSum, sumsFd_.Fd(), returned.c_str());
    if (all) ::unlinkat(claimFd, kClaimedSum, 0);   // a record whose file is gone
    ::fsync(storeFd_.Fd());
    return all;
}

RestoreResult Store::Restore(const RestoreRequest& request, Observer& observer) {
    RestoreResult result;
    const std::string& name = request.name;
    const std::string& target = request.target;
    // The names as the messages show them.
    const std::string shownName = observer.Shown(name);
    const std::string shownTarget = observer.Shown(target);
    const std::string shownStore = observer.Shown(folder_);
    const auto outcome = [&](RestoreOutcome o, std::string message, std::string reason) {
        result.outcome = o;
        result.message = std::move(message);
        result.reason = std::move(reason);
        return result;
    };
    const auto failed = [&](const std::string& why) {
        return outcome(RestoreOutcome::Failed, shownName + " could not be restored: " + why + "; it stays hidden.", why);
    };
    // Every failure thrown comes to this one place.
    const auto failedWith = [&](const platform::Error& e) {
        switch (e.Kind()) {
            case platform::ErrorKind::Stopped:
                return outcome(RestoreOutcome::Cancelled, shownName + " was not restored: stopped; it stays hidden.",
                               "stopped");
            case platform::ErrorKind::WrongPassword:
                return outcome(RestoreOutcome::WrongPassword,
                               shownName + ": the password does not match the one it was hidden with; it stays hidden.",
                               "wrong password");
            default:
                if (e.Code() == EEXIST) return failed(shownTarget + " exists");
                return failed(e.what());
        }
    };

    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return failed("that is not a hidden name");
    const std::string storeName = ReverseName(name);
    if (IsReservedStoreName(storeName)) return failed("that is not a hidden name");
    if (target.empty() || target[0] != '/') return failed("the target's path is not absolute");
    const std::string targetName = platform::BareName(target);
    if (targetName.empty() || targetName == "." || targetName == "..") return failed("the target has no file name");
    if (Contains(target)) return failed(shownTarget + " lies in Cloakbox's own store (" + shownStore + ")");

    // The target's folder: the user may have it made.
    const std::string targetFolder = platform::FolderOf(target);
    if (!platform::DirectoryExists(targetFolder)) {
        const std::string question = "Destination Directory " + observer.Shown(targetFolder) + "/ doesn't exists..." +
                                     "\r\r" + "Do you want to create the directory ?";
        if (!observer.Ask(question, "Confirm"))
            return failed("its folder " + observer.Shown(targetFolder) + " does not exist");
        if (!platform::CreateFolders(targetFolder))
            return failed("cannot create " + observer.Shown(targetFolder) + ": " + Reason(errno));
    }
    platform::File folder;
    try {
        folder = platform::File::OpenFolder(targetFolder);
    } catch (const platform::Error& e) {
        return failedWith(e);
    }
    if (FolderInside(folder.Fd())) return failed(shownTarget + " lies in Cloakbox's own store (" + shownStore + ")");

    bool partialMissing = false;
    if (const std::string why = OpenPartial(true, partialMissing); !why.empty()) return failed(why);
    struct stat entry {};
    if (::fstatat(storeFd_.Fd(), storeName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(entry.st_mode))
        return failed("its store file is not a regular file");

    // Claim the entry: from here on no other restore and no clean-up can
    // touch it, and a new file hidden under the same name is another file.
    Claim claim;
    for (int attempt = 0;; ++attempt) {
        claim.folderName = platform::RandomName(kClaimPrefix);
        if (::mkdirat(partialFd_.Fd(), claim.folderName.c_str(), 0700) != 0) {
            if (errno == EEXIST && attempt < 100) continue;
            return failed("cannot claim its store file: " + Reason(errno));
        }
        try {
            claim.folder = platform::File::OpenFolderAt(partialFd_.Fd(), claim.folderName,
                                                        partial_ + "/" + claim.folderName);
        } catch (const platform::Error& e) {
            return failedWith(e);
        }
        ::flock(claim.folder.Fd(), LOCK_EX);
        struct stat st {};
        // A clean-up may have taken the empty folder before it was locked.
        if (::fstat(claim.folder.Fd(), &st) == 0 && st.st_nlink > 0) break;
        if (attempt >= 100) return failed("cannot claim its store file");
    }
    const auto release = [&] { ::unlinkat(partialFd_.Fd(), claim.folderName.c_str(), AT_REMOVEDIR); };
    // The claim folder is new, empty and this run's alone: where the file
    // system cannot rename without replacing, a plain rename into it
    // replaces nothing either.
    int claimed = ::renameat2(storeFd_.Fd(), storeName.c_str(), claim.folder.Fd(), storeName.c_str(), RENAME_NOREPLACE);
    if (claimed != 0 && (errno == EINVAL || errno == ENOSYS))
        claimed = ::renameat(storeFd_.Fd(), storeName.c_str(), claim.folder.Fd(), storeName.c_str());
    if (claimed != 0) {
        const int code = errno;
        release();
        if (code == ENOENT)
            return outcome(RestoreOutcome::Missing,
                           shownName + " could not be restored: its store file " + shownStore + "/" + observer.Shown(storeName) +
                               " is gone (another program may have removed it, or is restoring it).",
                           "its store file is gone");
        return failed("cannot claim its store file: " + Reason(code));
    }
    // Every way out below gives the claimed file back unless it was restored.
    bool restored = false;
    struct GiveBack {
        Store& store;
        Claim& claim;
        std::string& message;
        bool& restored;
        const std::string& shownName;
        const std::string shownPartial;
        ~GiveBack() {
            if (restored) return;
            if (!store.GiveBackAll(claim.folder.Fd()))
                message += "\nA newer " + shownName + " was hidden meanwhile, so this one waits in " + shownPartial +
                           " and comes back to the store once that name is free.";
            ::unlinkat(store.partialFd_.Fd(), claim.folderName.c_str(), AT_REMOVEDIR);
        }
    } giveBack{*this, claim, result.message, restored, shownName, observer.Shown(partial_)};

    // The record comes along, so a new file hidden under the name meanwhile
    // gets a record of its own.
    if (sumsFd_.IsOpen()) ::renameat(sumsFd_.Fd(), storeName.c_str(), claim.folder.Fd(), kClaimedSum);

    platform::File stored;
    try {
        stored = platform::File::OpenAt(claim.folder.Fd(), storeName, O_RDONLY, platform::kRegularNoFollow,
                                        folder_ + "/" + storeName);
    } catch (const platform::Error& e) {
        if (e.Code() == EINVAL || e.Code() == ELOOP || e.Code() == EISDIR)
            return failed("its store file is not a regular file");
        return failedWith(e);
    }

    StoredForm form = StoredForm::Plain;
    std::int64_t size = 0;
    try {
        form = FormOfOpen(stored);
        size = stored.Size();
    } catch (const platform::Error& e) {
        return failedWith(e);
    }
    const bool locked = RowOf(form).locks;
    // The checksum of the plain bytes: on the file, else in its record.
    std::optional<std::uint32_t> expected = ReadChecksumOf(stored.Fd());
    if (!expected) expected = ParseRecord(ReadSmallFile(claim.folder.Fd(), kClaimedSum), size);
    const bool unlocking = locked && request.unlock;

    // Bytes that nothing can prove (no checksum, and not a strong lock
    // being unlocked, which proves itself) may be scrambled by a wrong
    // password: they never take the place of a file that is there unless
    // the request or the user allows it, and never one that turns up
    // while they are written.
    const bool unprovable = !expected && !(unlocking && RowOf(form).provesItself);
    // A folder's tree, unless a locked one is asked for as it is (which
    // gives its locked file).
    bool tree = false;
    if (!locked || request.unlock) {
        const std::optional<bool> kind = IsFolderFile(stored.Fd(), storeName);
        if (!kind) return failed("cannot tell whether it is a folder: " + Reason(errno));
        tree = *kind;
    }
    bool replace = request.replace;
    if (unprovable && replace && !tree) {
        struct stat there {};
        if (::fstatat(folder.Fd(), targetName.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
            replace = request.replaceUnchecked.has_value()
                          ? *request.replaceUnchecked
                          : observer.AskDefaultNo(shownName + " cannot be checked (no checksum was kept for it), so a "
                                                              "wrong password would give scrambled bytes. Replace the "
                                                              "existing " +
                                                      shownTarget + " with it?",
                                                  "Cloakbox");
            if (!replace)
                return outcome(RestoreOutcome::NotReplaced,
                               shownName + " was not restored: it cannot be checked (no checksum was kept for it), so "
                                           "it was not written over the existing " +
                                   shownTarget + "; it stays hidden. Restore it to a new file to see whether it "
                                                 "comes back right.",
                               "cannot be checked, and a file is there");
        } else {
            replace = false;
        }
    }

    // One pass of the claimed file into the target: unlocked or as it is.
    // Nothing is named before Commit; the crc32 of what was written is
    // compared before that.
    std::optional<platform::AtomicFile> out;
    Checksum crc;
    // A form that proves its bytes itself (the strong lock authenticates
    // every chunk) and did.
    bool authenticated = false;
    // Why such a form refused its bytes (they may yet be a plain copy that
    // begins like one).
    std::optional<platform::Error> refused;
    const auto write = [&](bool unlock) {
        stored.Seek(0);
        crc = Checksum{};
        authenticated = false;
        refused.reset();
        Meter restoring(observer, Phase::Restoring, unlock ? std::max<std::int64_t>(size - kMagicSize, 0) : size);
        WriteOptions options;
        options.onPlain = [&](const std::uint8_t* data, std::size_t n) {
            crc.Add(data, n);
            restoring.Add(n);
        };
        out.reset();
        out.emplace(folder.Fd(), targetName, replace ? platform::Replace::Yes : platform::Replace::No, target);
        const FormRow& as = RowOf(unlock ? form : StoredForm::Plain);
        try {
            as.read(request.password, stored, *out, options, size);
        } catch (...) {
            if (!as.provesItself) throw;
            refused = platform::Error::Current();
            if (refused->Kind() == platform::ErrorKind::Stopped) throw;
            return;
        }
        authenticated = as.provesItself;
    };

    bool proven = false;
    if (tree) {
        const TreeRestore built = RestoreTree(
            {.stored = stored,
             .form = form,
             .unlocking = unlocking,
             .password = request.password,
             .expected = expected,
             .size = size,
             .parentFd = folder.Fd(),
             .targetName = targetName,
             .display = shownName,
             // Where the tree is being built, beside the claim, for the
             // clean-up after a run that was killed.
             .beforeTemporaryFolder =
                 [&](const std::string& temporary) {
                     const std::string text = targetFolder + "\n" + temporary;
                     const int fd = ::openat(claim.folder.Fd(), kClaimedTree,
                                             O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
                     if (fd < 0) return;
                     [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
                     ::close(fd);
                 }},
            observer);
        ::unlinkat(claim.folder.Fd(), kClaimedTree, 0);
        const auto errorOf = [](const std::exception_ptr& p) {
            try {
                std::rethrow_exception(p);
            } catch (...) {
                return platform::Error::Current();
            }
        };
        const auto wrongPassword = [&] {
            return outcome(RestoreOutcome::WrongPassword,
                           shownName + ": the password does not match the one it was hidden with (or the hidden file "
                                       "is damaged); it stays hidden.",
                           "wrong password, or damaged");
        };
        if (built.readFailure) return failedWith(errorOf(built.readFailure));
        if (built.mismatch) {
            if (unlocking) return wrongPassword();
            return outcome(RestoreOutcome::WrongPassword,
                           shownName + ": the hidden folder is damaged (its bytes do not match the checksum taken "
                                       "when it was hidden); it stays hidden.",
                           "damaged");
        }
        if (built.failure) {
            const platform::Error e = errorOf(built.failure);
            // Scrambled bytes are no archive: under the classic lock, which
            // cannot tell, most likely a wrong password.
            if (e.Kind() == platform::ErrorKind::Damaged && unlocking && !RowOf(form).provesItself)
                return wrongPassword();
            if (e.Kind() != platform::ErrorKind::Stopped && e.Code() == EEXIST)
                return failed(shownTarget + " exists, and a folder is never restored into one that exists");
            return failedWith(e);
        }
        proven = built.proven;
    } else try {
        write(unlocking);
        proven = !refused && ((expected && crc.Get() == *expected) || (!expected && authenticated));
        if (expected && !proven && unlocking) {
            // A plain copy whose bytes happen to begin with the magic: its
            // bytes as they are may be what was hidden.
            if (ChecksumOfWhole(stored) == *expected) {
                write(false);
                proven = crc.Get() == *expected;
            }
        }
        if (refused) {
            if (out) out->Abandon();
            return failedWith(*refused);
        }
        if (expected && !proven && (unlocking || !locked)) {
            out->Abandon();
            if (unlocking)
                return outcome(RestoreOutcome::WrongPassword,
                               shownName + ": the password does not match the one it was hidden with (or the hidden file "
                                      "is damaged); it stays hidden.",
                               "wrong password, or damaged");
            return outcome(RestoreOutcome::WrongPassword,
                           shownName + ": the hidden file is damaged (its bytes do not match the checksum taken when it "
                                  "was hidden); it stays hidden.",
                           "damaged");
        }
        // Looked at now, just before the file takes its place.
        GiveRestoredPermissions(*out, folder.Fd(), targetName);
        out->Commit();
    } catch (...) {
        return failedWith(platform::Error::Current());
    }

    result.outcome = RestoreOutcome::Restored;
    if (!proven) {
        if (expected) {
            // Unlock was off: the locked form was asked for and written.
            result.message = shownName + " was restored to " + shownTarget +
                             " in its locked form, as asked; only its unlocked bytes can be checked against the "
                             "file that was hidden, so it stays hidden as well.";
            result.reason = "restored in its locked form, which cannot be checked";
            return result;
        }
        const bool remove = request.removeUnchecked.has_value()
                                ? *request.removeUnchecked
                                : observer.Ask(shownName + " could not be checked: remove it from the store anyway?",
                                               "Cloakbox");
        if (!remove) {
            result.message = shownName + " was restored to " + shownTarget +
                             ", but it could not be checked (no checksum was kept for it), so it stays hidden "
                             "as well.";
            result.reason = "no checksum to check it against";
            return result;
        }
        result.message = shownName + " was restored to " + shownTarget +
                         " without being checked (no checksum was kept for it) and removed from the store as asked.";
    }

    // Exactly the file that was restored leaves the store.
    struct stat leaving {};
    const bool known = ::fstat(stored.Fd(), &leaving) == 0;
    restored = true;
    if (::unlinkat(claim.folder.Fd(), storeName.c_str(), 0) != 0) {
        restored = false;   // it goes back and stays listed
        result.reason = "its store file could not be removed: " + Reason(errno);
        result.message = shownName + " was restored, but " + result.reason + ".";
        return result;
    }
    result.removed = true;
    if (tree && known) ForgetKind(leaving);
    ::unlinkat(claim.folder.Fd(), kClaimedSum, 0);
    ::unlinkat(partialFd_.Fd(), claim.folderName.c_str(), AT_REMOVEDIR);
    return result;
}

// ---- Checksums of earlier versions -----------------------------------------

std::string Store::TidyChecksums(bool& complete) {
    complete = true;
    OpenSums(false);
    int removed = 0;
    // A file that is no longer there, or no longer a regular file, is no
    // entry to tidy; any other failure leaves the work for the next open.
    const auto gone = [](int code) { return code == ENOENT || code == ELOOP || code == EISDIR || code == EINVAL; };
    for (const auto& storeName : EntriesOf(storeFd_.Fd(), EntryKind::RegularFiles, &complete)) {
        if (IsReservedStoreName(storeName)) continue;
        platform::File file;
        try {
            file = platform::File::OpenAt(storeFd_.Fd(), storeName, O_RDONLY, platform::kRegularNoFollow,
                                          folder_ + "/" + storeName);
        } catch (const platform::Error& e) {
            if (!gone(e.Code())) complete = false;
            continue;
        }
        struct stat st {};
        struct stat record {};
        if (::fstat(file.Fd(), &st) != 0) {
            complete = false;
            continue;
        }
        const bool hasRecord = sumsFd_.IsOpen() &&
                               ::fstatat(sumsFd_.Fd(), storeName.c_str(), &record, AT_SYMLINK_NOFOLLOW) == 0 &&
                               S_ISREG(record.st_mode);
        const std::optional<std::uint32_t> attribute = ReadChecksumOf(file.Fd());
        try {
            if ((attribute || hasRecord) && RowOf(FormOfOpen(file)).provesItself) {
                const std::optional<std::uint32_t> kept =
                    attribute ? attribute : ParseRecord(ReadSmallFile(sumsFd_.Fd(), storeName.c_str()), st.st_size);
                // A strong locked file hidden as a plain copy keeps the
                // checksum of its own bytes, which tells nothing; any other
                // is a function of the plain bytes under the lock.
                if (!kept || ChecksumOfWhole(file) != *kept) {
                    if (::fremovexattr(file.Fd(), kChecksumXattr) != 0 && errno != ENODATA && errno != ENOTSUP &&
                        errno != EOPNOTSUPP)
                        complete = false;
                    if (hasRecord && ::unlinkat(sumsFd_.Fd(), storeName.c_str(), 0) != 0 && errno != ENOENT)
                        complete = false;
                    ++removed;
                    continue;
                }
            }
        } catch (const platform::Error&) {
            complete = false;
            continue;
        }
        // A record tells no more of when the file was hidden than the store
        // file does.
        if (hasRecord && (record.st_mtim.tv_sec != st.st_mtim.tv_sec || record.st_mtim.tv_nsec != st.st_mtim.tv_nsec ||
                          record.st_atim.tv_sec != st.st_atim.tv_sec || record.st_atim.tv_nsec != st.st_atim.tv_nsec)) {
            const timespec times[2] = {st.st_atim, st.st_mtim};
            if (::utimensat(sumsFd_.Fd(), storeName.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 && errno != ENOENT)
                complete = false;
        }
    }
    if (removed == 0) return {};
    ::fsync(storeFd_.Fd());
    if (sumsFd_.IsOpen()) ::fsync(sumsFd_.Fd());
    return "Earlier versions of Cloakbox kept a checksum of the plain bytes beside " + std::to_string(removed) +
           (removed == 1 ? " strongly locked file" : " strongly locked files") +
           " in the store, which could give a short file away to someone without the password; Cloakbox has "
           "removed " + (removed == 1 ? "it" : "them") +
           ". A strongly locked file proves itself when it is restored.\n";
}

}  // namespace cloakbox::store
