// SPDX-License-Identifier: GPL-3.0-or-later
// A folder's tree as one POSIX pax archive (libarchive), and the way back.
//
// The writer walks the tree with the *at calls from the folder's open
// descriptor, never following a symbolic link and never leaving the tree,
// and streams the archive to a byte sink: regular files with their bytes,
// permission bits and modification times (to the nanosecond), folders
// (empty ones too), symbolic links as links, every hard-linked file once
// (its later names as hard-link entries). Names are kept as bytes
// (hdrcharset=BINARY: no character set conversion). Devices, FIFOs and
// sockets are never taken; extended attributes and ACLs are not kept.
//
// The reader builds the tree from a byte source inside a new temporary
// folder beside the target and renames it into place, never replacing
// anything, only once the whole stream was read without a fault. It never
// writes outside that folder: absolute names, ".." and any path through a
// symbolic link are refused (every folder on the way is opened with
// O_NOFOLLOW from the temporary folder), a hard link may only name a
// regular file already extracted, devices and FIFOs are refused, and every
// file and folder gets its stored permission bits without set-user-ID,
// set-group-ID or sticky bits, limited by the umask, owned by the user
// who restores. On any fault or stop the temporary folder goes whole.
#pragma once

#include "platform/Error.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace cloakbox::folder {

// Failures are platform::Error, each with a message that names the entry:
//   Stopped      the caller's stop check said stop;
//   Unsupported  the tree holds a device, FIFO or socket and skipping them
//                was not asked;
//   Damaged      the stream is not a folder archive, is cut short, was not
//                proven by the caller, or would write outside its folder or
//                holds what is never restored (a hostile archive);
//   InUse        the tree changed under the writer in a way it cannot store;
//   Other        libarchive refused for a reason of its own; with errno
//                EEXIST (Code()) the target is there already: nothing is
//                merged into it.
// A failed system call is an Error from its errno ("<operation> <path>:
// <reason>").

// How far the work is. Totals are 0 when not known (a reader told none).
struct Progress {
    std::int64_t entriesDone = 0;   // files, folders and links
    std::int64_t entriesTotal = 0;
    std::int64_t bytesDone = 0;     // bytes of regular files
    std::int64_t bytesTotal = 0;
    std::string_view current;       // the entry under way, relative to the tree ("" for its top)
};

using ProgressHook = std::function<void(const Progress&)>;
// Asked between entries and between blocks of a file; true stops the work
// (Error of kind Stopped).
using StopCheck = std::function<bool()>;
using ByteSink = std::function<void(const std::byte*, std::size_t)>;
// Fills up to n bytes and returns how many; 0 at the end of the stream
// (and again when it is called after that).
using ByteSource = std::function<std::size_t(std::byte*, std::size_t)>;

enum class SpecialKind : std::uint8_t { CharDevice, BlockDevice, Fifo, Socket, Other };

struct SpecialFile {
    std::string name;   // relative to the tree, as bytes
    SpecialKind kind;
};

// What a tree holds, found by a first walk.
struct Survey {
    std::int64_t folders = 0;   // the top folder included
    std::int64_t files = 0;     // regular files, every name of a hard-linked one
    std::int64_t links = 0;     // symbolic links
    std::int64_t bytes = 0;     // bytes to store (a hard-linked file once)
    std::vector<SpecialFile> special;
    std::int64_t Entries() const noexcept { return folders + files + links; }
};

// Walks the tree of the folder open as folderFd (borrowed). `display`
// names that folder in messages.
Survey SurveyFolder(int folderFd, const std::string& display, const StopCheck& stop = {});

struct WriteFolderOptions {
    // Leave out devices, FIFOs and sockets; otherwise the first one met
    // fails the write (Error of kind Unsupported).
    bool skipSpecial = false;
    ProgressHook onProgress;
    StopCheck stop;
};

// A regular file as the writer read it: its identity before the read, and
// whether it changed while it was read (a later wipe overwrites only
// originals that are unchanged since).
struct StoredFile {
    std::string name;            // relative to the tree: its first name when hard-linked
    dev_t device = 0;
    ino_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;  // st_mtim, nanoseconds since the epoch
    std::int64_t changedNs = 0;   // st_ctim
    std::uint64_t linkCount = 0;  // st_nlink as read
    std::uint64_t linksInTree = 0;  // how many of those names the tree holds
    // Its size, times or bytes moved while it was read: the archive holds
    // what was read (padded with zero bytes to the size first seen, or cut
    // there), and the original must not be wiped.
    bool changed = false;
};

// Writes the tree of the folder open as folderFd (borrowed) as a pax
// archive to `sink`, in order: the top folder as ".", then every entry,
// each folder's names sorted bytewise. `survey` gives the totals for
// progress (SurveyFolder of the same folder). Returns every regular file
// stored, once per inode. What the sink throws passes through untouched;
// the sink may have had part of the archive then.
std::vector<StoredFile> WriteFolderArchive(int folderFd, const std::string& display, const Survey& survey,
                                           const ByteSink& sink, const WriteFolderOptions& options = {});

struct ExtractOptions {
    ProgressHook onProgress;
    StopCheck stop;
    // Totals for progress when the caller knows them.
    std::int64_t entriesTotal = 0;
    std::int64_t bytesTotal = 0;
    // Called with the temporary folder's name before it is made in the
    // target's folder (for a record of it that outlives a killed process).
    std::function<void(const std::string&)> beforeTemporaryFolder;
    // Called once the whole stream was read and the tree is on the disk,
    // just before it is renamed into place; false discards it all (Error
    // of kind Damaged). The caller checks its proof here.
    std::function<bool()> beforeRename;
};

struct Extracted {
    std::int64_t folders = 0;
    std::int64_t files = 0;
    std::int64_t links = 0;
    std::int64_t bytes = 0;
};

// Reads a pax archive from `source` and creates the folder `targetName`
// (one name, no "/") in the folder open as parentFd (borrowed) with its
// tree. An existing targetName is refused before anything is read, and
// again at the rename (RENAME_NOREPLACE): nothing is merged. `display`
// names the archive in messages. On any failure nothing is left: no
// target, no temporary folder.
Extracted ExtractFolderArchive(const ByteSource& source, int parentFd, const std::string& targetName,
                               const std::string& display, const ExtractOptions& options = {});

// The temporary folders that ExtractFolderArchive builds are named
// kTemporaryFolderPrefix and six letters or digits, made 0700 in the
// target's folder and held under an exclusive flock while they are built.
inline constexpr const char* kTemporaryFolderPrefix = ".cloakbox-folder-";
bool IsTemporaryFolderName(std::string_view name) noexcept;

// Removes, now, the temporary folders this process is building (with
// everything in them), from fixed slots and with nothing but system calls
// that are safe in a signal handler. The work under way then fails.
void RemoveTemporaryFolders() noexcept;
// Installs handlers for SIGINT, SIGTERM and SIGHUP that remove the
// temporary folders and the named temporary files (platform) of this
// process, then let the signal take its usual course: what
// platform::RemoveTemporaryFilesOnSignals does, with folders too.
void RemoveTemporaryFilesAndFoldersOnSignals();
// Removes the temporary folders that killed runs left in the folder open
// as parentFd: folders of the user's with a temporary folder's name that
// no running copy holds locked. `only` limits it to that one name.
// Symbolic links are never followed. Returns how many were removed.
int RemoveDeadTemporaryFolders(int parentFd, std::string_view only = {}) noexcept;

}  // namespace cloakbox::folder
