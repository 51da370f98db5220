// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/Pump.hpp"

#include "engine/BlockWorker.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>  // posix_fadvise
#include <memory>
#include <string.h>  // explicit_bzero

namespace cloakbox::pump {

using platform::Error;

namespace {

// Up to this many blocks are in flight when the worker has a thread.
constexpr std::size_t kBlocksInFlight = 4;

// The blocks a stream goes through, each slot with what was read and what
// it became (the same bytes when transformed in place), wiped up to the
// most each held.
class Blocks {
public:
    // Each of the `count` slots gets inRoom input bytes and, when outRoom is not 0, outRoom output
    // bytes. With count 2 and inRoom 16, in_ holds 32 bytes and slot 1 starts at byte 16. The
    // bytes start uninitialised, so the destructor wipes only what SetIn and SetOut recorded.
    Blocks(std::size_t count, std::size_t inRoom, std::size_t outRoom)
        : inRoom_(inRoom),
          outRoom_(outRoom),
          in_(std::make_unique_for_overwrite<std::uint8_t[]>(count * inRoom)),
          out_(outRoom ? std::make_unique_for_overwrite<std::uint8_t[]>(count * outRoom) : nullptr),
          count_(count) {}
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    // Each slot is wiped up to the largest size it ever held, not its latest one. A short last
    // block in a slot that earlier held a full block still has its older, longer contents wiped.
    ~Blocks() {
        for (std::size_t i = 0; i < count_; ++i) {
            Wipe(in_.get() + i * inRoom_, slots_[i].inUsed);
            if (out_) Wipe(out_.get() + i * outRoom_, slots_[i].outUsed);
        }
    }

    std::size_t Count() const noexcept { return count_; }
    // Block number `seq` of the stream (the slots take turns).
    std::uint8_t* In(std::uint64_t seq) noexcept { return in_.get() + Slot(seq) * inRoom_; }
    // Without output room, Out is the input slot itself, so a transform works in place and the
    // writer takes the same bytes.
    std::uint8_t* Out(std::uint64_t seq) noexcept { return out_ ? out_.get() + Slot(seq) * outRoom_ : In(seq); }
    std::size_t InSize(std::uint64_t seq) const noexcept { return slots_[Slot(seq)].in; }
    std::size_t OutSize(std::uint64_t seq) const noexcept { return slots_[Slot(seq)].out; }
    bool Last(std::uint64_t seq) const noexcept { return slots_[Slot(seq)].last; }
    // A slot reused for a later block number must not keep the earlier block's last mark. submit
    // sets the mark again once it is known.
    void SetIn(std::uint64_t seq, std::size_t n) noexcept {
        auto& s = slots_[Slot(seq)];
        s.in = n;
        s.inUsed = std::max(s.inUsed, n);
        s.last = false;
    }
    void SetOut(std::uint64_t seq, std::size_t n) noexcept {
        auto& s = slots_[Slot(seq)];
        s.out = n;
        s.outUsed = std::max(s.outUsed, n);
    }
    void SetLast(std::uint64_t seq, bool last) noexcept { slots_[Slot(seq)].last = last; }

private:
    static void Wipe(void* p, std::size_t n) noexcept {
        if (n != 0) explicit_bzero(p, n);
    }
    // With count 4, block 5 uses slot 1. Run keeps at most Count blocks between `written` and
    // `read`, so a slot is reused only after its block was written.
    std::size_t Slot(std::uint64_t seq) const noexcept { return static_cast<std::size_t>(seq % count_); }

    struct SlotState {
        std::size_t in = 0, out = 0, inUsed = 0, outUsed = 0;
        bool last = false;
    };
    std::size_t inRoom_, outRoom_;
    std::unique_ptr<std::uint8_t[]> in_;
    std::unique_ptr<std::uint8_t[]> out_;
    std::size_t count_;
    // Sized for the largest count Run asks for (4, 2 or 1).
    SlotState slots_[kBlocksInFlight] = {};
};

// Whether the source is large enough for the worker's thread (a stream,
// whose length nobody knows before its end, is taken to be); tells the
// kernel a file is read in order when it is.
bool Threaded(platform::File& source, const Transform& transform) {
    // With no transform the bytes only pass through, so there is no worker thread.
    if (!transform.block) return false;
    struct stat st {};
    // The size only picks the way through; the pump reads to the real end.
    if (::fstat(source.Fd(), &st) != 0) return false;
    // A pipe or other non-regular source has no size known in advance, so it is taken to be large.
    if (!S_ISREG(st.st_mode)) return true;
    // The default threadFrom is the largest int64, so a regular file is threaded only when the
    // transform lowers it.
    if (st.st_size < transform.threadFrom) return false;
    ::posix_fadvise(source.Fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

}  // namespace

void Run(platform::File& source, const Transform& transform, const Ends& ends) {
    const bool threaded = Threaded(source, transform);
    const std::size_t size = transform.blockSize;
    // Declared before the worker, so that the worker has stopped before the
    // blocks are wiped and freed.
    Blocks blocks(threaded ? kBlocksInFlight : (transform.marksLast ? 2 : 1), size, transform.outputRoom);
    BlockWorker worker(
        [&](std::uint64_t seq) {
            // The worker's job for block seq: transform it, then record the output size that Out
            // and OutSize report to the writer.
            blocks.SetOut(seq, transform.block(blocks.In(seq), blocks.InSize(seq), blocks.Last(seq), blocks.Out(seq)));
        },
        threaded);
    // The counters always keep written <= submitted <= read.
    std::uint64_t read = 0, submitted = 0, written = 0;  // blocks
    bool end = false;
    // Hands the blocks read on to the transform; with marksLast a block
    // waits until the next one is read (or the end is reached).
    const auto submit = [&] {
        // With marksLast and the end not reached, a block is submitted only once a later block has
        // been read. For example, with read 3, blocks 0 and 1 go and block 2 waits.
        for (; submitted < read && (end || !transform.marksLast || submitted + 1 < read); ++submitted) {
            blocks.SetLast(submitted, end && submitted + 1 == read);
            if (transform.block)
                worker.Submit(submitted);
            else
                blocks.SetOut(submitted, blocks.InSize(submitted));
        }
    };
    for (;;) {
        // Reading stops once Count blocks are unwritten, so a slot is not overwritten before its
        // output has left.
        while (!end && read - written < blocks.Count()) {
            std::uint8_t* data = blocks.In(read);
            const std::size_t m = ends.read(data, size);
            end = m < size;
            // A zero-byte read is not a block, except as the first read under marksLast. An empty
            // source then yields one empty block marked last, from which the transform can still
            // make its output.
            if (m == 0 && (read != 0 || !transform.marksLast)) break;
            blocks.SetIn(read, m);
            if (ends.onRead && m != 0) ends.onRead(data, m);
            ++read;
            submit();
        }
        // This catches the block held back when the end shows up as a zero read. For example, a
        // source that is an exact number of blocks ends with a zero read and a break, and only
        // this call marks the previous block as last.
        submit();
        if (written == read) break;
        // Block `written` must be transformed before its output is looked at or written, so this
        // waits on the worker for it.
        if (transform.block) worker.Await(written);
        const std::uint8_t* data = blocks.Out(written);
        const std::size_t m = blocks.OutSize(written);
        if (ends.onWritten && m != 0) ends.onWritten(data, m);
        // Unlike onWritten, write also gets empty blocks (m 0).
        if (ends.write) ends.write(data, m);
        ++written;
    }
    // Reached only when the loop ends normally; a throw from a read or a look leaves before this.
    worker.Finish();
}

void Fail(const char* verb, const std::string& file, int code) {
    // Example: Fail("read", "a.txt", EIO) throws "cannot read a.txt: " plus the reason for EIO,
    // with the kind derived from the code.
    throw Error(Error::KindOf(code), std::string("cannot ") + verb + " " + file + ": " + Error::Reason(code), code);
}

platform::File OpenSource(const std::string& src) {
    // The folder and existence checks come before the open so those cases get their own errno
    // wording.
    if (platform::DirectoryExists(src)) Fail("open", src, EISDIR);
    if (!platform::FileExists(src)) Fail("open", src, ENOENT);
    try {
        platform::OpenOptions options;
        options.lock = platform::Lock::Exclusive;
        options.regularOnly = true;
        return platform::File::OpenRead(src, options);
    } catch (const Error& e) {
        // An EINVAL from the open is reworded as "not a regular file"; any other code is reworded
        // as "cannot open".
        if (e.Code() == EINVAL) throw Error(platform::ErrorKind::Other, "cannot open " + src + ": not a regular file", EINVAL);
        Fail("open", src, e.Code());
    }
}

void CheckDestination(const platform::File& source, const std::string& src, const std::string& dst) {
    if (platform::DirectoryExists(dst)) Fail("write", dst, EISDIR);
    // Files are compared by identity, so another path or a hard link to the source is refused as
    // well. A dst that does not exist has no id and passes.
    const auto dstId = platform::IdOf(dst);
    platform::FileId srcId;
    try {
        srcId = source.Id();
    } catch (const Error& e) {
        Fail("read", src, e.Code());
    }
    if (dstId && *dstId == srcId) throw Error(platform::ErrorKind::Other, "cannot write " + dst + ": it is the same file as " + src);
}

platform::AtomicFile& MakeOutput(std::optional<platform::AtomicFile>& out, const std::string& dst,
                                 const WriteOptions& options) {
    try {
        // The AtomicFile is built in the caller's optional so it lives in the caller's scope until
        // Commit.
        return out.emplace(dst, options.replace, options.tempFolder);
    } catch (const Error& e) {
        Fail("write", dst, e.Code());
    }
}

std::size_t ReadSome(platform::File& file, void* buffer, std::size_t n, const std::string& name) {
    try {
        return file.Read(buffer, n);
    } catch (const Error& e) {
        Fail("read", name, e.Code());
    }
}

void Write(platform::AtomicFile& out, const void* data, std::size_t n, const std::string& dst) {
    try {
        out.Write(data, n);
    } catch (const Error& e) {
        Fail("write", dst, e.Code());
    }
}

void Commit(platform::AtomicFile& out, const std::string& dst, const WriteOptions& options) {
    // When the hook says no, the temporary file is abandoned, so dst stays as it was.
    if (options.beforeCommit && !options.beforeCommit(out)) {
        out.Abandon();
        throw Error(platform::ErrorKind::Other, "cannot write " + dst + ": the write was called off");
    }
    try {
        out.Commit();
    } catch (const Error& e) {
        Fail("write", dst, e.Code());
    }
}

Ends FileEnds(platform::File& source, const std::string& src, platform::AtomicFile* out, const std::string& dst,
              Bytes onRead, Bytes onWritten) {
    Ends ends;
    // Captures source by reference, and src and dst by value; the returned Ends must not outlive
    // source or *out.
    ends.read = [&source, src](std::uint8_t* data, std::size_t n) { return ReadSome(source, data, n, src); };
    // Without out there is no write, so Run only lets the looks see the bytes.
    if (out) ends.write = [out, dst](const std::uint8_t* data, std::size_t n) { Write(*out, data, n, dst); };
    ends.onRead = std::move(onRead);
    ends.onWritten = std::move(onWritten);
    return ends;
}

void FileToFile(const std::string& src, const std::string& dst, const WriteOptions& options, const FileSteps& steps) {
    // The head is read before the destination is checked, so a source without the expected head
    // fails before dst is looked at. prepare (such as key derivation) runs before the temporary
    // file exists, and a throw at any step skips Commit.
    platform::File source = OpenSource(src);
    if (steps.readHead) steps.readHead(source);
    CheckDestination(source, src, dst);
    if (steps.prepare) steps.prepare();
    std::optional<platform::AtomicFile> out;
    steps.body(source, MakeOutput(out, dst, options));
    Commit(*out, dst, options);
}

std::optional<platform::Error> Attempt(const std::function<void()>& body) {
    try {
        body();
        return std::nullopt;
    } catch (...) {
        // catch (...) takes any exception, not only Error, and Error::Current turns it into one.
        return Error::Current();
    }
}

}  // namespace cloakbox::pump
