// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/FolderArchive.hpp"
#include "platform/Umask.hpp"

#include "platform/Files.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <map>
#include <memory>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace cloakbox::folder {

namespace {

// ---------------------------------------------------------------------------
// Failures: the one place where they become exceptions.

using platform::ErrorKind;

// Every failure in this file ends here or in FailSystem, so callers always see a platform::Error
// carrying a kind, a message and a system code (0 unless given).
[[noreturn]] void Fail(ErrorKind kind, const std::string& message, int code = 0) {
    throw platform::Error(kind, message, code);
}

// Used right after a failed system call: the operation, the path as shown to the user and the
// errno value together form the error.
[[noreturn]] void FailSystem(const std::string& operation, const std::string& path, int code) {
    throw platform::Error(operation, path, code);
}

// An empty StopCheck never stops the work. Otherwise each call polls it, and a true answer unwinds
// everything through an exception of kind Stopped, so loops call this once per step.
void CheckStop(const StopCheck& stop) {
    if (stop && stop()) Fail(ErrorKind::Stopped, "stopped");
}

// A message's name for the entry `rel` of the tree shown as `display`.
std::string Shown(const std::string& display, std::string_view rel) {
    // The top folder's entry has an empty rel, so the message names the tree itself; otherwise,
    // for example, display "Photos" and rel "a/b" give "Photos/a/b".
    if (rel.empty()) return display;
    std::string shown = display;
    shown += '/';
    shown += rel;
    return shown;
}

// Relative paths never start with a slash: "" and "x" give "x", while "a" and "x" give "a/x".
std::string JoinRel(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string rel = folder;
    rel += '/';
    rel += name;
    return rel;
}

// One count for a timestamp, for example 2 s and 5 ns give 2000000005, so before and after times
// compare with a single test.
std::int64_t Nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The names in the folder open as folderFd, sorted bytewise, without "."
// and "..". A new open description, so the caller's offset stays.
std::vector<std::string> SortedNames(int folderFd, const std::string& shown) {
    // Opening "." afresh means readdir's position and closedir below never touch folderFd, which
    // the caller goes on using.
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) FailSystem("open", shown, errno);
    // On success fdopendir owns listFd and closedir releases it; on failure it is still ours to
    // close.
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        const int code = errno;
        ::close(listFd);
        FailSystem("list", shown, code);
    }
    std::vector<std::string> names;
    // errno is cleared before every readdir: a null return with errno 0 is the end of the listing,
    // a null return with errno set is a failure.
    errno = 0;
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
        errno = 0;
    }
    const int code = errno;
    ::closedir(dir);
    if (code != 0) FailSystem("list", shown, code);
    // The bytewise sort makes the walk, and so the archive, follow the same order whatever order
    // the file system lists names in.
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// The walk: every entry of the tree, each folder before what it holds, from
// descriptors alone and never through a symbolic link.

struct Visit {
    // A Visit lives only for the callback: rel and st refer to the walker's locals and name to a
    // string in its frame, so a visitor copies what it keeps.
    std::string_view rel;       // "" for the top folder
    int parentFd;               // -1 for the top folder
    const char* name;           // in parentFd
    const struct stat& st;      // of the folder as opened; else without following a link
};

// Depth first with an explicit stack of open folders: every entry is reached with fstatat or
// openat relative to its parent's descriptor, never by a path string. Each frame holds its
// folder's sorted names and the index of the next one to visit.
void Walk(int rootFd, const std::string& display, const StopCheck& stop,
          const std::function<void(const Visit&)>& visit) {
    struct Frame {
        // rootFd stays the caller's; each deeper folder's descriptor is held by own for as long as
        // its frame is on the stack.
        platform::File own;     // not open for the top folder (borrowed)
        int fd;
        std::string rel;
        std::vector<std::string> names;
        std::size_t next = 0;
        // The folder's identity, compared against every newly opened folder to find a loop.
        dev_t device;
        ino_t inode;
    };
    struct stat top {};
    // The top must be a folder; anything else is reported as ENOTDIR under "open".
    if (::fstat(rootFd, &top) != 0) FailSystem("stat", display, errno);
    if (!S_ISDIR(top.st_mode)) FailSystem("open", display, ENOTDIR);
    // The top is visited first, with parentFd -1 and the name ".", so visitors must treat that
    // case apart.
    visit(Visit{"", -1, ".", top});
    std::vector<Frame> stack;
    // Names are read once, when a folder is pushed: entries made later are not seen, and entries
    // removed later are skipped through ENOENT below.
    stack.push_back(Frame{{}, rootFd, {}, SortedNames(rootFd, display), 0, top.st_dev, top.st_ino});
    while (!stack.empty()) {
        // Polled once per entry, so a stop request takes effect between entries.
        CheckStop(stop);
        Frame& frame = stack.back();
        // A folder whose names are all visited is popped, and the walk goes back to its parent's
        // next name.
        if (frame.next == frame.names.size()) {
            stack.pop_back();
            continue;
        }
        const std::string& name = frame.names[frame.next++];
        const std::string rel = JoinRel(frame.rel, name);
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW reports a symbolic link as the link itself, so the walk never leaves
        // the tree through one.
        if (::fstatat(frame.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;  // removed meanwhile: no longer in the tree
            FailSystem("stat", Shown(display, rel), errno);
        }
        // Files, links and special files are visited with the stat just taken; whoever needs their
        // contents opens them again and checks.
        if (!S_ISDIR(st.st_mode)) {
            visit(Visit{rel, frame.fd, name.c_str(), st});
            continue;
        }
        // O_DIRECTORY with O_NOFOLLOW: if the name was swapped for a link or a file since the
        // fstatat, openat fails with ELOOP or ENOTDIR, which is treated as a change in the tree
        // rather than a system failure.
        const int fd = ::openat(frame.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) continue;
            if (errno == ELOOP || errno == ENOTDIR)
                Fail(ErrorKind::InUse, Shown(display, rel) + " changed while the folder was read");
            FailSystem("open", Shown(display, rel), errno);
        }
        platform::File folder(fd, Shown(display, rel));
        struct stat opened {};
        if (::fstat(fd, &opened) != 0) FailSystem("stat", folder.Path(), errno);
        // The opened folder must be the one fstatat saw; a different device or inode means another
        // folder took the name in between.
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
            Fail(ErrorKind::InUse, folder.Path() + " changed while the folder was read");
        // The same device and inode already on the stack means the tree contains itself, as
        // through a bind mount; without this check the walk would never end.
        for (const Frame& above : stack)
            if (above.device == opened.st_dev && above.inode == opened.st_ino)
                Fail(ErrorKind::InUse, folder.Path() + " is a folder above it again (a mount loop)");
        // Preorder: a folder is visited with its opened stat before anything in it, so the writer
        // puts a folder's header before its contents.
        visit(Visit{rel, frame.fd, name.c_str(), opened});
        std::vector<std::string> names = SortedNames(fd, folder.Path());
        // push_back may move the stack's frames, which would leave frame and name dangling; that
        // is why it is the last step of the iteration and the loop fetches back() again.
        stack.push_back(Frame{std::move(folder), fd, rel, std::move(names), 0, opened.st_dev, opened.st_ino});
    }
}

// Meant for modes IsSpecial accepts; any mode it does not recognise comes back as Other.
SpecialKind KindOf(mode_t mode) {
    if (S_ISCHR(mode)) return SpecialKind::CharDevice;
    if (S_ISBLK(mode)) return SpecialKind::BlockDevice;
    if (S_ISFIFO(mode)) return SpecialKind::Fifo;
    if (S_ISSOCK(mode)) return SpecialKind::Socket;
    return SpecialKind::Other;
}

// The phrase for a message; Other falls through to "a special file".
const char* KindWords(SpecialKind kind) {
    switch (kind) {
    case SpecialKind::CharDevice: return "a character device";
    case SpecialKind::BlockDevice: return "a block device";
    case SpecialKind::Fifo: return "a FIFO";
    case SpecialKind::Socket: return "a socket";
    case SpecialKind::Other: break;
    }
    return "a special file";
}

// Anything that is not a folder, a regular file or a symbolic link is special, matching the
// branches SurveyFolder and Writer::Add use.
bool IsSpecial(mode_t mode) { return !S_ISDIR(mode) && !S_ISREG(mode) && !S_ISLNK(mode); }

// ---------------------------------------------------------------------------
// libarchive handles, and the callbacks that carry a caller's exception
// across its C frames (stored here, thrown again once libarchive returned).

struct WriteFree {
    // Deleters for unique_ptr, so libarchive handles are freed on every path out, exceptions
    // included.
    void operator()(struct archive* a) const noexcept { ::archive_write_free(a); }
};
struct ReadFree {
    void operator()(struct archive* a) const noexcept { ::archive_read_free(a); }
};
struct EntryFree {
    void operator()(archive_entry* e) const noexcept { ::archive_entry_free(e); }
};

// The client data libarchive passes to WriteToSink; failure keeps the first exception the sink
// threw.
struct SinkState {
    const ByteSink* sink = nullptr;
    std::exception_ptr failure;
};

// An exception must not cross libarchive's C frames, so it is caught, stored and turned into -1;
// Writer::Check throws it again. Once a failure is stored, every later call fails at once without
// calling the sink.
la_ssize_t WriteToSink(struct archive*, void* client, const void* buffer, size_t length) {
    auto* state = static_cast<SinkState*>(client);
    if (state->failure) return -1;
    try {
        (*state->sink)(static_cast<const std::byte*>(buffer), length);
        // The whole length is reported as taken, since the sink either takes all the bytes or
        // throws.
        return static_cast<la_ssize_t>(length);
    } catch (...) {
        state->failure = std::current_exception();
        return -1;
    }
}

// buffer is owned here because libarchive reads from it after ReadFromSource returns; the same
// buffer is handed out on every call.
struct SourceState {
    const ByteSource* source = nullptr;
    std::vector<std::byte> buffer;
    std::exception_ptr failure;
};

la_ssize_t ReadFromSource(struct archive*, void* client, const void** out) {
    auto* state = static_cast<SourceState*>(client);
    if (state->failure) return -1;
    try {
        // The source fills up to the buffer's size and returns the count; 0 tells libarchive the
        // stream has ended.
        const std::size_t n = (*state->source)(state->buffer.data(), state->buffer.size());
        *out = state->buffer.data();
        // The count is clamped to the buffer, so a source answering more than it was given room
        // for never makes libarchive read past it.
        return static_cast<la_ssize_t>(std::min(n, state->buffer.size()));
    } catch (...) {
        state->failure = std::current_exception();
        return -1;
    }
}

// 256 KiB: the size of the read buffers on both sides and of each chunk of file data written.
constexpr std::size_t kBlock = 256 * 1024;

}  // namespace

// ---------------------------------------------------------------------------
// Survey

Survey SurveyFolder(int folderFd, const std::string& display, const StopCheck& stop) {
    // Counts with the same walk the writer uses, so its totals match the entries and bytes the
    // writer will report as progress.
    Survey survey;
    // Identities of regular files with more than one link already counted, so a hard-linked file's
    // bytes count once, as the writer stores its data once.
    std::set<std::pair<dev_t, ino_t>> linked;
    Walk(folderFd, display, stop, [&](const Visit& v) {
        if (S_ISDIR(v.st.st_mode)) {
            ++survey.folders;
        } else if (S_ISLNK(v.st.st_mode)) {
            ++survey.links;
        } else if (S_ISREG(v.st.st_mode)) {
            ++survey.files;
            // Every name counts as a file, but only the first name of a linked file adds bytes: a
            // file with two names in the tree adds its size at the first and nothing at the
            // second. Files with a single link never enter the set.
            if (v.st.st_nlink < 2 || linked.emplace(v.st.st_dev, v.st.st_ino).second) survey.bytes += v.st.st_size;
        } else {
            // Special files are collected with their path and kind rather than failing here, so
            // the caller can report them before writing.
            survey.special.push_back(SpecialFile{std::string(v.rel), KindOf(v.st.st_mode)});
        }
    });
    return survey;
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// Turns walk visits into a pax tar stream sent to a ByteSink: Add once per visit in walk order,
// then Finish once. It records every regular file whose data it stored.
class Writer {
public:
    // display_ and options_ are references, so the caller's objects must outlive the Writer; a
    // null handle from either libarchive allocation is reported as bad_alloc.
    Writer(const std::string& display, const Survey& survey, const ByteSink& sink, const WriteFolderOptions& options)
        : display_(display), options_(options), a_(::archive_write_new()), entry_(::archive_entry_new()),
          buffer_(kBlock) {
        if (!a_ || !entry_) throw std::bad_alloc();
        // Totals come from the survey; if the tree changed since, the done counts can end up above
        // or below them.
        progress_.entriesTotal = survey.Entries();
        progress_.bytesTotal = survey.bytes;
        state_.sink = &sink;
        // Names as bytes: no conversion to or from any character set.
        if (::archive_write_set_format_pax(a_.get()) != ARCHIVE_OK ||
            ::archive_write_set_format_option(a_.get(), "pax", "hdrcharset", "BINARY") != ARCHIVE_OK)
            Check(ARCHIVE_FATAL);
        // The sink takes 64 KiB at a time (fewer, larger writes than the
        // default 10 KiB); the last block is padded only to the archive's
        // 512-byte records.
        Check(::archive_write_set_bytes_per_block(a_.get(), 64 << 10));
        Check(::archive_write_set_bytes_in_last_block(a_.get(), 1));
        // libarchive keeps the address of state_ for every write callback, so the Writer must stay
        // where it is while the archive is open.
        Check(::archive_write_open(a_.get(), &state_, nullptr, WriteToSink, nullptr));
    }

    void Add(int rootFd, const Visit& v) {
        // Polled per entry here and per block inside AddFile.
        CheckStop(options_.stop);
        const mode_t mode = v.st.st_mode;
        // A skipped special file returns before any header is written or entriesDone counted.
        if (IsSpecial(mode)) {
            if (options_.skipSpecial) return;
            Fail(ErrorKind::Unsupported, Shown(display_, v.rel) + " is " + KindWords(KindOf(mode)) +
                                           ": devices, FIFOs and sockets are not taken");
        }
        ::archive_entry_clear(entry_.get());
        // The top folder is stored as ".", which the reader's Components turns into an empty list,
        // its sign for the top folder.
        const std::string name = v.rel.empty() ? std::string(".") : std::string(v.rel);
        ::archive_entry_copy_pathname(entry_.get(), name.c_str());
        ::archive_entry_set_perm(entry_.get(), mode & 07777);
        ::archive_entry_set_mtime(entry_.get(), v.st.st_mtim.tv_sec, v.st.st_mtim.tv_nsec);
        // Progress names the entry as current before its header and data go out.
        Report(v.rel);
        if (S_ISDIR(mode)) {
            ::archive_entry_set_filetype(entry_.get(), AE_IFDIR);
            Check(::archive_write_header(a_.get(), entry_.get()));
        } else if (S_ISLNK(mode)) {
            std::string target;
            // A link removed since the walk saw it writes no header and is not counted.
            if (!LinkTarget(v, target)) return;
            ::archive_entry_set_filetype(entry_.get(), AE_IFLNK);
            ::archive_entry_copy_symlink(entry_.get(), target.c_str());
            Check(::archive_write_header(a_.get(), entry_.get()));
        } else {
            // parentFd is -1 only for the top visit, which is a folder; rootFd is the fallback for
            // that case.
            AddFile(v.parentFd == -1 ? rootFd : v.parentFd, v);
        }
        // Counted only after the entry's header, and data for a file, were written.
        ++progress_.entriesDone;
    }

    // Closing writes the last block through the sink; a last report with no current entry follows.
    // stored_ is moved out, so Finish is called once.
    std::vector<StoredFile> Finish() {
        Check(::archive_write_close(a_.get()));
        Report({});
        return std::move(stored_);
    }

private:
    // A stored sink exception takes precedence over libarchive's status, since libarchive only saw
    // -1. A warning passes when no sink failure lies behind it.
    void Check(int status) {
        if (status == ARCHIVE_OK) return;
        if (state_.failure) std::rethrow_exception(state_.failure);
        if (status == ARCHIVE_WARN) return;
        const char* why = ::archive_error_string(a_.get());
        Fail(ErrorKind::Other, "cannot write the archive of " + display_ + ": " + (why ? why : "unknown error"));
    }

    void Report(std::string_view current) {
        if (!options_.onProgress) return;
        progress_.current = current;
        options_.onProgress(progress_);
    }

    // The link's target; false when the link was removed meanwhile (it is
    // then no longer in the tree, and nothing was written for it).
    bool LinkTarget(const Visit& v, std::string& target) {
        // readlinkat neither adds a terminating null nor reports truncation, so a result that
        // fills the buffer may be cut: the buffer doubles and the read is tried again. A 300-byte
        // target gives 256 at first, then 300 with a 512-byte buffer, and is trimmed to 300.
        target.assign(256, '\0');
        for (;;) {
            const ssize_t n = ::readlinkat(v.parentFd, v.name, target.data(), target.size());
            if (n < 0) {
                if (errno == ENOENT) return false;
                // EINVAL means the name is no longer a link, so the tree changed since the walk's
                // stat.
                if (errno == EINVAL) Fail(ErrorKind::InUse, Shown(display_, v.rel) + " changed while the folder was read");
                FailSystem("read the link", Shown(display_, v.rel), errno);
            }
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                return true;
            }
            target.resize(target.size() * 2);
        }
    }

    void AddFile(int parentFd, const Visit& v) {
        const std::string shown = Shown(display_, v.rel);
        // linked_ maps a file's identity to the index in stored_ of its first stored name.
        const auto known = linked_.find({v.st.st_dev, v.st.st_ino});
        // A later name of a file already stored becomes a hard-link entry of size 0 naming the
        // first name; the reader recreates it with linkat.
        if (v.st.st_nlink > 1 && known != linked_.end()) {
            // A later name of a file stored already.
            ::archive_entry_set_filetype(entry_.get(), AE_IFREG);
            ::archive_entry_set_size(entry_.get(), 0);
            ::archive_entry_copy_hardlink(entry_.get(), stored_[known->second].name.c_str());
            Check(::archive_write_header(a_.get(), entry_.get()));
            // linksInTree counts the names found in the tree; fewer than linkCount means the file
            // also has names outside it.
            ++stored_[known->second].linksInTree;
            return;
        }
        // O_NONBLOCK keeps the open from waiting if the name became a FIFO after the walk's stat;
        // O_NOFOLLOW turns a swap to a link into ELOOP.
        const int fd = ::openat(parentFd, v.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT) return;  // removed meanwhile: no longer in the tree
            if (errno == ELOOP) Fail(ErrorKind::InUse, shown + " changed while the folder was read");
            FailSystem("open", shown, errno);
        }
        platform::File file(fd, shown);
        struct stat before {};
        if (::fstat(fd, &before) != 0) FailSystem("stat", shown, errno);
        // The opened object must be a regular file and the very file the walk saw; anything else
        // means the tree changed.
        if (!S_ISREG(before.st_mode) || before.st_dev != v.st.st_dev || before.st_ino != v.st.st_ino)
            Fail(ErrorKind::InUse, shown + " changed while the folder was read");
        // A shared flock taken without waiting: if another process holds an exclusive flock on the
        // file, the call fails at once and the archive fails instead of waiting.
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) FailSystem("lock", shown, errno);

        // The record uses the opened file's stat, not the walk's, so later checks compare against
        // what was actually read.
        StoredFile stored;
        stored.name = std::string(v.rel);
        stored.device = before.st_dev;
        stored.inode = before.st_ino;
        stored.size = before.st_size;
        stored.modifiedNs = Nanoseconds(before.st_mtim);
        stored.changedNs = Nanoseconds(before.st_ctim);
        stored.linkCount = before.st_nlink;
        stored.linksInTree = 1;

        ::archive_entry_set_filetype(entry_.get(), AE_IFREG);
        ::archive_entry_set_perm(entry_.get(), before.st_mode & 07777);
        ::archive_entry_set_mtime(entry_.get(), before.st_mtim.tv_sec, before.st_mtim.tv_nsec);
        ::archive_entry_set_size(entry_.get(), before.st_size);
        // The header promises before.st_size bytes, and exactly that many must follow, hence the
        // padding and the extra read below.
        Check(::archive_write_header(a_.get(), entry_.get()));

        // Reading stops at the promised size, so a file that grew is not read past it.
        std::int64_t left = before.st_size;
        while (left > 0) {
            CheckStop(options_.stop);
            // A 600 KiB file is read as 256, 256 and 88 KiB.
            const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kBlock));
            const std::size_t got = file.Read(buffer_.data(), want);
            // A read of nothing before the promised size ends the loop early, leaving left above
            // zero.
            if (got == 0) break;
            WriteData(buffer_.data(), got);
            left -= static_cast<std::int64_t>(got);
            Report(v.rel);
        }
        if (left > 0) {
            // Cut short while it was read: the header promised the size.
            stored.changed = true;
            // Zeros fill the rest of the promised length so the archive stays whole; changed marks
            // that the stored content is not the file's.
            std::fill(buffer_.begin(), buffer_.end(), std::byte{0});
            while (left > 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, kBlock));
                WriteData(buffer_.data(), n);
                left -= static_cast<std::int64_t>(n);
            }
        } else {
            std::byte more;
            // One more byte read tells that the file grew past its promised size; that byte itself
            // is not stored.
            if (file.Read(&more, 1) != 0) stored.changed = true;  // grew while it was read
        }
        struct stat after {};
        if (::fstat(fd, &after) != 0) FailSystem("stat", shown, errno);
        // Size, modification or status-change time moving during the read also marks the file
        // changed, which catches rewrites in place that keep the size.
        if (after.st_size != before.st_size || Nanoseconds(after.st_mtim) != stored.modifiedNs ||
            Nanoseconds(after.st_ctim) != stored.changedNs)
            stored.changed = true;
        // The entry is finished before the file closes; only then does the record join stored_.
        Check(::archive_write_finish_entry(a_.get()));
        file.Close();
        // Only files with more than one link are remembered, at the index the record is about to
        // take.
        if (before.st_nlink > 1) linked_.emplace(std::make_pair(before.st_dev, before.st_ino), stored_.size());
        stored_.push_back(std::move(stored));
    }

    // A short write from libarchive goes through Check as fatal, which throws a stored sink
    // exception first; the progress count includes padding zeros.
    void WriteData(const std::byte* data, std::size_t n) {
        const la_ssize_t written = ::archive_write_data(a_.get(), data, n);
        if (written < 0 || static_cast<std::size_t>(written) != n) Check(ARCHIVE_FATAL);
        progress_.bytesDone += static_cast<std::int64_t>(n);
    }

    const std::string& display_;
    const WriteFolderOptions& options_;
    SinkState state_;
    std::unique_ptr<struct archive, WriteFree> a_;
    std::unique_ptr<archive_entry, EntryFree> entry_;
    std::vector<std::byte> buffer_;
    Progress progress_;
    std::vector<StoredFile> stored_;
    std::map<std::pair<dev_t, ino_t>, std::size_t> linked_;   // first stored name of a hard-linked file
};

}  // namespace

// Walks and writes in one pass; the survey only supplies progress totals. Returns the records of
// the files stored, with their changed marks.
std::vector<StoredFile> WriteFolderArchive(int folderFd, const std::string& display, const Survey& survey,
                                           const ByteSink& sink, const WriteFolderOptions& options) {
    Writer writer(display, survey, sink, options);
    // The writer sees entries in walk order: each folder before its contents, names sorted
    // bytewise.
    Walk(folderFd, display, options.stop, [&](const Visit& v) { writer.Add(folderFd, v); });
    return writer.Finish();
}

// ---------------------------------------------------------------------------
// Temporary folders: the slots a signal handler reads, and the removal of a
// whole tree with nothing but system calls that are safe there.

namespace {

// Fixed storage a signal handler can read without allocating. state is the only synchronisation:
// the other fields are written only while it is 1, then published by storing 2.
struct FolderSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled or removed, 2 in use
    int parentFd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    // A name of at most 63 bytes plus its terminating null.
    char name[64] = {};
};

// At most 16 temporary folders are registered at once; beyond that RegisterFolder returns -1 and
// such a folder is not covered by signal clean-up.
constexpr int kFolderSlots = 16;
FolderSlot g_folderSlots[kFolderSlots];

int RegisterFolder(int parentFd, const std::string& name, dev_t device, ino_t inode) noexcept {
    // A name too long for the slot is not registered.
    if (name.size() >= sizeof FolderSlot::name) return -1;
    for (int i = 0; i < kFolderSlots; ++i) {
        int expected = 0;
        // Claiming a slot changes it from 0 to 1; other threads and the signal handler pass over
        // slots in state 1.
        if (!g_folderSlots[i].state.compare_exchange_strong(expected, 1)) continue;
        g_folderSlots[i].parentFd = parentFd;
        g_folderSlots[i].device = device;
        g_folderSlots[i].inode = inode;
        // The copy includes the terminating null.
        std::memcpy(g_folderSlots[i].name, name.c_str(), name.size() + 1);
        // 2 is stored last, so whoever reads 2 also finds the fields in place.
        g_folderSlots[i].state.store(2);
        return i;
    }
    return -1;
}

// Frees the slot, after a removal under way on another thread (a signal
// handler's, which then ends the process, or RemoveTemporaryFolders).
void UnregisterFolder(int& slot) noexcept {
    if (slot < 0) return;
    // compare_exchange_weak overwrites expected when it fails, so expected is set back to 2 each
    // round; the loop waits out RemoveTemporaryFolders, which holds the slot at 1 and then returns
    // it to 2.
    int expected = 2;
    while (!g_folderSlots[slot].state.compare_exchange_weak(expected, 0)) expected = 2;
    // -1 makes a second call do nothing.
    slot = -1;
}

// Removes the folder `name` in parentFd and everything in it, when it is
// still the folder (device, inode) given. Without a stack of its own: it
// goes down into the first folder it cannot remove and back up through
// "..", one buffer for every level, so that it can run in a signal
// handler. Links are removed, never followed.
bool RemoveTreeAt(int parentFd, const char* name, dev_t device, ino_t inode) noexcept {
    int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder already gone counts as removed; any other failure to open is false.
    if (fd < 0) return errno == ENOENT;
    struct stat st {};
    // Only the exact folder registered is removed, never another folder that took its name since.
    if (::fstat(fd, &st) != 0 || st.st_dev != device || st.st_ino != inode) {
        ::close(fd);
        return false;
    }
    // One stack buffer reused at every level, and getdents64 rather than readdir, so nothing is
    // allocated.
    alignas(struct dirent64) char buffer[8192];
    int depth = 0;
    // Each round sets the current folder to 0700 so it can be listed and emptied, then rewinds its
    // listing. The budget of about a million rounds keeps a tree that keeps changing from holding
    // the loop forever; afterwards the last unlinkat fails if anything is left.
    for (long budget = 1L << 20; budget > 0; --budget) {
        ::fchmod(fd, 0700);
        ::lseek(fd, 0, SEEK_SET);
        int child = -1;
        bool removed = false;
        for (;;) {
            // 0 is the end of the listing and a negative count a failure; either ends this pass
            // over the folder.
            const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            // The scan stops at the first folder it has to go down into.
            for (ssize_t at = 0; at < n && child < 0;) {
                const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
                // The offset moves on before any continue, so no record is read twice.
                at += d->d_reclen;
                const char* entry = d->d_name;
                // "." and ".." are never removed.
                if (entry[0] == '.' && (entry[1] == '\0' || (entry[1] == '.' && entry[2] == '\0'))) continue;
                // First as a non-folder, then as an empty folder; either success counts as
                // progress this round.
                if (::unlinkat(fd, entry, 0) == 0 || ::unlinkat(fd, entry, AT_REMOVEDIR) == 0) {
                    removed = true;
                    continue;
                }
                // errno comes from the AT_REMOVEDIR attempt. For a folder that still holds entries
                // or refuses removal, the name is opened to be cleared next; for anything that is
                // not a folder this openat fails and the name stays.
                if (errno == ENOTEMPTY || errno == EEXIST || errno == EACCES || errno == EPERM)
                    child = ::openat(fd, entry, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (child >= 0) break;
        }
        // Going down closes the parent; only depth remembers how far down the walk is, and the way
        // back is through "..".
        if (child >= 0) {
            ::close(fd);
            fd = child;
            ++depth;
            continue;
        }
        if (removed) continue;  // look again: a listing read while removing may have missed names
        // At the top with nothing removed and nowhere to go down: done.
        if (depth == 0) break;
        // Back up to the parent, whose next round removes the folder just emptied; ".." is opened
        // without O_NOFOLLOW, as it is never a link.
        const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        if (up < 0) return false;
        fd = up;
        --depth;
    }
    ::close(fd);
    // The top folder itself, by name in parentFd; already gone counts as success.
    return ::unlinkat(parentFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Removes registered folders and temporary files, then restores the default action and raises the
// signal again, so the process ends with that signal's usual status.
void RemoveFoldersAndFilesThenReraise(int signal) {
    RemoveTemporaryFolders();
    platform::RemoveTemporaryFiles();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

// The prefix followed by exactly six ASCII letters or digits: the prefix plus "a1B2c3" matches,
// the prefix plus "a1B2c" or "a1B2c_" does not.
bool IsTemporaryFolderName(std::string_view name) noexcept {
    const std::string_view prefix = kTemporaryFolderPrefix;
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
    for (const char c : name.substr(prefix.size()))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

// Each in-use slot is claimed from 2 to 1 so no two removals of it run at once and
// UnregisterFolder waits; slots still being filled are passed over.
void RemoveTemporaryFolders() noexcept {
    for (auto& slot : g_folderSlots) {
        int expected = 2;
        if (slot.state.compare_exchange_strong(expected, 1)) {
            RemoveTreeAt(slot.parentFd, slot.name, slot.device, slot.inode);
            // Still its owner's to free: the work under way now fails and
            // its clean-up finds nothing left.
            slot.state.store(2);
        }
    }
}

// The handler serves SIGINT, SIGTERM and SIGHUP with all three blocked while it runs, so a second
// such signal waits instead of interrupting the removal.
void RemoveTemporaryFilesAndFoldersOnSignals() {
    struct sigaction action {};
    action.sa_handler = RemoveFoldersAndFilesThenReraise;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// Removes temporary folders left in parentFd by copies that ended without clearing them; with a
// non-empty `only`, just that name. It never throws: failures return 0 or skip the name, and the
// count of folders removed is returned.
int RemoveDeadTemporaryFolders(int parentFd, std::string_view only) noexcept {
    std::vector<std::string> names;
    // The try covers allocations for the names; any exception gives 0.
    try {
        const int listFd = ::openat(parentFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listFd < 0) return 0;
        DIR* dir = ::fdopendir(listFd);
        if (!dir) {
            ::close(listFd);
            return 0;
        }
        // d_type may be DT_UNKNOWN on some file systems, so those names are kept and the
        // O_DIRECTORY open below decides.
        while (const dirent* d = ::readdir(dir))
            if ((d->d_type == DT_DIR || d->d_type == DT_UNKNOWN) && IsTemporaryFolderName(d->d_name) &&
                (only.empty() || only == d->d_name))
                names.emplace_back(d->d_name);
        ::closedir(dir);
    } catch (...) {
        return 0;
    }
    int removed = 0;
    for (const auto& name : names) {
        const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // A running copy holds its own under an exclusive lock.
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            RemoveTreeAt(parentFd, name.c_str(), st.st_dev, st.st_ino))
            ++removed;
        ::close(fd);
    }
    return removed;
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// An archive name as its components, without "." and empty ones; refuses
// an absolute name and "..".
std::vector<std::string> Components(const char* raw, const std::string& display, const char* what) {
    // A missing name is damage, and the whole restore fails.
    if (!raw) Fail(ErrorKind::Damaged, display + " holds an entry without a readable name; nothing was restored");
    const std::string_view name(raw);
    if (!name.empty() && name.front() == '/')
        Fail(ErrorKind::Damaged,
             display + " holds an absolute " + what + " (" + std::string(name) + "); nothing was restored");
    std::vector<std::string> parts;
    std::size_t at = 0;
    // at runs up to the size itself, so the part after a final slash is examined too: "a//b/./c/"
    // gives a, b, c; "." gives nothing, the top folder; "a/../b" fails.
    while (at <= name.size()) {
        // npos from find becomes the name's size, ending the last part there.
        const std::size_t end = std::min(name.find('/', at), name.size());
        const std::string_view part = name.substr(at, end - at);
        if (part == "..")
            Fail(ErrorKind::Damaged, display + " holds a " + what + " that leads out of its folder (" +
                                      std::string(name) + "); nothing was restored");
        if (!part.empty() && part != ".") parts.emplace_back(part);
        at = end + 1;
    }
    return parts;
}

// The first count parts joined with slashes.
std::string JoinParts(const std::vector<std::string>& parts, std::size_t count) {
    std::string rel;
    for (std::size_t i = 0; i < count; ++i) rel = JoinRel(rel, parts[i]);
    return rel;
}

// Restores an archive into a fresh temporary folder beside the target, gives folders their modes
// and times, flushes, then renames it to the target name. Until that rename the destructor removes
// the temporary folder, so the target only ever appears whole.
class Extraction {
public:
    // The umask is read once; every mode restored is masked by it.
    Extraction(int parentFd, const std::string& targetName, const std::string& display, const ExtractOptions& options)
        : parentFd_(parentFd), target_(targetName), display_(display), options_(options), umask_(platform::CurrentUmask()) {
        progress_.entriesTotal = options.entriesTotal;
        progress_.bytesTotal = options.bytesTotal;
    }

    Extraction(const Extraction&) = delete;
    Extraction& operator=(const Extraction&) = delete;

    // Any failure before the rename leaves the temporary tree to be removed here.
    ~Extraction() {
        if (!renamed_) Discard();
    }

    void Run(const ByteSource& source) {
        // The target must be one name inside parentFd_, not a path.
        if (target_.empty() || target_ == "." || target_ == ".." || target_.find('/') != std::string::npos)
            FailSystem("create", target_, EINVAL);
        struct stat st {};
        // Fails early, before any work; Rename checks again at the end.
        if (::fstatat(parentFd_, target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) Exists();
        // Leftovers of earlier copies are cleared before this copy makes its own folder.
        RemoveDeadTemporaryFolders(parentFd_);
        MakeTemporaryFolder();

        SourceState state;
        state.source = &source;
        state.buffer.resize(kBlock);
        std::unique_ptr<struct archive, ReadFree> a(::archive_read_new());
        if (!a) throw std::bad_alloc();
        // a_ and state_ let Check and WriteData reach the archive and the stored source exception;
        // both are cleared below before the archive is freed.
        a_ = a.get();
        state_ = &state;
        // Only tar is accepted, with no compression filters enabled.
        Check(::archive_read_support_format_tar(a_));
        Check(::archive_read_open(a_, &state, nullptr, ReadFromSource, nullptr));
        std::int64_t entries = 0;
        for (;;) {
            CheckStop(options_.stop);
            archive_entry* entry = nullptr;
            const int status = ::archive_read_next_header(a_, &entry);
            // End of archive ends the loop; any status other than OK or a warning fails as damage
            // in Check.
            if (status == ARCHIVE_EOF) break;
            Check(status);
            Entry(entry);
            ++entries;
        }
        // Every folder archive holds its top folder at least: zeros where
        // one stood are damage, not an empty folder.
        if (entries == 0) Fail(ErrorKind::Damaged, display_ + " holds nothing; nothing was restored");
        // The rest of the stream (the archive's padding) is read too, so
        // that the caller's proof has seen every byte.
        std::vector<std::byte>& rest = state.buffer;
        while (source(rest.data(), rest.size()) != 0) CheckStop(options_.stop);
        // The archive is freed before Settle, so no later Check sees it.
        a.reset();
        a_ = nullptr;
        state_ = nullptr;

        // Order matters: modes and times first, then syncfs puts all data on disk, then the
        // caller's proof, and only then the rename that makes the folder visible.
        Settle();
        if (::syncfs(root_.Fd()) != 0) FailSystem("flush", Shown(display_, {}), errno);
        // A failed proof leaves the temporary tree to the destructor.
        if (options_.beforeRename && !options_.beforeRename())
            Fail(ErrorKind::Damaged, display_ + " could not be proven; nothing was restored");
        Rename();
    }

    Extracted Result() const { return result_; }

private:
    // A folder's pending mode and time, given by Settle; timed false means the archive had no time
    // and the folder keeps its own.
    struct FolderTimes {
        std::string rel;
        mode_t mode;
        bool timed;
        timespec modified;
    };

    [[noreturn]] void Exists() {
        Fail(ErrorKind::Other, target_ + " exists already: a folder is restored only under a new name", EEXIST);
    }

    // Warnings pass; an exception from the source is thrown again first; anything else is reported
    // as damage.
    void Check(int status) {
        if (status == ARCHIVE_OK || status == ARCHIVE_WARN) return;
        if (state_ && state_->failure) std::rethrow_exception(state_->failure);
        const char* why = ::archive_error_string(a_);
        Fail(ErrorKind::Damaged,
             display_ + " is not a whole folder archive: " + (why ? why : "unreadable") + "; nothing was restored");
    }

    void Report(std::string_view current) {
        if (!options_.onProgress) return;
        progress_.current = current;
        options_.onProgress(progress_);
    }

    // Up to 16 random names; a name already taken tries the next. beforeTemporaryFolder sees each
    // name before mkdirat.
    void MakeTemporaryFolder() {
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string name = platform::RandomName(kTemporaryFolderPrefix);
            if (options_.beforeTemporaryFolder) options_.beforeTemporaryFolder(name);
            if (::mkdirat(parentFd_, name.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                FailSystem("create a folder in", display_, errno);
            }
            // The folder just made, still empty, when it cannot be used.
            const auto unmake = [&](const char* verb, int code) {
                ::unlinkat(parentFd_, name.c_str(), AT_REMOVEDIR);
                FailSystem(verb, display_, code);
            };
            const int fd = ::openat(parentFd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENOENT) continue;  // removed at once by another copy's clean-up
                unmake("open a folder in", errno);
            }
            platform::File folder(fd, name);
            struct stat own {};
            struct stat named {};
            // The opened folder must be what the name refers to now; if not, the name was taken
            // over, and the loop tries a new name, leaving that one alone.
            if (::fstat(fd, &own) != 0 || ::fstatat(parentFd_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                own.st_dev != named.st_dev || own.st_ino != named.st_ino)
                continue;  // not the folder made here any more
            // Held before anything goes in: another copy's clean-up leaves it alone then.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) unmake("lock a folder in", errno);
            // From here the object owns the folder: root_, its name and its identity let Discard
            // remove it. If registration returns -1, signal clean-up does not cover it and only
            // the destructor does.
            root_ = std::move(folder);
            tempName_ = std::move(name);
            device_ = own.st_dev;
            inode_ = own.st_ino;
            slot_ = RegisterFolder(parentFd_, tempName_, device_, inode_);
            return;
        }
        // Sixteen taken names in a row are reported as EEXIST.
        FailSystem("create a folder in", display_, EEXIST);
    }

    // The folder that holds parts[0 .. count), walked from the temporary
    // folder without following any link; missing folders are made when
    // `make` (and given their mode at the end), else refused.
    platform::File OpenFolder(const std::vector<std::string>& parts, std::size_t count, bool make,
                              const std::string& name) {
        // Walks one component at a time from root_ with O_NOFOLLOW, so no component can be a link;
        // each step replaces the File held, leaving only the last folder open. With count 0 the
        // File returned is not open, and callers use root_.
        platform::File here;
        int fd = root_.Fd();
        std::string rel;
        for (std::size_t i = 0; i < count; ++i) {
            rel = JoinRel(rel, parts[i]);
            int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A missing folder is made only when asked. It is recorded in implicit_ so that its
            // own directory entry, if it comes later, sets its mode and time instead of counting
            // as a duplicate; until then it gets 0777 masked by the umask and no time.
            if (next < 0 && errno == ENOENT && make) {
                if (::mkdirat(fd, parts[i].c_str(), 0700) != 0) FailSystem("create", Shown(target_, rel), errno);
                implicit_.emplace(rel, folders_.size());
                folders_.push_back(FolderTimes{rel, static_cast<mode_t>(0777 & ~umask_), false, {}});
                ++result_.folders;
                next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            }
            if (next < 0) {
                // ELOOP or ENOTDIR: a component is a link or a file.
                if (errno == ELOOP || errno == ENOTDIR)
                    Fail(ErrorKind::Damaged, display_ + " holds a name that leads through a link or a file (" + name +
                                              "); nothing was restored");
                // With make false, a missing folder means a hard link names something not restored
                // before.
                if (errno == ENOENT)
                    Fail(ErrorKind::Damaged, display_ + " links to a file it does not hold before (" + name +
                                              "); nothing was restored");
                FailSystem("open", Shown(target_, rel), errno);
            }
            here = platform::File(next, Shown(target_, rel));
            fd = next;
        }
        return here;
    }

    // The folder of an entry, kept open for the next entry in the same one.
    int ParentOf(const std::vector<std::string>& parts, const std::string& name) {
        // Entries directly in the top folder use root_; others reuse the open parent while
        // consecutive entries share it.
        const std::string rel = JoinParts(parts, parts.size() - 1);
        if (parts.size() == 1) return root_.Fd();
        // A different parent is reopened from root_, making missing folders on the way.
        if (!cached_.IsOpen() || cachedRel_ != rel) {
            cached_ = OpenFolder(parts, parts.size() - 1, true, name);
            cachedRel_ = rel;
        }
        return cached_.Fd();
    }

    [[noreturn]] void Twice(const std::string& name) {
        Fail(ErrorKind::Damaged, display_ + " holds the name " + name + " twice; nothing was restored");
    }

    void Entry(archive_entry* entry) {
        const char* rawName = ::archive_entry_pathname(entry);
        // A name that is absolute or contains ".." fails the whole restore before anything is made
        // for it.
        const std::vector<std::string> parts = Components(rawName, display_, "name");
        const std::string name(rawName);
        const std::string rel = JoinParts(parts, parts.size());
        // Only the 0777 bits are kept, dropping setuid, setgid and sticky, then the umask applies:
        // 0777 with umask 027 gives 0750.
        const mode_t mode = ::archive_entry_perm(entry) & 0777 & ~umask_;
        const bool timed = ::archive_entry_mtime_is_set(entry) != 0;
        const timespec modified{::archive_entry_mtime(entry), ::archive_entry_mtime_nsec(entry)};
        const char* hardlink = ::archive_entry_hardlink(entry);
        const mode_t type = ::archive_entry_filetype(entry);
        Report(rel);

        // No parts left, as from ".", marks the top folder; its mode and time are kept for Settle.
        if (parts.empty()) {
            // The top folder itself: its mode and time, given at the end.
            if (hardlink || type != AE_IFDIR)
                Fail(ErrorKind::Damaged, display_ + " holds its top folder as something else; nothing was restored");
            // A second top-folder entry is a duplicate name.
            if (topSeen_) Twice(name);
            topSeen_ = true;
            top_ = FolderTimes{{}, mode, timed, modified};
            ++progress_.entriesDone;
            return;
        }
        const int parentFd = ParentOf(parts, name);
        const char* leaf = parts.back().c_str();
        // Access and modification times are both set to the archive's time.
        const timespec times[2] = {modified, modified};

        // The link target must be a regular file already restored in the temporary tree; linkat
        // without flags does not follow a link.
        if (hardlink) {
            const std::vector<std::string> to = Components(hardlink, display_, "link");
            if (to.empty())
                Fail(ErrorKind::Damaged, display_ + " links a file to its top folder (" + name + "); nothing was restored");
            platform::File toFolder = OpenFolder(to, to.size() - 1, false, hardlink);
            // A one-component target lies in root_, and toFolder is then not open.
            const int toFd = to.size() == 1 ? root_.Fd() : toFolder.Fd();
            struct stat st {};
            if (::fstatat(toFd, to.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                Fail(ErrorKind::Damaged, display_ + " links " + name + " to " + hardlink +
                                          ", which is not a file it holds before; nothing was restored");
            if (::linkat(toFd, to.back().c_str(), parentFd, leaf, 0) != 0) {
                if (errno == EEXIST) Twice(name);
                FailSystem("link", Shown(target_, rel), errno);
            }
            ++result_.files;
        } else if (type == AE_IFDIR) {
            // Folders start at 0700 so the restore can always work in them; their real mode comes
            // in Settle, after their contents.
            if (::mkdirat(parentFd, leaf, 0700) != 0) {
                const int code = errno;
                // A folder made on the way earlier may be named once; its record is updated and
                // erased from implicit_, so a further entry with the name is a duplicate.
                const auto made = implicit_.find(rel);
                if (code != EEXIST) FailSystem("create", Shown(target_, rel), code);
                // Made on the way to an entry listed before it: it gets its
                // own mode and time now, once.
                if (made == implicit_.end()) Twice(name);
                folders_[made->second] = FolderTimes{rel, mode, timed, modified};
                implicit_.erase(made);
            } else {
                // A new folder, queued for Settle.
                folders_.push_back(FolderTimes{rel, mode, timed, modified});
                ++result_.folders;
            }
        } else if (type == AE_IFREG) {
            // O_EXCL with O_NOFOLLOW never overwrites or follows what exists; a duplicate name
            // shows as EEXIST. The file stays 0600 until fchmod.
            const int fd = ::openat(parentFd, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST) Twice(name);
                FailSystem("create", Shown(target_, rel), errno);
            }
            platform::File out(fd, Shown(target_, rel));
            const std::int64_t end = WriteData(out, rel);
            // Data that ended short of the declared size leaves a hole at the end: a 1 MiB entry
            // whose last block ends at 640 KiB is extended to 1 MiB by ftruncate.
            if (::archive_entry_size_is_set(entry) && end < ::archive_entry_size(entry) &&
                ::ftruncate(fd, ::archive_entry_size(entry)) != 0)
                FailSystem("write", out.Path(), errno);
            if (::fchmod(fd, mode) != 0) FailSystem("set the mode of", out.Path(), errno);
            // The time is set after all writes, since writing moves the modification time.
            if (timed && ::futimens(fd, times) != 0) FailSystem("set the time of", out.Path(), errno);
            out.Close();
            ++result_.files;
        } else if (type == AE_IFLNK) {
            const char* target = ::archive_entry_symlink(entry);
            // A missing or empty target is refused.
            if (!target || !*target)
                Fail(ErrorKind::Damaged, display_ + " holds a link without a target (" + name + "); nothing was restored");
            if (::symlinkat(target, parentFd, leaf) != 0) {
                if (errno == EEXIST) Twice(name);
                FailSystem("create the link", Shown(target_, rel), errno);
            }
            // AT_SYMLINK_NOFOLLOW sets the link's own time; a link gets no mode.
            if (timed && ::utimensat(parentFd, leaf, times, AT_SYMLINK_NOFOLLOW) != 0)
                FailSystem("set the time of", Shown(target_, rel), errno);
            ++result_.links;
        } else {
            // Any other type fails the whole restore.
            const char* what = type == AE_IFCHR || type == AE_IFBLK ? "a device node"
                               : type == AE_IFIFO                   ? "a FIFO"
                               : type == AE_IFSOCK                  ? "a socket"
                                                                    : "an entry of an unknown type";
            Fail(ErrorKind::Damaged,
                 display_ + " holds " + what + " (" + name + "), which is never restored; nothing was restored");
        }
        // Counted only after the entry is fully made.
        ++progress_.entriesDone;
        Report(rel);
    }

    // The entry's data into `out`; returns where its last block ended (a
    // sparse file's hole at its end is made by the caller).
    std::int64_t WriteData(platform::File& out, const std::string& rel) {
        // at is where the next block would continue and end the furthest byte written; both start
        // at 0.
        std::int64_t at = 0;
        std::int64_t end = 0;
        for (;;) {
            CheckStop(options_.stop);
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            const int status = ::archive_read_data_block(a_, &block, &size, &offset);
            if (status == ARCHIVE_EOF) return end;
            Check(status);
            // Blocks at 0 and 192 KiB, each 64 KiB long: the second one seeks, leaving a hole, and
            // end becomes 256 KiB.
            if (offset != at) out.Seek(offset);
            out.WriteAll(block, size);
            at = offset + static_cast<std::int64_t>(size);
            end = std::max(end, at);
            result_.bytes += static_cast<std::int64_t>(size);
            progress_.bytesDone += static_cast<std::int64_t>(size);
            Report(rel);
        }
    }

    // Every folder gets its mode and time, the deepest first (making
    // what a folder holds changes its time).
    void Settle() {
        // Stable, by slash count, deepest first, so folders of equal depth keep archive order:
        // "a/b/c" before "a/b" before "a". A folder's mode also comes after its contents, so a
        // read-only mode cannot block them.
        std::stable_sort(folders_.begin(), folders_.end(), [](const FolderTimes& a, const FolderTimes& b) {
            return std::count(a.rel.begin(), a.rel.end(), '/') > std::count(b.rel.begin(), b.rel.end(), '/');
        });
        for (const auto& folder : folders_) {
            // Each folder is reopened by path from root_ without making anything, since all were
            // made during the restore.
            std::vector<std::string> parts = Components(folder.rel.c_str(), display_, "name");
            platform::File open = OpenFolder(parts, parts.size(), false, folder.rel);
            Give(open.Fd(), folder, open.Path());
        }
        // An archive without a top-folder entry gives the top the default mode and no time.
        if (!topSeen_) top_ = FolderTimes{{}, static_cast<mode_t>(0777 & ~umask_), false, {}};
        // The top comes last, after everything inside it.
        Give(root_.Fd(), top_, target_);
    }

    void Give(int fd, const FolderTimes& folder, const std::string& shown) {
        if (::fchmod(fd, folder.mode) != 0) FailSystem("set the mode of", shown, errno);
        const timespec times[2] = {folder.modified, folder.modified};
        if (folder.timed && ::futimens(fd, times) != 0) FailSystem("set the time of", shown, errno);
    }

    void Rename() {
        // A rename that refuses to replace anything, where the system has the flag; otherwise a
        // fallback.
        int done = -1;
#ifdef RENAME_NOREPLACE
        done = ::renameat2(parentFd_, tempName_.c_str(), parentFd_, target_.c_str(), RENAME_NOREPLACE);
#else
        // Without the flag, EINVAL sends the code to the fallback below.
        errno = EINVAL;
#endif
        if (done != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: a folder renamed
            // over anything but an empty folder fails, and the target was
            // looked for just now.
            struct stat st {};
            // Check, then rename: a folder renamed over a file or a non-empty folder fails, and
            // those errors are handled below.
            if (::fstatat(parentFd_, target_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) Exists();
            done = ::renameat(parentFd_, tempName_.c_str(), parentFd_, target_.c_str());
        }
        if (done != 0) {
            if (errno == EEXIST || errno == ENOTEMPTY || errno == ENOTDIR) Exists();
            FailSystem("rename", target_, errno);
        }
        // Set before the steps that can still fail, so the destructor never removes what is now
        // the target.
        renamed_ = true;
        // Signal clean-up no longer covers the folder once it bears the target name.
        UnregisterFolder(slot_);
        root_ = platform::File();
        // Flushing the parent folder puts the rename itself on disk.
        if (::fsync(parentFd_) != 0) FailSystem("flush the folder of", target_, errno);
    }

    // tempName_ is empty when no temporary folder was made, and then nothing is removed; otherwise
    // the removal goes by identity, then the slot is freed.
    void Discard() noexcept {
        cached_ = platform::File();
        if (!tempName_.empty()) {
            RemoveTreeAt(parentFd_, tempName_.c_str(), device_, inode_);
            UnregisterFolder(slot_);
        }
        root_ = platform::File();
    }

    int parentFd_;
    std::string target_;
    const std::string& display_;
    const ExtractOptions& options_;
    mode_t umask_;
    struct archive* a_ = nullptr;
    SourceState* state_ = nullptr;
    platform::File root_;
    std::string tempName_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    int slot_ = -1;
    bool renamed_ = false;
    platform::File cached_;
    std::string cachedRel_;
    std::map<std::string, std::size_t> implicit_;   // folders made on the way, at their place in folders_
    std::vector<FolderTimes> folders_;
    bool topSeen_ = false;
    FolderTimes top_{};
    Progress progress_;
    Extracted result_;
};

}  // namespace

// One extraction per call; if Run throws, the destructor removes the temporary tree before the
// exception leaves.
Extracted ExtractFolderArchive(const ByteSource& source, int parentFd, const std::string& targetName,
                               const std::string& display, const ExtractOptions& options) {
    Extraction extraction(parentFd, targetName, display, options);
    extraction.Run(source);
    return extraction.Result();
}

}  // namespace cloakbox::folder
