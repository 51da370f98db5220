// SPDX-License-Identifier: GPL-3.0-or-later
// The hidden store: one private folder per user ($XDG_DATA_HOME/cloakbox/cb)
// holding one store file per hidden file, named by the file's name written
// backwards. The window and cloakbox-cli each hold one store::Store.
//
// A Store holds the data folder, the store folder and the store's partial
// folder as open descriptors, checked once when it opens (a folder, not a
// symbolic link, the user's own, no access for group or others). Every
// operation works relative to those descriptors and never follows a
// symbolic link inside the store, so renaming or replacing the folders
// behind its back cannot send a write or a delete elsewhere.
#pragma once

#include "engine/Wipe1.hpp"
#include "platform/Files.hpp"
#include "platform/Secret.hpp"
#include "store/StoredForms.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace cloakbox::store {

class Meter;
struct WipeRun;

// The per-user data folder that stands in for the Windows directory; asked
// afresh on every call.
std::string GetWindowsDir();
// GetWindowsDir() + "/cb".
std::string StoreFolder();
// The store's own folder for partial files and claimed entries; inside the
// store, so the hidden list never shows it.
std::string PartialFolder();

// The name with its UTF-8 characters in reverse order (a run of bytes that
// are not valid UTF-8 moves as one piece, so that they cannot join into a
// character); its own inverse for every byte string.
std::string ReverseName(const std::string& name);
// StoreFolder() + "/" + ReverseName(BareName(name)).
std::string StorePath(const std::string& name);

// Extended attribute with the checksum (zlib crc32, "crc32:" + 8 hex
// digits) of a store file's plain bytes. Only plain copies and classic
// locked entries carry one: a strong locked entry proves itself (its key
// check and the MAC of every chunk), and nothing computed from its plain
// bytes is kept outside its ciphertext.
inline constexpr const char* kChecksumXattr = "user.cloakbox.checksum";
std::optional<std::uint32_t> ParseChecksum(const char* text, std::size_t size);

// What a store operation is doing while it reports progress.
enum class Phase {
    Storing,     // locking or copying the file into the store
    Checking,    // reading the store file back
    Wiping,      // overwriting the original
    Restoring,   // unlocking or copying the store file to its target
};

// How a front end follows a store operation and answers its questions.
// Every call comes on the thread that runs the operation.
class Observer {
public:
    virtual ~Observer() = default;
    // `done` of `total` bytes of the phase (wiping: over all its passes).
    virtual void Progress(Phase phase, std::int64_t done, std::int64_t total);
    // The store file is complete and checked: the name is hidden now.
    virtual void Listed(const std::string& name);
    // The original was overwritten, `passes` times.
    virtual void Wiped(const std::string& name, std::int64_t passes);
    // A question with Yes and No; true for Yes. Unanswered: No.
    virtual bool Ask(const std::string& question, const std::string& caption);
    // A question whose safe answer is No, which a front end offers first
    // (asked before an entry that cannot be checked is written over an
    // existing file). By default the same as Ask.
    virtual bool AskDefaultNo(const std::string& question, const std::string& caption);
    // How a file name or path appears in the messages and questions of
    // the operation: as it is by default; a terminal front end escapes
    // control characters.
    virtual std::string Shown(const std::string& name);
    // Hiding or restoring a folder: the entry under way (relative to the
    // folder, "" for the folder itself) and how many of the tree's files,
    // folders and links are done of `total` (0 when not known yet).
    virtual void Entry(const std::string& relative, std::int64_t done, std::int64_t total);
    // Asked now and then during long work; true stops it: while storing or
    // restoring nothing is kept and the original stays as it was, while
    // wiping after the pass under way.
    virtual bool Cancelled();
};

struct HideRequest {
    // Absolute path of the file to hide, or of a folder: its whole tree
    // becomes one entry.
    std::string source;
    StoredForm form = StoredForm::Locked;   // how the store keeps it
    platform::Secret password;          // as typed (UTF-8), in locked memory
    bool changeDate = true;             // stamp the date and add the hidden attribute
    std::uint32_t packedDate = 0;       // the stamp, packed local date-time
    bool wipe = true;
    std::int32_t multiplier = 2;        // wipe passes = 11 - multiplier
    // A folder whose tree holds devices, FIFOs or sockets: hide the rest
    // (they stay where they are); otherwise the folder is not hidden.
    bool skipSpecial = false;
};

enum class HideOutcome {
    Hidden,         // stored, checked, listed (and wiped when asked)
    AlreadyStored,  // refused: the name is taken in the store
    // NotStored also covers a store whose file system could not give the
    // file back (no way to name a file without replacing another): the
    // message names what is missing, and nothing was written or wiped.
    NotStored,      // could not be stored; the original is untouched
    NotVerified,    // the store file read back wrong; nothing was kept, the original is untouched
    Cancelled,      // stopped while storing; nothing was kept, the original is untouched
};

// How the wipe of a hidden file's original ended.
enum class WipeEnd {
    NotAsked,       // no wipe was asked for (or the file was not hidden)
    Done,           // every pass asked for reached the disk and the last read back
    Stopped,        // the user stopped it after `passes` passes
    Failed,         // a pass failed after `passes` passes
    NotStarted,     // not begun: the file changed, or could not be opened for writing
    Unverified,     // every pass was written, but the last did not read back
};

struct HideResult {
    HideOutcome outcome = HideOutcome::NotStored;
    std::string name;                   // the bare name hidden (or not)
    // For the user, naming the file; empty when everything asked for was
    // done. A hidden file comes with a message when its date could not be
    // stamped or its original was not (or not wholly) overwritten.
    std::string message;
    // Why it was not hidden, or why the wipe did not end as asked, in a few
    // words without the file's name (a status line's worth); empty when all
    // went as asked.
    std::string reason;
    std::int64_t passes = 0;            // wipe passes that reached the disk
    std::int64_t passesAsked = 0;       // wipe passes asked for (0: no wipe)
    WipeEnd wipe = WipeEnd::NotAsked;
    // A folder's tree was hidden (or was to be): the counts are its files,
    // and of them those whose original was overwritten as asked. The
    // others (changed while they were read, hard-linked from outside the
    // tree, or the wipe was stopped) were left as they are; `message`
    // names them.
    bool folder = false;
    std::int64_t files = 0;
    std::int64_t filesWiped = 0;
};

struct RestoreRequest {
    std::string name;                   // the hidden name, as ListHiddenNames gives it
    // Absolute path of the file to write; for a folder entry, of the
    // folder to create with the tree in it (one that exists is never
    // merged into or replaced: the restore fails).
    std::string target;
    bool unlock = true;
    platform::Secret password;          // as typed (UTF-8), in locked memory
    bool replace = true;                // a file at target may be replaced
    // A store file that cannot be checked (no checksum anywhere, and not
    // a strong lock being unlocked, which proves itself): a wrong password
    // would give scrambled bytes. Whether they may replace a file that
    // exists at target; unset: the observer is asked (AskDefaultNo).
    std::optional<bool> replaceUnchecked;
    // Whether such a store file leaves the store once restored. Unset: the
    // observer is asked.
    std::optional<bool> removeUnchecked;
};

enum class RestoreOutcome {
    // Target written. The store file was removed when the bytes matched its
    // checksum (or the user agreed to remove one that could not be
    // checked); otherwise it stays hidden too and the message says why.
    Restored,
    Missing,        // no store file for the name (or another run is restoring it)
    Failed,         // could not restore; store file kept, no target left
    WrongPassword,  // restored bytes did not match the checksum; store file kept
    Cancelled,      // stopped; store file kept, no target left
    // The store file cannot be checked and a file exists at target: the
    // request or the user said not to replace it. Nothing was written; the
    // store file and the file at target are as they were.
    NotReplaced,
};

struct RestoreResult {
    RestoreOutcome outcome = RestoreOutcome::Failed;
    std::string message;    // for the user, naming the file; empty when all went well
    // Why it was not restored, or (restored) why it stays hidden too, in a
    // few words without the file's name; empty when all went well.
    std::string reason;
    bool removed = false;   // the store file left the store
};

// What the store's file system was found to support when the store
// opened (a probe in its partial folder). Unknown: the probe could not
// tell (it failed for another reason, or the store was not to be made).
struct FileSystemSupport {
    enum class Has { Unknown, Yes, No };
    Has unnamedFiles = Has::Unknown;      // O_TMPFILE; else named temporary files in the partial folder
    Has noReplaceRename = Has::Unknown;   // renameat2(RENAME_NOREPLACE); else a hard link and an unlink
    Has hardLinks = Has::Unknown;         // linkat
    Has userAttributes = Has::Unknown;    // user.* extended attributes; else checksum records alone
    Has chmod = Has::Unknown;             // permission bits; else files keep what the file system shows
};

class Store {
public:
    enum class OpenError {
        None,
        CannotCreate,   // a folder could not be created
        Missing,        // no store yet (and none was to be created)
        Unsafe,         // a link, another user's, not a folder, or unreadable
    };
    struct Opened {
        std::unique_ptr<Store> store;
        OpenError error = OpenError::None;
        std::string message;    // why it could not open, for the user
        // Set when a folder had access for group or others and was made
        // private, or when checksums of strong locked entries (written by
        // earlier versions) were removed: tell the user once.
        std::string notice;
    };
    // Opens the store of the user, creating the data folder and the store
    // folder (mode 0700) when `create` is set and they are missing, and
    // removes what crashed runs left in the partial folder. A store that
    // an earlier version made is tidied once, the first time it opens:
    // the plain checksum (attribute and record) of every strong locked
    // entry goes and every record gets the times of its store file; a
    // mark in the store says it is done, so no later open looks at its
    // entries. With `create` it also finds out what the store's file
    // system supports.
    static Opened Open(bool create = true);

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::string& Folder() const noexcept { return folder_; }
    const FileSystemSupport& Support() const noexcept { return support_; }
    platform::FileId FolderId() const noexcept { return folderId_; }

    // The names of the hidden files: the regular files of the store folder,
    // names reversed back, in the hidden list's order (case-insensitive in
    // the user's locale, names that differ only in case by their bytes).
    std::vector<std::string> ListHiddenNames() const;
    // The same names in the order the folder gives them, for a caller that
    // puts them in an order of its own.
    std::vector<std::string> ListHiddenNamesUnordered() const;
    // Whether anything takes the name's store name in the store.
    bool IsStored(const std::string& name) const;
    // The hidden names that are folders' trees, in no order.
    std::vector<std::string> ListFolderEntries() const;
    // Whether the hidden name is a folder's tree.
    bool IsFolderEntry(const std::string& name) const;
    // The devices, FIFOs and sockets in the tree of the folder at `path`
    // (relative to it), which a hide takes only with skipSpecial; throws
    // platform::Error when the tree cannot be read.
    std::vector<std::string> SpecialFilesIn(const std::string& path) const;
    // How the name's store file was made; nothing when it is not there (or
    // not a regular file, or cannot be read).
    std::optional<StoredForm> FormOf(const std::string& name) const;
    // Whether `path` is the store folder, lies inside it (by device and
    // inode of its folders, whatever links lead there), or is a file
    // hard-linked to a store file.
    bool Contains(const std::string& path) const;

    // Hides one file: refuses a name already stored, sources that are not
    // regular files or lie in the store, and any hide into a store whose
    // file system could not give the file back; reads the source through
    // one descriptor, locks or copies it into an unnamed store file, reads
    // that back and checks it against the crc32 of the plain bytes (kept
    // in memory only), gives it the checksum (not a strong locked one),
    // the date stamp and the hidden attribute, then names it (never
    // replacing a store file); the checksum record gets the store file's
    // times; calls Listed; then, when asked, overwrites that same source
    // file, but only if its name still leads to it and it has not changed
    // since it was read, and stops when someone else writes to it.
    HideResult Hide(const HideRequest& request, Observer& observer);
    // Hides the files (or folders) at `sources`, absolute paths, with the
    // options of `options` (its source is not used), each checked, proven
    // and wiped as Hide would, but committed in groups of kGroupFiles
    // files or kGroupBytes bytes (ended early by a folder, the last file
    // or a stop): the group's store files are written, their bytes flushed
    // to the device at once, each read back past the page cache and
    // proven, then named with its record; one more flush puts the names
    // and records on the device, and only then is each name listed and,
    // when asked, each original wiped. A failed flush leaves every
    // original of its group as it is. A folder is hidden on its own, as
    // Hide does it, once the group before it is committed. The results
    // come in the order of `sources`, one for each file begun: when the
    // observer cancels, the file under way and the files of its group not
    // yet named end Cancelled (nothing kept, originals untouched), those
    // already named stay hidden, flushed like any group, without their
    // wipe (WipeEnd::Stopped, no pass), and no later file is touched.
    std::vector<HideResult> HideAll(const HideRequest& options, const std::vector<std::string>& sources,
                                    Observer& observer);
    // A group is committed once it holds this many files, or files of
    // this many bytes: a long run never leaves more originals than that
    // waiting for their wipe, nor loses more work to a crash.
    static constexpr std::size_t kGroupFiles = 64;
    static constexpr std::int64_t kGroupBytes = 32 << 20;
    // Restores one hidden file: claims its store file first (moving it out
    // of the store under the store's own lock, so no second restore and no
    // new file of the same name can be touched), unlocks or copies it to
    // the target, checks the bytes against the checksum before the target
    // gets its name, and only then removes the claimed file. A store file
    // leaves the store only when the restored bytes are proven equal to the
    // file that was hidden: a locked file restored as it is (unlock off)
    // stays; one without any checksum stays unless the request or the user
    // says otherwise, and it is never written over an existing file unless
    // the request or the user (AskDefaultNo) allows it. A restore that
    // fails, is cancelled or killed gives the store file back. A restored
    // file is never more open than a new file of the user's: a new file
    // gets 0666 & ~umask; one that replaces the user's own file keeps that
    // file's permission bits and access ACL; one that replaces another
    // user's file (or a symbolic link) gets the new-file mode and no ACL of
    // its own. Set-user-ID, set-group-ID and sticky bits are never given.
    RestoreResult Restore(const RestoreRequest& request, Observer& observer);

    // Removes temporary files that crashed runs left in the partial folder
    // (never one that a running copy still holds) and gives claimed store
    // files whose restore died back to the store. Open() runs it.
    void RemoveLeftovers();

private:
    Store() = default;

    // What StoreStream writes into the store: `source`, read to its end.
    struct StreamJob {
        const HideRequest& request;
        const std::string& storeName;
        const std::string& shownSource;
        const std::string& shownName;
        // How a message ends that says nothing was hidden.
        const char* leftAsItIs;
        platform::File& source;
        // The plain bytes expected (for progress, and whether the store
        // file is read back while it is written).
        std::int64_t size;
        // Whether the entry is a folder's tree.
        bool folder = false;
        // Whether the store file and its record are left for FlushGroup
        // (the store file's bytes are flushed all the same, to be read
        // back from the device).
        bool grouped = false;
        // Sees the count of every block of plain bytes read.
        std::function<void(std::size_t)> onPlain = nullptr;
        // Runs when the form has read `source` to its end; throws what went
        // wrong on the side that fed it.
        std::function<void()> afterWrite = nullptr;
    };
    // Writes the job's bytes in the request's form into a new store file,
    // reads it back from the disk and proves it, gives it its checksum,
    // date stamp and hidden attribute, its kind (file or folder), then its
    // name and record. False (with `result` saying why) when nothing was
    // kept.
    bool StoreStream(const StreamJob& job, Observer& observer, HideResult& result);
    // StoreStream in two steps, for files hidden as a group: WriteStream
    // writes the store file (unflushed), ProveAndName flushes it (unless
    // `onDevice`: a flush of its whole file system has put it there),
    // reads it back and proves it, and names it. Each false (with
    // `result` saying why) when nothing was kept.
    struct Written;
    bool WriteStream(const StreamJob& job, Observer& observer, HideResult& result, Written& written);
    bool ProveAndName(const StreamJob& job, Observer& observer, HideResult& result, Written& written, bool onDevice);
    // Says in `result` what a failure at the written file's stage means.
    static bool Failed(const StreamJob& job, const Written& written, const platform::Error& e, HideResult& result);

    // A file taken by StoreFile: what its proof and its wipe need. The job
    // refers to the names here: it stays where it was made.
    struct Kept {
        Kept();
        ~Kept();
        Kept(const Kept&) = delete;
        Kept& operator=(const Kept&) = delete;
        std::string source;             // its path, as asked
        std::string storeName, shownSource, shownName;
        platform::File file;            // the descriptor it is read (and wiped) through
        struct stat seen {};            // as it was when it was read
        bool folder = false;            // not taken: a folder, which HideAll leaves to Hide
        std::optional<StreamJob> job;
        std::unique_ptr<Written> written;   // grouped: written, waiting for its proof
    };
    // Takes the file at `source` with the options of `options`: true when
    // it is stored and named (and `kept` holds what its wipe needs), or,
    // `grouped`, written and waiting for ProveAndName; else `result` says
    // why not. `grouped`: the data, the names and the records are flushed
    // by the caller (FlushGroup), and a folder is left alone
    // (kept.folder); otherwise everything is flushed as it is written and
    // a folder is hidden whole, wiped as asked.
    bool StoreFile(const HideRequest& options, const std::string& source, Observer& observer, HideResult& result,
                   Kept& kept, bool grouped);
    // Wipes a stored file's original when `options` asks for it: only that
    // same file, still under its name and unchanged since it was read.
    void WipeOriginal(const HideRequest& options, Observer& observer, Kept& kept, HideResult& result);
    // Puts everything written to the store's file system on the device
    // with syncfs, where that can be relied on (`usable`; else it does
    // nothing). Empty, or why it failed.
    std::string FlushData(bool& usable);
    // Puts on the device the names, attributes and records of a group's
    // store files (and their bytes): FlushData, else an fsync of each
    // store file and record and of their folders. Empty, or why not.
    std::string FlushGroup(const std::vector<std::string>& storeNames);
    // Overwrites the file open as `writable` as the wiper does, its
    // progress through `meter`.
    WipeRun WipeOpen(platform::File& writable, std::int32_t multiplier, Meter& meter);
    static HideResult& NotStored(HideResult& result, const std::string& shownSource, const std::string& why);
    static HideResult& NotHiddenAlready(HideResult& result, const std::string& shownName);
    // Hides the tree of the folder open as `folder` (request.source).
    HideResult HideFolder(const HideRequest& request, Observer& observer, platform::File& folder, HideResult& result);
    // Says whether the store file being written (to be named storeName)
    // is a folder's tree (a record of its identity in the store's folder
    // of kinds) or a file's (no record, whatever an earlier file of its
    // inode left).
    void MarkKind(platform::File& written, const std::string& storeName, bool folder);
    // Whether the store file open as storedFd, named storeName, carries a
    // folder's tree; nothing (errno set) when that cannot be told.
    std::optional<bool> IsFolderFile(int storedFd, const std::string& storeName) const;
    // Removes the record that calls the file with this identity a folder.
    void ForgetKind(const struct stat& storeFile);
    bool OpenKinds(bool create) const;
    // What RestoreTree builds: the tree in the store file `stored` (in
    // `form`), as the folder targetName in the folder open as parentFd.
    struct TreeJob {
        platform::File& stored;
        StoredForm form;
        bool unlocking;
        const platform::Secret& password;
        std::optional<std::uint32_t> expected;   // the crc32 of the plain stream
        std::int64_t size;                       // for progress
        int parentFd;
        const std::string& targetName;
        const std::string& display;
        std::function<void(const std::string&)> beforeTemporaryFolder;
    };
    struct TreeRestore {
        std::exception_ptr failure;       // the tree's, when it is not in place
        std::exception_ptr readFailure;   // the store file reader's, when it failed of itself
        bool proven = false;              // the tree is in place and its bytes proven
        bool mismatch = false;            // read whole, but its checksum does not match
    };
    TreeRestore RestoreTree(const TreeJob& job, Observer& observer);
    // Opens the partial folder (with `create`, makes it first); empty when
    // it is open, else why not; `missing` when it does not exist.
    std::string OpenPartial(bool create, bool& missing);
    bool FolderInside(int folderFd) const;
    bool FolderInside(const std::string& folder) const { return platform::FolderWithin(folder, folderId_); }
    bool LinkedToStoreFile(const struct stat& st) const;
    // Moves every store file in the claim folder open as claimFd back into
    // the store (and its checksum record beside the others), never over a
    // file there; false when one had to stay.
    bool GiveBackAll(int claimFd);
    // Opens the folder of checksum records (with `create`, makes it first).
    bool OpenSums(bool create);
    // Writes (or replaces) the checksum record of a store file, with the
    // store file's times.
    // With `flush` off it is left for FlushGroup.
    bool WriteRecord(const std::string& storeName, const std::string& text, const struct stat& storeFile,
                     bool flush = true);
    // Finds out what the file system of the store supports (support_).
    void Probe();
    // Tidies a store that lacks the layout mark, then writes the mark
    // (at once for a store made by this open); what the user should hear,
    // or empty.
    std::string UpgradeOnce(bool madeNow);
    // Removes the checksums of strong locked entries and gives every
    // record its store file's times; what the user should hear, or empty.
    // `complete` is set false when an entry could not be looked at or
    // changed.
    std::string TidyChecksums(bool& complete);
    // Why a hide must be refused on this store's file system; empty when not.
    std::string WhyTheWayBackWouldFail() const;

    std::string dataFolder_, folder_, partial_, sums_, kinds_;
    platform::File dataFd_, storeFd_, partialFd_, sumsFd_;
    mutable platform::File kindsFd_;
    platform::FileId folderId_;
    bool listedInodes_ = false;   // listings of the store folder give true inode numbers
    FileSystemSupport support_;
    Twipe wiper_;
};

}  // namespace cloakbox::store
