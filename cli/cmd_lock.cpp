// cloakbox-cli lock / unlock: one file into a locked file and back.
#include "cli/Commands.hpp"
#include "cli/Terminal.hpp"
#include "engine/HSCrypt.hpp"
#include "engine/Password.hpp"
#include "platform/Files.hpp"

#include <cerrno>
#include <cstring>

namespace cloakbox::cli {
namespace {

int RunLock(const std::vector<std::string>& args);
int RunUnlock(const std::vector<std::string>& args);

const char* const kPasswordHelp =
    "The password is never an argument. On a terminal it is asked for without\n"
    "echo%s; otherwise it is the first line of standard input, without its\n"
    "line ending. Passwords whose characters all exist in Windows-1252 are\n"
    "taken as those bytes, others as their UTF-8 bytes.\n\n"
    "Only the first four characters of the password count: the lock is a 32-bit\n"
    "register loaded from them. It keeps a file from casual eyes; it is no\n"
    "protection against someone who wants the file.\n";

std::string PasswordHelp(bool twice) {
    std::string text = kPasswordHelp;
    text.replace(text.find("%s"), 2, twice ? " (twice)" : "");
    return text;
}

const Registration kLock{Command{
    "lock",
    "lock SRC DST",
    "write a locked copy of a file",
    "Writes DST as a locked copy of SRC: the nine bytes \"HSCRYPT32\", then the\n"
    "bytes of SRC enciphered under the password. DST is replaced only once\n"
    "every byte is written; SRC is left as it is.\n\n" +
        PasswordHelp(true) +
        "\nExit status: 0 done, 1 the file could not be locked, 2 usage error.\n",
    RunLock}};

const Registration kUnlock{Command{
    "unlock",
    "unlock SRC DST",
    "restore a locked file",
    "Writes DST with the restored bytes of the locked file SRC (one that begins\n"
    "with \"HSCRYPT32\" or \"ARCRYPT30\"). A locked file records nothing about its\n"
    "password: a wrong password restores garbage and is not reported. DST is\n"
    "replaced only once every byte is written.\n\n" +
        PasswordHelp(false) +
        "\nExit status: 0 done, 1 the file could not be unlocked, 2 usage error.\n",
    RunUnlock}};


int Run(const std::string& name, const std::vector<std::string>& args, bool locking) {
    const Command& self = Find(name);
    std::vector<std::string> paths;
    bool optionsDone = false;
    for (const auto& a : args) {
        if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
            return Usage(self, "unknown option '" + a + "'");
        } else {
            paths.push_back(a);
        }
    }
    if (paths.size() != 2) return Usage(self, "SRC and DST are needed");
    const std::string& src = paths[0];
    const std::string& dst = paths[1];
    if (src.empty() || dst.empty()) return Usage(self, "SRC and DST are needed");

    // Said before the password is asked for nothing.
    if (!platform::FileExists(src)) {
        Error("cannot open " + src + ": " +
              std::strerror(platform::DirectoryExists(src) ? EISDIR : ENOENT));
        return kFailed;
    }

    auto typed = ReadPassword(/*confirm=*/locking);
    if (!typed) {
        // On a terminal, a mismatch has been reported already.
        if (!StdinIsTerminal()) Error("no password given: the first line of standard input is the password");
        return kFailed;
    }
    THSCrypt cipher;
    cipher.Key = PasswordKeyBytes(*typed);
    platform::Burn(*typed);
    const bool ok = locking ? cipher.EncryptFile(src, dst) : cipher.DecryptFile(src, dst);
    if (!ok) {
        Error(cipher.LastError);
        return kFailed;
    }
    return kOk;
}

int RunLock(const std::vector<std::string>& args) { return Run("lock", args, true); }
int RunUnlock(const std::vector<std::string>& args) { return Run("unlock", args, false); }

}  // namespace
}  // namespace cloakbox::cli
