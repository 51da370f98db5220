// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli list, hide and unhide: the hidden store from the command line.
#include "cli/Commands.hpp"
#include "cli/Terminal.hpp"
#include "platform/DosTime.hpp"
#include "platform/Files.hpp"
#include "store/Store.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <cstdio>
#include <memory>
#include <unordered_set>
#include <unistd.h>

namespace cloakbox::cli {
namespace {

// Declared ahead so that the registrations below can name them.
int RunList(const Arguments& args);
int RunHide(const Arguments& args);
int RunUnhide(const Arguments& args);

// --null and --long each also answer to a one-letter short name.
const Registration kList{Command{
    .name = "list",
    .synopsis = "list [-0 | --null] [-l | --long]",
    .summary = "list the names of the hidden files and folders",
    .about = "Lists the names of the files in the hidden store, one a line, in the order\n"
             "of the window's hidden list; a hidden folder's name ends in \"/\". Temporary\n"
             "files that a crashed run left in the store are removed first (never one that\n"
             "a running copy is still writing).\n\n"
             "On a terminal, control characters in a name are shown escaped, as ls shows\n"
             "them (\\e, \\n, \\t, \\ooo for other bytes, \\\\ for a backslash); written to\n"
             "a pipe or a file, names are written as they are.\n",
    .options =
        {
            {.name = "--null",
             .shortName = '0',
             .help = "end every name with a NUL byte instead of a line break, as they are (no \"/\" "
                     "after a folder's), for scripts (xargs -0)"},
            {.name = "--long",
             .shortName = 'l',
             .help = "before each name, whether it is a file or a folder, how it is kept (plain, "
                     "locked, strong) and the size of its store file in bytes"},
        },
    .run = RunList}};

// --date, --multiplier and --attributes-like values are held to their ranges by the registered
// Range.
const Registration kHide{Command{
    .name = "hide",
    .synopsis = "hide FILE... [--strong | --no-lock] [--no-date] [--date YYYY-MM-DD] [--no-wipe] [--multiplier N] "
                "[--skip-special]",
    .summary = "put files and folders into the hidden store",
    .about = "Puts each FILE (or folder: its whole tree as one entry) into the hidden store\n"
             "under its name written backwards: locked\n"
             "under the password (asked twice on a terminal, else the first line of\n"
             "standard input), or as a plain copy. The store file gets the date 18 October\n"
             "2002 20:26:36 and the hidden attribute, and the original is then overwritten\n"
             "with random data (11 - N passes). The original is overwritten only after its\n"
             "store file was written, flushed and read back correctly; a name that is\n"
             "already hidden is refused.\n\n"
             "A folder keeps its subfolders (empty ones too), files with their bytes,\n"
             "permission bits and modification times, symbolic links as links and hard\n"
             "links once; not owners, extended attributes or ACLs. Its files are\n"
             "overwritten one by one, each only when it is unchanged since it was read and\n"
             "has no name outside the folder; the folders themselves stay.\n",
    .options =
        {
            {.name = "--strong",
             .help = "lock with the strong lock: the whole password counts (Argon2id, "
                     "XChaCha20-Poly1305); a wrong password is told apart from a damaged file"},
            {.name = "--no-lock", .help = "store a plain copy (no password)"},
            {.name = "--no-date", .help = "keep the store file's own date, no hidden attribute"},
            {.name = "--date",
             .value = "YYYY-MM-DD",
             .range = Range::Day(),
             .help = "stamp this day (1980 to 2099) instead, at 20:26:36"},
            {.name = "--no-wipe", .help = "leave the original as it is"},
            {.name = "--skip-special",
             .help = "hide a folder that holds devices, FIFOs or sockets without them (they stay "
                     "where they are); without it such a folder is not hidden"},
            {.name = "--multiplier",
             .value = "N",
             .range = Range::Number(1, 10),
             .help = "1 to 10, default 2: the original is overwritten 11 - N times"},
        },
    .notes = "Overwriting cannot reach copies that a copy-on-write file system (btrfs,\n"
             "ZFS), a journal, snapshots, backups or an SSD keep elsewhere.\n"
             "The classic lock (the default) keeps files from casual eyes only: only the\n"
             "first four bytes of the password count, and it is no protection against\n"
             "someone who wants them.\n\n"
             "A strong locked file keeps nothing computed from its bytes outside its\n"
             "ciphertext; a plain copy or a classic locked file keeps a crc32 checksum of\n"
             "its bytes, which checks the restore.\n\n"
             "SIGINT, SIGTERM or SIGHUP stops the hide: a file being stored is not kept\n"
             "and its original is left as it is; a wipe under way stops after its pass;\n"
             "the files after it are not hidden (exit status 130, 143 or 129). A second\n"
             "one ends the program at once.\n\n"
             "Exit status 1 when any file was not hidden (a line on standard error each).\n",
    .run = RunHide}};

// Describes unhide for help and usage; RunUnhide does the work.
const Registration kUnhide{Command{
    .name = "unhide",
    .synopsis = "unhide NAME TARGET [--no-unlock] [--unchecked]",
    .summary = "restore a hidden file or folder and remove it from the store",
    .about = "Restores the hidden file NAME to TARGET (a file, replaced when it exists, or a\n"
             "folder to restore into) and removes it from the store. A hidden folder is\n"
             "created as TARGET (in TARGET when that is a folder), never merged into an\n"
             "existing one; its tree is built beside it and put in place only once every\n"
             "byte is proven. A locked store file\n"
             "(classic or strong: its first bytes tell) is unlocked with the password\n"
             "(asked on a terminal, else the first line of standard input); with\n"
             "--no-unlock, or when the store file is not locked, it is copied as it is.\n\n"
             "The store file leaves the store only when the restored bytes match the\n"
             "checksum taken when the file was hidden. A wrong password (or a damaged store\n"
             "file) is reported, nothing is left at TARGET and the file stays hidden. With\n"
             "--no-unlock a locked file is restored in its locked form and stays hidden as\n"
             "well, since only its unlocked bytes can be checked.\n",
    .options =
        {
            {.name = "--no-unlock", .help = "restore the store file as it is"},
            {.name = "--unchecked",
             .help = "a store file that cannot be checked (no checksum kept for it, and not a "
                     "strong lock, which proves itself) may replace an existing TARGET, and is "
                     "removed from the store once restored; without this option it is written "
                     "only to a TARGET that does not exist (a wrong password would give scrambled "
                     "bytes) and stays hidden as well"},
        },
    .notes = "A restored file is never more open than a new file of yours: a new file gets\n"
             "the mode your umask gives; one that replaces a file of your own keeps that\n"
             "file's permission bits and access ACL; one that replaces another user's file\n"
             "gets the new-file mode. Set-user-ID, set-group-ID and sticky bits are never\n"
             "given. Its dates are those of the store file.\n\n"
             "SIGINT, SIGTERM or SIGHUP stops the restore: nothing is left at TARGET and\n"
             "the file stays hidden (exit status 130, 143 or 129); a second one ends the\n"
             "program at once.\n\n"
             "Exit status 0 when TARGET was written (a line on standard error when the file\n"
             "stays hidden as well), 1 when it was not.\n",
    .run = RunUnhide}};

// Follows a store operation on the terminal: questions asked there (No
// without a terminal, and No by default), names escaped when standard
// error is a terminal, and the first stop signal as Cancel.
class TerminalObserver : public store::Observer {
public:
    // Both questions go to Confirm, whose default is already No, so the two behave alike here.
    bool Ask(const std::string& question, const std::string& caption) override {
        return prompt_.Confirm(question, caption);
    }
    bool AskDefaultNo(const std::string& question, const std::string& caption) override {
        return prompt_.Confirm(question, caption);
    }
    // Names in the store's messages are escaped only when standard error is a terminal.
    std::string Shown(const std::string& name) override { return ShownOnStderr(name); }
    // True from the first stop signal on; a second one never reaches here, as it ends the tool.
    bool Cancelled() override { return StopSignal() != 0; }

private:
    // Held by value, so each observer has its own prompt.
    TerminalPrompt prompt_;
};

// The store, opened (and with `create` made); nothing, with a message,
// when it cannot be used.
// A store that does not exist yet is no error when it was not to be made.
std::unique_ptr<store::Store> OpenStore(bool create, bool& failed) {
    // The result carries the store, a notice, an error kind and a message.
    auto opened = store::Store::Open(create);
    // A notice is written even when the store opened; its trailing line breaks are cut off first.
    if (!opened.notice.empty()) {
        std::string notice = opened.notice;
        while (!notice.empty() && notice.back() == '\n') notice.pop_back();
        Error(notice);
    }
    // A store that is Missing is no failure: list on a machine without a store prints nothing and
    // exits 0. Any other failure sets failed and prints the message.
    failed = !opened.store && opened.error != store::Store::OpenError::Missing;
    if (failed) Error(opened.message);
    // Empty when the store could not be opened.
    return std::move(opened.store);
}

// An absolute path for a request: relative paths are taken from the
// working folder, nothing else is changed (a link stays a link).
std::string Absolute(const std::string& path) {
    // An absolute path is returned unchanged: no normalising and no resolving of links.
    if (!path.empty() && path[0] == '/') return path;
    // Starts at 4096 bytes and doubles on each ERANGE: 4096, 8192, 16384 and so on.
    std::string here(4096, '\0');
    while (::getcwd(here.data(), here.size()) == nullptr) {
        // Any other getcwd failure gives the path back as it came, still relative.
        if (errno != ERANGE) return path;
        here.resize(here.size() * 2);
    }
    // Cut at the C string's end, dropping the zero fill after the folder's path.
    here.resize(std::strlen(here.c_str()));
    return platform::JoinPath(here, path);
}

// Opens the store without creating it, then writes one line or NUL-ended record for each hidden
// name.
int RunList(const Arguments& args) {
    if (!args.operands.empty()) return Usage(Find("list"), "list takes no arguments");
    const bool null = args.Has("--null");
    bool failed = false;
    const auto store = OpenStore(false, failed);
    // Without a store: 1 when opening failed, 0 when there is simply none yet.
    if (!store) return failed ? kFailed : kOk;
    // Asked once, not for every name.
    const bool escaped = !null && StdoutIsTerminal();
    // --long puts a column head before each name.
    const bool wide = args.Has("--long");
    // Folder names go into a hash set, so each hidden name is looked up in constant time.
    const auto folderNames = store->ListFolderEntries();
    const std::unordered_set<std::string> folders(folderNames.begin(), folderNames.end());
    // Names come in ListHiddenNames' order.
    for (const auto& name : store->ListHiddenNames()) {
        const bool folder = folders.contains(name);
        if (wide) {
            // A name without a known form shows "?".
            const auto form = store->FormOf(name);
            // The store file's size; an unknown size shows 0.
            const auto size = platform::FileSize(store::StorePath(name));
            char head[64];
            // Fixed columns: kind and form left-aligned in six, size right-aligned in twelve.
            // Example: a 1234-byte classic locked file gives "file    locked          1234  "
            // before its name.
            std::snprintf(head, sizeof head, "%-6s  %-6s  %12lld  ", folder ? "folder" : "file",
                          !form                                         ? "?"
                          : *form == store::StoredForm::Plain           ? "plain"
                          : *form == store::StoredForm::Locked          ? "locked"
                                                                        : "strong",
                          static_cast<long long>(size.value_or(0)));
            std::cout << head;
        }
        // With -0 the name is written raw and NUL-ended, without "/" and without escaping;
        // --long's head still comes first.
        if (null) std::cout << name << '\0';
        else std::cout << (escaped ? EscapedName(name) : name) << (folder ? "/" : "") << '\n';
    }
    std::cout.flush();
    // A failed write to standard output gives kFailed.
    return std::cout ? kOk : kFailed;
}

// Builds one HideRequest from the options, reads the password if the form locks, opens or creates
// the store, hides every path in one call, then reports each failure and any stop.
int RunHide(const Arguments& args) {
    const Command& self = Find("hide");
    store::HideRequest settings;
    // The default stamp is 18 October 2002 20:26:36 in DOS date and time form; --date puts its own
    // day in its place.
    settings.packedDate = platform::PackDosDateTime(2002, 10, 18, 20, 26, 36);
    if (args.Has("--date")) settings.packedDate = PackedDay(args.Value("--date"));

    settings.changeDate = !args.Has("--no-date");
    settings.wipe = !args.Has("--no-wipe");
    // Without --multiplier the request's own default stays.
    settings.multiplier = args.Number("--multiplier", settings.multiplier);
    settings.skipSpecial = args.Has("--skip-special");
    const auto& files = args.operands;
    if (files.empty()) return Usage(self, "no file to hide");
    // Refused before any password is asked.
    if (args.Has("--strong") && args.Has("--no-lock"))
        return Usage(self, "--strong locks; it cannot go with --no-lock");
    // --no-lock gives a plain copy, --strong the strong lock, and neither the classic lock.
    settings.form = args.Has("--no-lock") ? store::StoredForm::Plain
                    : args.Has("--strong") ? store::StoredForm::StrongLocked
                                           : store::StoredForm::Locked;

    // The password is asked only for a form that locks, and before the store is opened.
    if (store::RowOf(settings.form).locks) {
        auto password = ReadPassword(true);
        if (!password) return kFailed;   // the reason is on standard error
        settings.password = std::move(*password);
    }
    bool failed = false;
    // Created if needed; any failure here, Missing included, gives 1.
    auto store = OpenStore(true, failed);
    if (!store) return kFailed;

    // Hidden in groups: each group's store files, names and records reach
    // the disk in one flush before any of its originals is overwritten.
    std::vector<std::string> sources;
    sources.reserve(files.size());
    // Relative paths are made absolute now, against the working folder of this run.
    for (const auto& file : files) sources.push_back(Absolute(file));
    TerminalObserver observer;
    // One result per file handled from the start; after a stop the files not reached may have
    // none, so results can be shorter than files.
    const auto results = store->HideAll(settings, sources, observer);
    int status = kOk;
    // The files a stop left unhidden, told in one line: the first and how
    // many more.
    std::size_t firstStopped = files.size();
    // Starts at the number of files without a result. Example: 5 files, 3 results, the third
    // Cancelled: stopped is 2 + 1 = 3 and firstStopped is 2.
    std::size_t stopped = files.size() - results.size();
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& result = results[i];
        if (result.outcome == store::HideOutcome::Cancelled) {
            // Keeps the lowest index of a cancelled file.
            if (firstStopped > i) firstStopped = i;
            ++stopped;
            continue;
        }
        // A message also comes with a file that was hidden but whose
        // original could not be overwritten.
        if (!result.message.empty()) {
            Error(result.message);
            status = kFailed;
        }
        // A folder refused for a special file gets a hint, found by the text of its reason.
        if (result.folder && result.outcome == store::HideOutcome::NotStored &&
            result.reason.find("special file") != std::string::npos)
            Error("give --skip-special to hide the rest of " + ShownOnStderr(files[i]));
    }
    // A stop leaves the files after the one under way untouched.
    if (stopped > 0) {
        // With no cancelled result, firstStopped is still files.size(); it drops to
        // results.size(), the first file without a result. Example: 4 files, 2 results: files[2]
        // "and 1 more".
        if (firstStopped > results.size()) firstStopped = results.size();
        Error("stopped; not hidden: " + ShownOnStderr(files[firstStopped]) +
              (stopped > 1 ? " and " + std::to_string(stopped - 1) + " more" : ""));
        status = kFailed;
    }
    // The password is burned once every result is reported.
    platform::Burn(settings.password);
    return status;
}

// Reads NAME and TARGET, opens the store, asks for a password only for a locked store file that is
// to be unlocked, restores, and gives 0 only when TARGET was written.
int RunUnhide(const Arguments& args) {
    const Command& self = Find("unhide");
    store::RestoreRequest request;
    request.unlock = !args.Has("--no-unlock");
    // The one flag allows both replacing an existing TARGET and removing an unchecked file from
    // the store.
    request.removeUnchecked = request.replaceUnchecked = args.Has("--unchecked");
    const auto& operands = args.operands;
    if (operands.size() != 2) return Usage(self, "a name and a target are needed");
    // A folder's name as list shows it, with its "/", is the name too.
    std::string name = operands[0];
    // "docs/", as list shows a folder, becomes "docs"; a lone "/" is kept and refused below.
    if (name.size() > 1 && name.back() == '/') name.pop_back();
    // Any other slash makes NAME a path, which is refused.
    if (name.find('/') != std::string::npos) return Usage(self, "NAME is a bare file name, as 'list -0' gives it");
    std::string target = Absolute(operands[1]);
    // When TARGET is an existing folder the entry is restored inside it under its hidden name:
    // unhide docs /tmp writes /tmp/docs.
    if (platform::DirectoryExists(target)) target = platform::JoinPath(target, name);

    bool failed = false;
    // Opened with create set, so a Missing store is made rather than reported.
    auto store = OpenStore(true, failed);
    if (!store) return kFailed;
    // An unknown name has no form, so no password is asked for it.
    const auto form = store->FormOf(name);
    // No password with --no-unlock or for a plain store file.
    if (request.unlock && form && store::RowOf(*form).locks) {
        auto password = ReadPassword(false);
        if (!password) return kFailed;   // the reason is on standard error
        request.password = std::move(*password);
    }

    request.name = name;
    request.target = target;
    TerminalObserver observer;
    const auto result = store->Restore(request, observer);
    // The password is burned as soon as Restore returns, before any message.
    platform::Burn(request.password);
    if (!result.message.empty()) Error(result.message);
    // Only NotReplaced gets the hint about --unchecked.
    if (result.outcome == store::RestoreOutcome::NotReplaced)
        Error("give --unchecked to replace " + ShownOnStderr(target) + " all the same");
    // Any outcome but Restored gives 1.
    return result.outcome == store::RestoreOutcome::Restored ? kOk : kFailed;
}

}  // namespace
}  // namespace cloakbox::cli
