// SPDX-License-Identifier: GPL-3.0-or-later
// The file copier.
//
// The destination is written through platform::AtomicFile: a temporary file
// in the destination's folder, flushed and renamed into place only when
// every byte is in. A copy that fails therefore never leaves a partial
// destination and never harms a file that stood there, and a move deletes
// its source only after a finished copy.
//
// How Execute ends:
// - finished (Finished() true): the source was opened and read to its end,
//   every byte reached the destination and the destination was committed;
// - nothing to do, no error raised, LastError() says why: CopyTo empty, no
//   source file, a source that is not a regular file, the user declined to
//   create the destination folder ("Process Aborted"), source and
//   destination are the same file, or writeOptions.beforeCommit refused
//   the copy;
// - an I/O failure raises platform::Error (LastError() holds its
//   message): the size probe, opening the source, creating the destination
//   (also when its folder could not be created), a read or write error, the
//   time transfer, the flush and rename. Raising, rather than returning
//   quietly, keeps a caller that goes on to wipe or delete the original
//   from doing so after a copy that did not happen. Deleting the source of
//   a finished move raises too, but the copy then stays finished (and
//   LastError() empty).
//
// The source is held under a shared advisory lock while it is copied, so a
// cooperating writer (which takes an exclusive lock) cannot change it
// meanwhile; a source that such a writer holds cannot be opened.
#include "engine/CopyFile.hpp"

#include "engine/Pump.hpp"

#include "platform/DosTime.hpp"
#include "platform/Files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace cloakbox {

namespace {

constexpr std::size_t kChunkSize = 8192;

// count * 100 / size, rounded to the nearest integer with halves going to
// the even neighbour, in 64 bits; at most 100.
std::int32_t Percentage(std::int64_t count, std::int64_t size) {
    if (size <= 0 || count >= size) return 100;
    const std::int64_t scaled = count * 100;
    std::int64_t q = scaled / size;
    const std::int64_t r = scaled % size;
    const std::int64_t rest = size - r;   // r > size/2 exactly when r > rest
    if (r > rest || (r == rest && (q & 1) != 0)) ++q;
    return static_cast<std::int32_t>(q);
}

// The folder part of a destination path: everything up to and including its
// last "/" (empty for a bare name).
std::string FolderPart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

void TCopyFile::Execute() {
    finished_ = false;
    lastError_.clear();
    try {
        Copy();
    } catch (const platform::Error& e) {
        lastError_ = e.what();
        // A refusal (no errno behind it) ends the copy quietly; an I/O
        // failure and a stop go on to the caller.
        if (e.Code() != 0 || e.Kind() == platform::ErrorKind::Stopped) throw;
        return;
    }
    // The copy is in place; a source that cannot be deleted is reported,
    // the copy still counts as finished.
    if (Movefile && !platform::DeleteFile(CopyFrom)) throw platform::Error("delete", CopyFrom, errno);
}

void TCopyFile::Copy() {
    using platform::Error;
    using platform::ErrorKind;
    // A source that is not there, or no destination, makes the copy do nothing.
    if (CopyTo.empty()) throw Error(ErrorKind::Other, "no destination given");
    if (!platform::FileExists(CopyFrom)) throw Error(ErrorKind::NotFound, "cannot find " + CopyFrom);
    // A FIFO would never end and a device like /dev/zero would fill the disk.
    struct stat from {};
    if (::stat(CopyFrom.c_str(), &from) == 0 && !S_ISREG(from.st_mode))
        throw Error(ErrorKind::Other, CopyFrom + " is not a regular file");

    // The destination's folder must exist; the user may have it created.
    // An empty folder part is the current folder, which exists.
    const std::string folder = FolderPart(CopyTo);
    if (!folder.empty() && !platform::DirectoryExists(folder)) {
        const std::string question = "Destination Directory " + folder + " doesn't exists..." + "\r\r" +
                                     "Do you want to create the directory ?";
        if (!prompt || !prompt->Confirm(question, "Confirm")) {
            if (prompt) prompt->Warning("Process Aborted", "Warning");
            throw Error(ErrorKind::Other, "Process Aborted");
        }
        // A failed creation shows when the destination cannot be created.
        platform::CreateFolders(folder);
    }

    // Copying a file onto itself would only destroy it.
    if (platform::SameFile(CopyFrom, CopyTo))
        throw Error(ErrorKind::Other, CopyFrom + " and " + CopyTo + " are the same file");

    // Size probe.
    std::int64_t size = 0;
    {
        platform::File probe = platform::File::OpenRead(CopyFrom, {.regularOnly = true});
        size = probe.Size();
        probe.Close();
    }

    platform::OpenOptions sourceOptions;
    sourceOptions.lock = platform::Lock::Shared;
    sourceOptions.regularOnly = true;
    platform::File source = platform::File::OpenRead(CopyFrom, sourceOptions);
    platform::AtomicFile destination(CopyTo, writeOptions.replace, writeOptions.tempFolder);
    CopyOpen(source, destination, size);
    source.Close();

    // The hook sees the file with every byte flushed.
    if (writeOptions.beforeCommit) destination.Out().DataSync();
    if (writeOptions.beforeCommit && !writeOptions.beforeCommit(destination)) {
        destination.Abandon();
        throw Error(ErrorKind::Other, "the copy of " + CopyFrom + " was refused before it was put in place");
    }
    destination.Commit();
    finished_ = true;
}

void TCopyFile::CopyOpen(platform::File& source, platform::AtomicFile& destination, std::int64_t size) {
    std::int64_t count = 0;
    pump::Ends ends;
    ends.read = [&source](std::uint8_t* data, std::size_t n) { return source.Read(data, n); };
    ends.write = [&](const std::uint8_t* data, std::size_t n) {
        destination.Write(data, n);
        count += static_cast<std::int64_t>(n);
        processed_ = Percentage(count, size);
        if (writeOptions.onPlain) writeOptions.onPlain(data, n);
    };
    pump::Run(source, {.blockSize = kChunkSize}, ends);

    if (TransferTimeDate) {
        // The source's time, taken while it is still held. Through the
        // packed date-time, as the store's dates go: the copy's time is the
        // source's, rounded down to an even second.
        struct stat st {};
        if (::fstat(source.Fd(), &st) != 0) throw platform::Error("stat", source.Path(), errno);
        const std::uint32_t packed = platform::TimeToDosDateTime(st.st_mtim.tv_sec);
        // A time the packed form cannot hold (before 1980, after 2099)
        // leaves the copy's own time.
        if (packed != 0) {
            const int rc = platform::StampFileTimes(destination.Out().Fd(), packed);
            if (rc != 0) throw platform::Error("set the time of", destination.Target(), rc);
        }
    }
}

}  // namespace cloakbox
