// The per-file hide and restore steps, shared by the window and
// cloakbox-cli.
//
// Hiding never touches the user's file before its store file is complete:
// the store file is written to a temporary file in PartialFolder() (held
// under an exclusive lock, so RemoveLeftovers of another running copy
// leaves it alone), flushed and renamed into the store without replacing
// anything there, read back from the disk and checked against the crc32 of
// the plain bytes seen while writing. Only then is the name listed and the
// original wiped.
//
// Restoring writes the target through a temporary file as well; the
// restored bytes are checked against the stored crc32 before the target
// is put in place, so a wrong password (the locked format itself cannot
// tell one) leaves no target behind and keeps the store file.
#include "store/Store.hpp"

#include "platform/Attributes.hpp"
#include "platform/Files.hpp"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace cloakbox::store {

namespace {

constexpr std::size_t kReadBlock = 1 << 16;

// The running crc32 of every plain byte handed to it.
struct Checksum {
    uLong value = crc32_z(0L, Z_NULL, 0);
    void Add(const std::uint8_t* data, std::size_t n) { value = crc32_z(value, data, n); }
    std::uint32_t Get() const { return static_cast<std::uint32_t>(value); }
};

std::string ChecksumText(std::uint32_t crc) {
    char text[16];
    std::snprintf(text, sizeof text, "crc32:%08x", static_cast<unsigned>(crc));
    return text;
}

// Creates PartialFolder() (mode 0700) when it is missing; the reason when
// it cannot be used.
std::string PreparePartialFolder() {
    const std::string folder = PartialFolder();
    if (::mkdir(folder.c_str(), 0700) == 0) ::chmod(folder.c_str(), 0700);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return std::string("cannot create ") + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
    return {};
}

// The crc32 of the plain bytes of the file at `path`, read from the disk:
// the body unlocked with keyBytes when `locked` (after the nine bytes of
// the magic, which must be there), the whole file otherwise. Nothing when
// it cannot be read.
std::optional<std::uint32_t> PlainChecksumOnDisk(const std::string& path, bool locked, const std::string& keyBytes) {
    try {
        platform::File file = platform::File::OpenRead(path, platform::kRegularNoFollow);
        // What is in the page cache is what was written; read what reached the disk.
        ::posix_fadvise(file.Fd(), 0, 0, POSIX_FADV_DONTNEED);
        std::vector<std::uint8_t> buffer(kReadBlock);
        THSCrypt cipher;
        if (locked) {
            if (file.Read(buffer.data(), kMagicSize) != kMagicSize || !IsLockedMagic(buffer.data(), kMagicSize))
                return std::nullopt;
            cipher.Key = keyBytes;
            cipher.SetupKey();
        }
        Checksum crc;
        for (;;) {
            const std::size_t got = file.Read(buffer.data(), buffer.size());
            if (got == 0) break;
            if (locked) cipher.CryptBuffer(buffer.data(), got);
            crc.Add(buffer.data(), got);
            if (got < buffer.size()) break;
        }
        file.Close();
        return crc.Get();
    } catch (const platform::IoError&) {
        return std::nullopt;
    }
}

HideResult Outcome(HideOutcome outcome, std::string storePath, std::string message) {
    HideResult r;
    r.outcome = outcome;
    r.storePath = std::move(storePath);
    r.message = std::move(message);
    return r;
}

std::string AlreadyHiddenMessage(const std::string& name) {
    return name + " is already hidden: hiding it again would replace the file hidden first.";
}

}  // namespace

HideResult HideFile(const std::string& source, const HideSettings& settings, const HideHooks& hooks,
                    THSCrypt& crypt, TCopyFile& copier, Twipe& wiper) {
    const std::string name = platform::BareName(source);
    const std::string storePath = StorePath(source);
    const auto notStored = [&](const std::string& why) {
        return Outcome(HideOutcome::NotStored, storePath,
                         source + " could not be hidden: " + why + "; it was left as it is.");
    };

    if (name.empty()) return notStored("no file name");
    if (const std::string why = CheckStoreFolder(); !why.empty()) return notStored(why);
    if (IsStored(name)) return Outcome(HideOutcome::AlreadyStored, storePath, AlreadyHiddenMessage(name));

    struct stat st {};
    if (::lstat(source.c_str(), &st) != 0) return notStored(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return notStored("it is a folder, and only files can be hidden");
    if (S_ISLNK(st.st_mode)) return notStored("it is a symbolic link; hide the file it points to");
    if (!S_ISREG(st.st_mode)) return notStored("it is not a regular file");

    if (const std::string why = PreparePartialFolder(); !why.empty()) return notStored(why);

    Checksum crc;
    WriteOptions options;
    options.replace = platform::Replace::No;
    options.tempFolder = PartialFolder();
    options.onPlain = [&crc](const std::uint8_t* data, std::size_t n) { crc.Add(data, n); };
    options.beforeCommit = [&crc](platform::AtomicFile& out) {
        // A file system without user extended attributes keeps the file
        // without its checksum; restoring it then goes unchecked.
        const std::string text = ChecksumText(crc.Get());
        ::fsetxattr(out.Out().Fd(), kChecksumXattr, text.data(), text.size(), 0);
        return true;
    };

    if (settings.lock) {
        crypt.Key = settings.keyBytes;
        if (!crypt.EncryptFile(source, storePath, options)) {
            // Another copy of the program may have stored the name meanwhile.
            if (IsStored(name) && platform::FileExists(source))
                return Outcome(HideOutcome::AlreadyStored, storePath, AlreadyHiddenMessage(name));
            return notStored(crypt.LastError);
        }
    } else {
        copier.CopyFrom = source;
        copier.CopyTo = storePath;
        copier.writeOptions = options;
        copier.prompt = hooks.prompt;
        try {
            copier.Execute();
        } catch (const platform::IoError& e) {
            if (e.Code() == EEXIST)
                return Outcome(HideOutcome::AlreadyStored, storePath, AlreadyHiddenMessage(name));
            throw;
        }
        if (!copier.Finished()) return notStored(copier.LastError());
    }
    const bool locked = settings.lock;

    // Read back before the date stamp: reading would move the last-access time.
    const auto onDisk = PlainChecksumOnDisk(storePath, locked, settings.keyBytes);
    if (!onDisk || *onDisk != crc.Get()) {
        ::unlink(storePath.c_str());
        return Outcome(HideOutcome::NotVerified, storePath,
                         source + " could not be hidden: its stored copy did not read back correctly and was "
                                  "removed; the file was left as it is.");
    }

    if (settings.changeDate) {
        if (hooks.stampDate) {
            hooks.stampDate(storePath);
        } else if (StampStoreFile(storePath, settings.packedDate) != 0 && hooks.prompt) {
            hooks.prompt->Message("setfiledate " + storePath + " not = 0", "Cloakbox");
        }
        MakeHidden(storePath);
    }

    if (hooks.listed) hooks.listed(name);

    if (settings.wipe) {
        wiper.Multiplier = settings.multiplier;
        wiper.FileName = source;
        wiper.prompt = hooks.prompt;
        wiper.Execute();
        if (wiper.PassesDone() > 0) {
            if (hooks.wiped) hooks.wiped(name);
        } else {
            // Hidden all the same, but the user must not believe the
            // original is gone.
            return Outcome(HideOutcome::Hidden, storePath,
                             source + " was hidden, but it could not be overwritten: it could not be opened "
                                      "for writing, so the original is still readable.");
        }
    }

    HideResult result;
    result.outcome = HideOutcome::Hidden;
    result.storePath = storePath;
    return result;
}

RestoreResult RestoreFile(const std::string& name, const std::string& target, const RestoreSettings& settings,
                          THSCrypt& crypt, TCopyFile& copier, platform::Prompt* prompt) {
    RestoreResult result;
    const std::string storePath = StorePath(name);
    const auto failed = [&](RestoreOutcome outcome, const std::string& message) {
        result.outcome = outcome;
        result.message = message;
        return result;
    };

    struct stat st {};
    if (::lstat(storePath.c_str(), &st) != 0 && errno == ENOENT)
        return failed(RestoreOutcome::Missing, name + " could not be restored: its store file " + storePath +
                                                   " is gone (another program may have removed it).");
    if (const std::string why = CheckStoreFolder(); !why.empty())
        return failed(RestoreOutcome::Failed, name + " could not be restored: " + why);

    bool locked = false;
    try {
        locked = IsLockedFile(storePath);
    } catch (const platform::IoError& e) {
        return failed(RestoreOutcome::Failed, name + " could not be restored: " + e.what());
    }

    const auto expected = ReadChecksum(storePath);
    const bool unlocking = locked && settings.unlock;
    // The checksum is of the plain bytes: a locked file copied as it is
    // cannot be checked against it.
    const bool check = expected.has_value() && (unlocking || !locked);
    bool mismatch = false;
    Checksum crc;
    WriteOptions options;
    options.replace = platform::Replace::Yes;
    if (check) {
        options.onPlain = [&crc](const std::uint8_t* data, std::size_t n) { crc.Add(data, n); };
        options.beforeCommit = [&](platform::AtomicFile&) {
            mismatch = crc.Get() != *expected;
            return !mismatch;
        };
    }

    bool done = false;
    std::string why;
    if (unlocking) {
        crypt.Key = settings.keyBytes;
        done = crypt.DecryptFile(storePath, target, options);
        why = crypt.LastError;
    } else {
        copier.CopyFrom = storePath;
        copier.CopyTo = target;
        copier.TransferTimeDate = true;
        copier.writeOptions = options;
        copier.prompt = prompt;
        try {
            copier.Execute();
        } catch (const platform::IoError& e) {
            return failed(RestoreOutcome::Failed, name + " could not be restored: " + e.what() + "; it stays hidden.");
        }
        done = copier.Finished();
        why = copier.LastError();
    }

    if (mismatch) {
        if (unlocking)
            return failed(RestoreOutcome::WrongPassword,
                          name + ": the password does not match the one it was hidden with (or the hidden file is "
                                 "damaged); it stays hidden.");
        return failed(RestoreOutcome::WrongPassword,
                      name + ": the hidden file is damaged (its bytes do not match the checksum taken when it was "
                             "hidden); it stays hidden.");
    }
    if (!done) return failed(RestoreOutcome::Failed, name + " could not be restored: " + why + "; it stays hidden.");

    result.outcome = RestoreOutcome::Restored;
    if (!platform::DeleteFile(storePath))
        result.message = name + " was restored, but its store file " + storePath +
                         " could not be removed: " + std::strerror(errno) + ".";
    return result;
}

}  // namespace cloakbox::store
