// The hidden store: one private folder per user ($XDG_DATA_HOME/cloakbox/cb)
// holding one store file per hidden file, named by the file's name written
// backwards. The window and cloakbox-cli share everything here.
#pragma once

#include "engine/CopyFile.hpp"
#include "engine/HSCrypt.hpp"
#include "engine/Wipe1.hpp"
#include "platform/Prompt.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace cloakbox::store {

// The per-user data folder that stands in for the Windows directory; asked
// afresh on every call.
std::string GetWindowsDir();
// GetWindowsDir() + "/cb".
std::string StoreFolder();
// Where store files are written before they are renamed into the store;
// a folder inside the store, so the hidden list never shows them.
std::string PartialFolder();

// The name with its UTF-8 characters in reverse order (a run of bytes that
// are not valid UTF-8 moves as one piece, so that they cannot join into a
// character); its own inverse for every byte string.
std::string ReverseName(const std::string& name);
// StoreFolder() + "/" + ReverseName(BareName(name)).
std::string StorePath(const std::string& name);

// Whether the store file at path begins with a locked-file magic (never
// through a link; regular files only). Raises platform::IoError when it
// cannot be read.
bool IsLockedFile(const std::string& path);

// Adds the hidden attribute; a failure is silent.
void MakeHidden(const std::string& path);
// Opens the store file (never through a link) and sets its last-access and
// last-write times to the packed local date-time: 0 or an errno value.
int StampStoreFile(const std::string& path, std::uint32_t packed);

// Creates the data folder and the store folder (mode 0700) when missing and
// gives the store folder the hidden attribute. False when the store folder
// could not be created.
bool CreateStore();
// Empty when the store folder is safe to work in; otherwise the reason:
// it is a symbolic link, belongs to another user, or is writable by group
// or others.
std::string CheckStoreFolder();
// Removes temporary files that a crashed run left in PartialFolder(), but
// never one that a running copy of the program still holds locked.
void RemoveLeftovers();
// The names of the hidden files, from the store listing (the finder's
// sorted order), reversed back.
std::vector<std::string> ListHiddenNames();
// Whether a store file (or anything else) already takes the name's store path.
bool IsStored(const std::string& name);

// Extended attribute with the checksum (zlib crc32, "crc32:" + 8 hex
// digits) of a store file's plain bytes.
inline constexpr const char* kChecksumXattr = "user.cloakbox.checksum";
std::optional<std::uint32_t> ReadChecksum(const std::string& storePath);

struct HideSettings {
    bool lock = true;                   // lock (else a plain copy)
    std::string keyBytes;               // the password's key bytes (PasswordKeyBytes)
    bool changeDate = true;             // stamp the date and add the hidden attribute
    std::uint32_t packedDate = 0;       // the stamp, packed local date-time
    bool wipe = true;
    std::int32_t multiplier = 2;        // wipe passes = 11 - multiplier
};

// What HideFile calls back for, in this order; every hook may be empty.
struct HideHooks {
    // Stamps the store file; the window shows its own message on failure.
    // Empty: StampStoreFile, with a failure reported through `prompt`.
    std::function<void(const std::string& storePath)> stampDate;
    // The store file is complete and checked: the name is hidden now.
    std::function<void(const std::string& name)> listed;
    // The original was wiped.
    std::function<void(const std::string& name)> wiped;
    // Asks the copier's folder question and shows the wiper's messages.
    platform::Prompt* prompt = nullptr;
};

enum class HideOutcome {
    Hidden,         // stored, checked, listed (and wiped when asked)
    AlreadyStored,  // refused: the name is taken in the store
    NotStored,      // the lock or the copy failed; the original is untouched
    NotVerified,    // the store file read back wrong; it was removed, the original is untouched
};

struct HideResult {
    HideOutcome outcome = HideOutcome::NotStored;
    std::string storePath;
    // For the user, naming the file; empty when Hidden, unless the wipe
    // asked for could not overwrite the original.
    std::string message;
};

// Hides one file: refuses a name already stored; locks or copies it into
// the store (never replacing a store file, checksum of the plain bytes in
// kChecksumXattr); reads it back and checks it; stamps the date and hides
// the store file when asked; calls `listed`; wipes the original when
// asked and calls `wiped`. The original is wiped only after all of that
// succeeded. Errors that the copier or the wiper raise (platform::IoError)
// pass to the caller, as they end a drop.
HideResult HideFile(const std::string& source, const HideSettings& settings, const HideHooks& hooks,
                    THSCrypt& crypt, TCopyFile& copier, Twipe& wiper);

struct RestoreSettings {
    bool unlock = true;
    std::string keyBytes;
};

enum class RestoreOutcome {
    Restored,       // target written and checked, store file deleted
    Missing,        // no store file for the name
    Failed,         // could not restore; store file kept, no target left
    WrongPassword,  // restored bytes did not match the checksum; store file kept
};

struct RestoreResult {
    RestoreOutcome outcome = RestoreOutcome::Failed;
    std::string message;    // for the user, naming the file; empty when Restored
};

// Restores the hidden file `name` to `target` (replacing a file there: the
// caller asked the user). A locked store file is unlocked when
// settings.unlock is on; a store file that is not locked is copied as it
// is; with unlock off it is copied as it is. The restored bytes are checked
// against the store file's checksum while they are written. Only a restore
// that completed deletes the store file.
RestoreResult RestoreFile(const std::string& name, const std::string& target, const RestoreSettings& settings,
                          THSCrypt& crypt, TCopyFile& copier, platform::Prompt* prompt);

}  // namespace cloakbox::store
