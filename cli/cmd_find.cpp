// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli find: the file finder over one folder or a tree.
#include "cli/Commands.hpp"
#include "cli/Terminal.hpp"
#include "engine/FindFile.hpp"
#include "platform/Files.hpp"

#include <iostream>

namespace cloakbox::cli {
namespace {

// Declared ahead so that the registration below can name it.
int RunFind(const Arguments& args);

const Registration kFind{Command{
    .name = "find",
    .synopsis = "find DIR [--filter PATTERN] [--recurse] [--attributes LETTERS] [--unsorted] [--strict-ro]",
    .summary = "list the entries of a folder that match a pattern",
    .about = "Lists the entries of DIR whose names match PATTERN (Windows wildcards:\n"
             "'*' and '?', case-insensitive; \"*.*\" matches every name; default \"*.*\"),\n"
             "one path a line, then a last line 'files N dirs N bytes N'.\n",
    .options =
        {
            {.name = "--filter", .value = "PATTERN", .help = "the wildcard pattern"},
            {.name = "--recurse", .help = "also search every folder below DIR"},
            {.name = "--attributes",
             .value = "LETTERS",
             .range = Range::Letters("rhsvd"),
             .help = "the special attributes an entry may carry and still be listed: r read-only, h "
                     "hidden, s system, v volume label, d directory (default \"rhs\"; \"\" for none)"},
            {.name = "--unsorted", .help = "keep the order in which the folder gives its entries"},
            {.name = "--strict-ro", .help = "leave out read-only entries unless 'r' is given"},
        },
    .notes = "Hidden: the user.DOSATTRIB extended attribute says so, or the name begins\n"
             "with \".\". Read-only: the owner has no write permission.\n",
    .run = RunFind}};

int RunFind(const Arguments& args) {
    const Command& self = Find("find");
    // No operand is allowed here; the empty-folder check after the options turns it into a usage
    // error.
    if (args.operands.size() > 1) return Usage(self, "one folder only");
    ThhFindFile finder;
    // With no operand Directory keeps the finder's default.
    if (!args.operands.empty()) finder.Directory = args.operands[0];
    // The finder's own filter is passed as the fallback, so it stays when --filter is not given.
    finder.Filter = args.Value("--filter", finder.Filter);
    // Only when given: an empty LETTERS gives an empty set, so no special attribute is allowed,
    // while without the option the finder's default set stays.
    if (args.Has("--attributes")) {
        TAttrOptions set;
        for (const char c : args.Value("--attributes")) {
            switch (c) {
            case 'r': set.Add(ffReadOnly); break;
            case 'h': set.Add(ffHidden); break;
            case 's': set.Add(ffSysFile); break;
            case 'v': set.Add(ffVolumeID); break;
            case 'd': set.Add(ffDirectory); break;
            default: break;  // the parser lets no other letter through
            }
        }
        finder.Attributes = set;
    }
    // Recursion, sorting and strict read-only checks each come from a flag; sorting is on unless
    // --unsorted.
    finder.Recurse = args.Has("--recurse");
    finder.Sorted = !args.Has("--unsorted");
    finder.StrictRO = args.Has("--strict-ro");
    if (finder.Directory.empty()) return Usage(self, "a folder is needed");
    // Checked before Execute, so a missing folder gives a message and kFailed rather than an empty
    // listing.
    if (!platform::DirectoryExists(finder.Directory)) {
        Error(finder.Directory + " is not a folder");
        return kFailed;
    }
    finder.Execute();
    // Decided once for the whole listing.
    const bool escaped = StdoutIsTerminal();
    // One path a line, escaped only when standard output is a terminal.
    for (const auto& path : finder.Files) std::cout << (escaped ? EscapedName(path) : path) << '\n';
    // The totals line is written even when nothing matched: "files 0 dirs 0 bytes 0".
    std::cout << "files " << finder.FileCount << " dirs " << finder.DirCount << " bytes " << finder.TotalSize
              << '\n';
    std::cout.flush();
    // Checking the stream after the flush turns a failed write to standard output into kFailed.
    return std::cout ? kOk : kFailed;
}

}  // namespace
}  // namespace cloakbox::cli
