// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli lock / unlock: one file into a locked file and back.
#include "cli/Commands.hpp"
#include "cli/Terminal.hpp"
#include "engine/HSCrypt.hpp"
#include "engine/Password.hpp"
#include "engine/StrongLock.hpp"
#include "platform/Files.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace cloakbox::cli {
namespace {

// Declared ahead so that the registrations below can name them.
int RunLock(const Arguments& args);
int RunUnlock(const Arguments& args);

// Shared by both commands' help; its single "%s" is filled by PasswordHelp.
const char* const kPasswordHelp =
    "The password is never an argument. On a terminal it is asked for without\n"
    "echo%s; otherwise it is the first line of standard input, without its\n"
    "line ending.\n\n"
    "Classic lock (the default): the lock is a 32-bit register loaded from the\n"
    "first four key bytes of the password, and nothing after them counts. A\n"
    "password whose characters all exist in Windows-1252 gives one byte per\n"
    "character (its first four characters count); any other gives its UTF-8\n"
    "bytes (its first four bytes count, which may be less than two\n"
    "characters). It keeps a file from casual eyes; it is no protection\n"
    "against someone who wants the file.\n\n"
    "Strong lock: every character of the password counts, taken as UTF-8 in\n"
    "Unicode NFC (an accented letter typed as one character or as a letter and\n"
    "an accent is the same password); an empty password is refused.\n";

// Replaces the one "%s" with " (twice)" for lock, which asks for the password twice, or with
// nothing for unlock.
std::string PasswordHelp(bool twice) {
    std::string text = kPasswordHelp;
    text.replace(text.find("%s"), 2, twice ? " (twice)" : "");
    return text;
}

// The notes are built from PasswordHelp(true) when this object is made.
const Registration kLock{Command{
    .name = "lock",
    .synopsis = "lock [--strong] SRC DST",
    .summary = "write a locked copy of a file",
    .about = "Writes DST as a locked copy of SRC: the nine bytes \"HSCRYPT32\", then the\n"
             "bytes of SRC enciphered under the password. DST is replaced only once\n"
             "every byte is written; SRC is left as it is.\n",
    .options =
        {
            {.name = "--strong",
             .help = "use the strong lock instead: Argon2id makes the key from the whole password (about "
                     "half a second), XChaCha20-Poly1305 enciphers and authenticates the bytes in chunks, "
                     "and unlock tells a wrong password from a damaged file. Files locked so cannot be read "
                     "by versions of Cloakbox without the strong lock."},
        },
    .notes = PasswordHelp(true) + "\nExit status: 0 done, 1 the file could not be locked, 2 usage error.\n",
    .run = RunLock}};

// Here the password text goes into about, between the description and the exit statuses.
const Registration kUnlock{Command{
    .name = "unlock",
    .synopsis = "unlock SRC DST",
    .summary = "restore a locked file",
    .about = "Writes DST with the restored bytes of the locked file SRC. Its first bytes\n"
             "tell which lock it has: the strong lock, or the classic one (\"HSCRYPT32\" or\n"
             "\"ARCRYPT30\"). A classic locked file records nothing about its password: a\n"
             "wrong password restores garbage and is not reported. A strong locked file\n"
             "is refused, and nothing written, when the password is wrong, the file is\n"
             "damaged or cut short, or it asks for more than this version allows. DST is\n"
             "replaced only once every byte is written.\n\n" +
             PasswordHelp(false) +
             "\nExit status: 0 done, 1 the file could not be unlocked (a wrong password\n"
             "for a strong locked file among them), 2 usage error.\n",
    .run = RunUnlock}};

// Whether the file begins like a strong locked file. One that cannot be
// read goes the classic way, which says why.
bool StartsStrong(const std::string& path) {
    // The file is opened only to read its first kStrongMagicSize bytes.
    try {
        platform::File file = platform::File::OpenRead(path);
        char head[kStrongMagicSize];
        // A file shorter than the magic reads short and counts as classic.
        return file.Read(head, sizeof head) == sizeof head && TStrongLock::IsStrongMagic(head, sizeof head);
    } catch (const platform::Error&) {
        // A file that cannot be opened or read counts as classic; the classic path then fails on
        // it with its own error.
        return false;
    }
}

// Runs both commands in one order: operands, a check on SRC, the password, the choice of lock, the
// work, then burning the password or key. --strong counts only when locking; unlocking decides
// from SRC's first bytes.
int LockOrUnlock(const std::string& name, const Arguments& args, bool locking) {
    const Command& self = Find(name);
    const auto& paths = args.operands;
    bool strong = locking && args.Has("--strong");
    if (paths.size() != 2) return Usage(self, "SRC and DST are needed");
    const std::string& src = paths[0];
    const std::string& dst = paths[1];
    // An empty operand is refused with the same message as a wrong count.
    if (src.empty() || dst.empty()) return Usage(self, "SRC and DST are needed");

    // Said before the password is asked for nothing.
    if (!platform::FileExists(src)) {
        // The reason comes from errno codes: EISDIR when SRC is a folder, ENOENT for anything else
        // that is no file.
        Error("cannot open " + src + ": " +
              platform::ErrnoText(platform::DirectoryExists(src) ? EISDIR : ENOENT));
        return kFailed;
    }

    // The password is confirmed only when locking.
    auto typed = ReadPassword(/*confirm=*/locking);
    if (!typed) return kFailed;   // the reason is on standard error
    // The first stop signal ends the work at the next block; the file
    // being written goes.
    WriteOptions options;
    // The bytes are ignored; a pending stop is thrown as a Stopped error, which ends the work at
    // that block.
    options.onPlain = [](const std::uint8_t*, std::size_t) {
        if (StopSignal() != 0) throw platform::Error(platform::ErrorKind::Stopped, "stopped");
    };
    // Read after the password, so the head is read only once a password was given.
    if (!locking) strong = StartsStrong(src);
    if (strong) {
        TStrongLock lock;
        // The whole typed text goes to the strong lock.
        lock.Password = std::move(*typed);  // UTF-8 as typed; the engine normalises it
        if (!(locking ? lock.EncryptFile(src, dst, options) : lock.DecryptFile(src, dst, options))) {
            Error(lock.LastError);
            return kFailed;
        }
        return kOk;
    }
    THSCrypt cipher;
    // The classic lock takes only key bytes made from the password; the typed text is burned at
    // once, before any file work.
    cipher.Key = PasswordKeyBytes(typed->View());
    platform::Burn(*typed);
    const bool ok = locking ? cipher.EncryptFile(src, dst, options) : cipher.DecryptFile(src, dst, options);
    // The key is burned on success and failure alike, before the result is looked at.
    platform::Burn(cipher.Key);
    if (!ok) {
        Error(cipher.LastError);
        return kFailed;
    }
    return kOk;
}

// Both commands share LockOrUnlock; the name picks the usage text and the flag the direction.
int RunLock(const Arguments& args) { return LockOrUnlock("lock", args, true); }
int RunUnlock(const Arguments& args) { return LockOrUnlock("unlock", args, false); }

}  // namespace
}  // namespace cloakbox::cli
