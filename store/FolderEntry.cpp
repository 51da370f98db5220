// SPDX-License-Identifier: GPL-3.0-or-later
// A folder's whole tree as one entry of the store.
//
// The tree goes into the store as one pax archive (engine/FolderArchive),
// written on a thread of its own into a socket from which the form's
// writer reads as from a file: the store file is written, flushed, read
// back and proven exactly as a file's is, and only then named. What tells
// a folder's entry from a file's is a record in the store's folder of
// kinds, named by the store file's inode number and holding its device,
// size, modification time and store name: it is written and flushed before
// the store file gets its name, and every file's hide removes any record
// of its own inode first, so no file's entry (even one that holds a pax
// archive) can ever be taken for a folder's. A record without a matching
// store file is left from a hide that died, and matches nothing.
//
// The originals are overwritten only once the entry is named, file by
// file, each only when it is the very file that was read (same device,
// inode, size and times), did not change while it was read, and has no
// name outside the tree. The folders stay, as a wiped file stays.
//
// A restore claims the entry as for a file, reads its plain bytes on a
// thread of its own into a socket from which the archive reader builds
// the tree in a temporary folder beside the target; the tree is renamed
// into place only when the stream was read to its end and proven (its
// crc32, or a strong lock's authentication), and only then does the entry
// leave the store.
#include "engine/FolderArchive.hpp"
#include "platform/Text.hpp"
#include "store/HideSteps.hpp"
#include "store/Store.hpp"
#include "store/StoreNames.hpp"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace cloakbox::store {

namespace {

// The name of the kind record of the store file with this inode.
std::string KindName(ino_t inode) {
    char name[32];
    std::snprintf(name, sizeof name, "%" PRIxMAX, static_cast<std::uintmax_t>(inode));
    return name;
}

// "folder <device> <size> <seconds>.<nanoseconds>\n<store name>"
std::string KindText(const struct stat& st, const std::string& storeName) {
    char head[128];
    std::snprintf(head, sizeof head, "folder %ju %jd %jd.%09ld\n", static_cast<std::uintmax_t>(st.st_dev),
                  static_cast<std::intmax_t>(st.st_size), static_cast<std::intmax_t>(st.st_mtim.tv_sec),
                  static_cast<long>(st.st_mtim.tv_nsec));
    return head + storeName;
}

// The record of the file with this inode, read from the folder open as
// kindsFd; empty when there is none; nothing (errno set) when it cannot be
// read.
std::optional<std::string> ReadKind(int kindsFd, ino_t inode) {
    try {
        platform::File file =
            platform::File::OpenAt(kindsFd, KindName(inode), O_RDONLY, platform::kRegularNoFollow, KindName(inode));
        char text[512];
        const std::size_t got = file.Read(text, sizeof text);
        return std::string(text, got);
    } catch (const platform::Error& e) {
        if (e.Code() == ENOENT) return std::string();
        errno = e.Code() != 0 ? e.Code() : EIO;
        return std::nullopt;
    }
}

// The store name a record gives, when it was written for `st`.
std::optional<std::string> KindMatches(const std::string& record, const struct stat& st) {
    const std::size_t line = record.find('\n');
    if (line == std::string::npos) return std::nullopt;
    const std::string storeName = record.substr(line + 1);
    if (record.compare(0, line + 1, KindText(st, std::string())) != 0) return std::nullopt;
    return storeName;
}

// A socket pair that carries a byte stream from one thread to another.
// A writer whose reader has gone gets EPIPE, never SIGPIPE.
struct Channel {
    platform::File in, out;   // in: written to; out: read from

    explicit Channel(const std::string& display) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            throw platform::Error("make a channel for", display, errno);
        ::shutdown(ends[0], SHUT_WR);
        ::shutdown(ends[1], SHUT_RD);
        // Room for many blocks in flight: fewer turns between the threads
        // (any size works).
        const int room = 4 << 20;
        ::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
        ::setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
        out = platform::File(ends[0], display);
        in = platform::File(ends[1], display);
    }

    void Send(const void* data, std::size_t n) {
        const auto* p = static_cast<const char*>(data);
        while (n > 0) {
            const ssize_t sent = ::send(in.Fd(), p, n, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR) continue;
                throw platform::Error("pass on", in.Path(), errno);
            }
            p += sent;
            n -= static_cast<std::size_t>(sent);
        }
    }

    // The reader sees the end of the stream (once it has read what was
    // sent). Shut down before the close, which may fail to release the
    // socket.
    void EndSending() {
        if (!in.IsOpen()) return;
        ::shutdown(in.Fd(), SHUT_RDWR);
        in = platform::File();
    }
    // A writer's next send fails (EPIPE).
    void EndReceiving() {
        if (!out.IsOpen()) return;
        ::shutdown(out.Fd(), SHUT_RDWR);
        out = platform::File();
    }

    std::size_t Receive(void* data, std::size_t n) {
        for (;;) {
            const ssize_t got = ::recv(out.Fd(), data, n, 0);
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) throw platform::Error("read", out.Path(), errno);
        }
    }
};

// A thread that runs `body` and keeps what it threw.
class Worker {
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { Join(); }

    void Start(std::function<void()> body) {
        thread_ = std::thread([this, body = std::move(body)] {
            try {
                body();
            } catch (...) {
                failure_ = std::current_exception();
            }
        });
    }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    // Joins it; what it threw, if anything.
    std::exception_ptr Failure() {
        Join();
        return failure_;
    }

private:
    std::thread thread_;
    std::exception_ptr failure_;
};

// Starts `worker` on `body`, which sends into `channel`: the reader sees
// the end of the stream however the body ends.
void StartFeeding(Worker& worker, Channel& channel, std::function<void()> body) {
    worker.Start([&channel, body = std::move(body)] {
        struct End {
            Channel& channel;
            ~End() { channel.EndSending(); }
        } end{channel};
        body();
    });
}

// What the tree's walker reports, read by the thread that reports to the
// observer.
struct Where {
    std::mutex mutex;
    std::string current;
    std::atomic<std::int64_t> done{0};
    std::int64_t told = -1;

    void Set(const folder::Progress& p) {
        std::lock_guard lock(mutex);
        current.assign(p.current);
        done = p.entriesDone;
    }
    // Tells the observer when it moved on.
    void Tell(Observer& observer, std::int64_t total) {
        const std::int64_t now = done.load();
        if (now == told) return;
        told = now;
        std::string name;
        {
            std::lock_guard lock(mutex);
            name = current;
        }
        observer.Entry(name, now, total);
    }
};

bool SameAsRead(const folder::StoredFile& f, const struct stat& st) {
    return st.st_dev == f.device && st.st_ino == f.inode && st.st_size == f.size &&
           static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec == f.modifiedNs &&
           static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec == f.changedNs;
}

// Opens the file `relative` (names split by "/") below the folder open as
// folderFd, never through a symbolic link.
platform::File OpenInTree(int folderFd, const std::string& relative, const std::string& display) {
    platform::File here;
    int at = folderFd;
    std::size_t from = 0;
    for (std::size_t slash; (slash = relative.find('/', from)) != std::string::npos; from = slash + 1) {
        const std::string part = relative.substr(from, slash - from);
        const int fd = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) throw platform::Error("open", display, errno);
        here = platform::File(fd, display);
        at = fd;
    }
    const int fd = ::openat(at, relative.c_str() + from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw platform::Error("open", display, errno);
    return platform::File(fd, display);
}

// At most this many names are listed in a message; the rest are counted.
constexpr std::size_t kNamesShown = 10;

std::string NameList(const std::vector<std::string>& names) {
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) list += (i ? ", " : "") + names[i];
    if (names.size() > kNamesShown) list += " and " + std::to_string(names.size() - kNamesShown) + " more";
    return list;
}

std::string Files(std::int64_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }

}  // namespace

// ---- Kinds -----------------------------------------------------------------

bool Store::OpenKinds(bool create) const {
    if (kindsFd_.IsOpen()) return true;
    if (!create) {
        // errno ENOENT: there are no records.
        const int fd = ::openat(storeFd_.Fd(), kKindsName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        kindsFd_ = platform::File(fd, kinds_);
        return true;
    }
    if (::mkdirat(storeFd_.Fd(), kKindsName, 0700) != 0 && errno != EEXIST) return false;
    return OpenKinds(false);
}

void Store::MarkKind(platform::File& written, const std::string& storeName, bool folder) {
    struct stat st {};
    if (::fstat(written.Fd(), &st) != 0) throw platform::Error("stat", written.Path(), errno);
    const std::string name = KindName(st.st_ino);
    if (!folder) {
        // A record a dead folder hide left for this inode must not make
        // this file a folder.
        if (!OpenKinds(false)) {
            if (errno != ENOENT) throw platform::Error("open", kinds_, errno);
        } else if (::unlinkat(kindsFd_.Fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
            throw platform::Error("remove", kinds_ + "/" + name, errno);
        }
        return;
    }
    if (!OpenKinds(true)) throw platform::Error("make", kinds_, errno);
    const std::string text = KindText(st, storeName);
    platform::AtomicFile record(kindsFd_.Fd(), name, platform::Replace::Yes, kinds_ + "/" + name,
                                partialFd_.IsOpen() ? partialFd_.Fd() : -1, partial_,
                                support_.hardLinks != FileSystemSupport::Has::No);
    record.Write(text.data(), text.size());
    record.Commit();   // flushed, and its folder too, before the entry is named
}

std::optional<bool> Store::IsFolderFile(int storedFd, const std::string& storeName) const {
    struct stat st {};
    if (::fstat(storedFd, &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return false;
    if (!OpenKinds(false)) {
        if (errno == ENOENT) return false;
        return std::nullopt;
    }
    const auto record = ReadKind(kindsFd_.Fd(), st.st_ino);
    if (!record) return std::nullopt;
    const auto name = KindMatches(*record, st);
    return name && *name == storeName;
}

void Store::ForgetKind(const struct stat& storeFile) {
    if (OpenKinds(false)) ::unlinkat(kindsFd_.Fd(), KindName(storeFile.st_ino).c_str(), 0);
}

std::vector<std::string> Store::ListFolderEntries() const {
    std::vector<std::string> names;
    if (!OpenKinds(false)) return names;
    for (const auto& record : EntriesOf(kindsFd_.Fd(), EntryKind::RegularFiles)) {
        char* end = nullptr;
        const std::uintmax_t inode = std::strtoumax(record.c_str(), &end, 16);
        if (end == record.c_str() || *end != '\0') continue;
        const std::string text = ReadKind(kindsFd_.Fd(), static_cast<ino_t>(inode)).value_or(std::string());
        const std::size_t line = text.find('\n');
        if (line == std::string::npos) continue;
        const std::string storeName = text.substr(line + 1);
        if (IsReservedStoreName(storeName)) continue;
        struct stat st {};
        if (::fstatat(storeFd_.Fd(), storeName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_ino != inode)
            continue;
        if (const auto matched = KindMatches(text, st); matched && *matched == storeName)
            names.push_back(ReverseName(storeName));
    }
    return names;
}

bool Store::IsFolderEntry(const std::string& name) const {
    const std::string storeName = ReverseName(platform::BareName(name));
    if (IsReservedStoreName(storeName)) return false;
    const int fd = ::openat(storeFd_.Fd(), storeName.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const std::optional<bool> folder = IsFolderFile(fd, storeName);
    ::close(fd);
    return folder.value_or(false);
}

std::vector<std::string> Store::SpecialFilesIn(const std::string& path) const {
    platform::File folder = platform::File::OpenFolder(path, true);
    std::vector<std::string> names;
    for (auto& special : folder::SurveyFolder(folder.Fd(), path).special) names.push_back(std::move(special.name));
    return names;
}

// ---- Hiding a folder -------------------------------------------------------

HideResult Store::HideFolder(const HideRequest& request, Observer& observer, platform::File& folder,
                             HideResult& result) {
    result.folder = true;
    const std::string& source = request.source;
    const std::string& name = result.name;
    const std::string shownSource = observer.Shown(source);
    const std::string shownName = observer.Shown(name);
    const std::string storeName = ReverseName(name);
    const auto notStored = [&](const std::string& why) { return NotStored(result, shownSource, why); };

    struct stat top {};
    if (::fstat(folder.Fd(), &top) != 0) return notStored(platform::ErrnoText(errno));
    // Neither the store in the tree nor the tree in the store.
    if (platform::FolderWithin(folder_, platform::IdOf(top)))
        return notStored("it holds Cloakbox's own store (" + observer.Shown(folder_) + ")");
    if (FolderInside(folder.Fd())) return notStored("it is part of Cloakbox's own store (" + observer.Shown(folder_) + ")");
    bool partialMissing = false;
    if (const std::string why = OpenPartial(true, partialMissing); !why.empty()) return notStored(why);

    folder::Survey survey;
    try {
        survey = folder::SurveyFolder(folder.Fd(), shownSource, [&] { return observer.Cancelled(); });
    } catch (const platform::Error& e) {
        if (e.Kind() == platform::ErrorKind::Stopped) {
            result.outcome = HideOutcome::Cancelled;
            result.message = shownName + " was not hidden: stopped; the folder was left as it is.";
            result.reason = "stopped";
            return result;
        }
        return notStored(e.what());
    }
    if (!survey.special.empty() && !request.skipSpecial) {
        std::vector<std::string> names;
        for (const auto& special : survey.special) names.push_back(observer.Shown(special.name));
        const std::size_t n = names.size();
        return notStored("it holds " + std::to_string(n) + (n == 1 ? " special file" : " special files") +
                         " (a device, FIFO or socket), which cannot be hidden: " + NameList(names));
    }
    result.files = survey.files;

    // The archive, written on a thread of its own into the channel that
    // the form's writer reads from.
    Channel channel(source);
    Where where;
    std::vector<folder::StoredFile> stored;
    // Outlives the walker, which reads it.
    folder::WriteFolderOptions options;
    options.skipSpecial = request.skipSpecial;
    options.onProgress = [&where](const folder::Progress& p) { where.Set(p); };
    Worker walker;
    StartFeeding(walker, channel, [&] {
        stored = folder::WriteFolderArchive(
            folder.Fd(), shownSource, survey,
            [&channel](const std::byte* data, std::size_t n) { channel.Send(data, n); }, options);
    });
    // However the store ends, the walker is not left waiting on a channel
    // that nobody reads.
    struct Stop {
        Channel& channel;
        Worker& walker;
        ~Stop() {
            channel.EndReceiving();
            walker.Join();
        }
    } stop{channel, walker};

    // The archive holds a header for each entry (with its name and times)
    // besides the files' bytes.
    const std::int64_t expected = survey.bytes + survey.Entries() * 1536 + 1024;
    const StreamJob job{.request = request,
                        .storeName = storeName,
                        .shownSource = shownSource,
                        .shownName = shownName,
                        .leftAsItIs = "the folder was left as it is",
                        .source = channel.out,
                        .size = expected,
                        .folder = true,
                        .onPlain = [&](std::size_t) { where.Tell(observer, survey.Entries()); },
                        .afterWrite = [&] {
                            if (const std::exception_ptr failure = walker.Failure()) std::rethrow_exception(failure);
                        }};
    if (!StoreStream(job, observer, result)) return result;
    where.Tell(observer, survey.Entries());
    observer.Listed(name);
    // Not when the store file may not be on the device (StoreStream).
    if (!request.wipe || result.wipe == WipeEnd::NotStarted) return result;

    // The wipe: each file of the tree that is still the very file read.
    const std::int64_t passes = Twipe::PassesFor(request.multiplier);
    result.passesAsked = passes;
    std::vector<std::string> changed, linked, failed;
    std::int64_t bytes = 0;
    for (const auto& file : stored) bytes += Twipe::BytesPerPass(file.size);
    Meter wiping(observer, Phase::Wiping, passes * bytes);
    std::int64_t least = passes;   // the fewest passes any file got
    bool stopped = false, unverified = false;
    std::int64_t done = 0;
    for (const auto& file : stored) {
        observer.Entry(file.name, done++, static_cast<std::int64_t>(stored.size()));
        const std::string shown = observer.Shown(file.name);
        if (stopped || wiping.StoppedByUser()) {
            stopped = true;
            least = std::min<std::int64_t>(least, 0);
            continue;
        }
        if (file.changed) {
            changed.push_back(shown);
            continue;
        }
        // A file with names outside the tree is still the file of those
        // names: it is not the tree's to overwrite.
        if (file.linkCount != file.linksInTree) {
            linked.push_back(shown);
            continue;
        }
        platform::File original;
        struct stat now {};
        try {
            original = OpenInTree(folder.Fd(), file.name, source + "/" + file.name);
            if (::fstat(original.Fd(), &now) != 0) throw platform::Error("stat", original.Path(), errno);
        } catch (const platform::Error&) {
            changed.push_back(shown);
            continue;
        }
        if (!S_ISREG(now.st_mode) || !SameAsRead(file, now)) {
            changed.push_back(shown);
            continue;
        }
        if (::flock(original.Fd(), LOCK_SH | LOCK_NB) != 0) {
            failed.push_back(shown + " (another program holds it locked)");
            continue;
        }
        platform::File writable;
        try {
            writable = platform::File::ReopenReadWrite(original);
        } catch (const platform::Error& e) {
            failed.push_back(shown + " (" + platform::ErrnoText(e.Code()) + ")");
            continue;
        }
        const WipeRun run = WipeOpen(writable, request.multiplier, wiping);
        least = std::min(least, run.passes);
        if (!run.failure.empty()) {
            failed.push_back(shown + " (" + run.failure + ")");
        } else if (run.changedByOther) {
            failed.push_back(shown + " (it changed while it was being overwritten)");
        } else if (run.passes < passes) {
            stopped = true;
        } else {
            if (passes > 0 && !run.lastVerified) unverified = true;
            ++result.filesWiped;
        }
    }
    result.passes = stored.empty() ? passes : least;
    if (result.filesWiped > 0) observer.Wiped(name, result.passes);

    std::string notes;
    const auto note = [&](const std::string& text) {
        if (!notes.empty()) notes += "\n";
        notes += text;
    };
    if (!changed.empty())
        note("Not overwritten, because they changed while the folder was being hidden (the store keeps them as they "
             "were read): " + NameList(changed) + ".");
    if (!linked.empty())
        note("Not overwritten, because they also have names outside the folder: " + NameList(linked) + ".");
    if (!failed.empty()) note("Overwriting failed for: " + NameList(failed) + ".");
    const std::int64_t left = result.files - result.filesWiped;
    if (stopped) {
        result.wipe = WipeEnd::Stopped;
        result.reason = "stopped";
        note(shownSource + " was hidden; overwriting its files was stopped with " + Files(result.filesWiped) + " of " +
             std::to_string(result.files) + " overwritten.");
    } else if (!failed.empty()) {
        result.wipe = WipeEnd::Failed;
        result.reason = Files(left) + " of " + std::to_string(result.files) + " could not be overwritten";
    } else if (!changed.empty() || !linked.empty()) {
        result.wipe = WipeEnd::NotStarted;
        result.reason = Files(left) + " of " + std::to_string(result.files) + " were left as they are";
    } else if (unverified) {
        result.wipe = WipeEnd::Unverified;
        result.reason = "the last pass did not read back as written";
        note(shownSource + " was hidden and its files overwritten " + std::to_string(passes) +
             " times, but the last pass of one did not read back as it was written: do not count on the originals "
             "being unreadable.");
    } else {
        result.wipe = WipeEnd::Done;
    }
    if (!notes.empty()) {
        if (result.wipe != WipeEnd::Done && result.wipe != WipeEnd::Stopped && result.wipe != WipeEnd::Unverified)
            notes = shownSource + " was hidden, but " + result.reason + ".\n" + notes;
        if (!result.message.empty()) result.message += "\n";
        result.message += notes;
    }
    return result;
}

// ---- Restoring a folder ----------------------------------------------------

Store::TreeRestore Store::RestoreTree(const TreeJob& job, Observer& observer) {
    TreeRestore outcome;
    Channel channel(job.stored.Path());
    Checksum crc;
    Worker reader;
    StartFeeding(reader, channel, [&] {
        RowOf(job.form).readTo(job.password, job.stored, [&](const std::uint8_t* data, std::size_t n) {
            crc.Add(data, n);
            channel.Send(data, n);
        });
    });
    // Whether the archive reader came to the end of the stream: the store
    // file's reader has ended then, of itself.
    bool sawEnd = false;
    Meter restoring(observer, Phase::Restoring, job.size);
    std::int64_t bytesTold = 0;
    folder::ExtractOptions options;
    options.onProgress = [&](const folder::Progress& p) {
        restoring.Add(static_cast<std::size_t>(p.bytesDone - bytesTold));
        bytesTold = p.bytesDone;
        observer.Entry(std::string(p.current), p.entriesDone, p.entriesTotal);
    };
    options.stop = [&] { return observer.Cancelled(); };
    options.beforeTemporaryFolder = job.beforeTemporaryFolder;
    options.beforeRename = [&] {
        // The rest of the stream (an archive's end may be followed by
        // padding), so that every byte is seen and proven.
        std::byte rest[1 << 16];
        while (channel.Receive(rest, sizeof rest) > 0) {
        }
        sawEnd = true;
        if (const std::exception_ptr failure = reader.Failure()) {
            outcome.readFailure = failure;
            return false;
        }
        outcome.proven = (job.expected && crc.Get() == *job.expected) ||
                         (!job.expected && RowOf(job.form).provesItself && job.unlocking);
        outcome.mismatch = job.expected && crc.Get() != *job.expected;
        return !outcome.mismatch;
    };
    try {
        folder::ExtractFolderArchive(
            [&](std::byte* data, std::size_t n) {
                const std::size_t got = channel.Receive(data, n);
                if (got == 0) sawEnd = true;
                return got;
            },
            job.parentFd, job.targetName, job.display, options);
    } catch (...) {
        outcome.failure = std::current_exception();
        // What the reader of the store file found goes first (a wrong
        // password, a damaged chunk) when the stream ended early: the
        // archive reader only saw its end. Otherwise the reader is stopped
        // (it fails then, for want of anyone reading).
        if (sawEnd && !outcome.readFailure) outcome.readFailure = reader.Failure();
    }
    channel.EndReceiving();
    reader.Join();
    return outcome;
}

}  // namespace cloakbox::store
