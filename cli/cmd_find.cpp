// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli find: the file finder over one folder or a tree.
#include "cli/Commands.hpp"
#include "engine/FindFile.hpp"
#include "platform/Files.hpp"

#include <iostream>

namespace cloakbox::cli {
namespace {

int RunFind(const std::vector<std::string>& args);

const Registration kFind{Command{
    "find",
    "find DIR [--filter PATTERN] [--recurse] [--attributes LETTERS] [--unsorted] [--strict-ro]",
    "list the entries of a folder that match a pattern",
    "Lists the entries of DIR whose names match PATTERN (Windows wildcards:\n"
    "'*' and '?', case-insensitive; \"*.*\" matches every name; default \"*.*\"),\n"
    "one path a line, then a last line 'files N dirs N bytes N'.\n\n"
    "  --filter PATTERN    the wildcard pattern\n"
    "  --recurse           also search every folder below DIR\n"
    "  --attributes LETTERS\n"
    "                      the special attributes an entry may carry and still be\n"
    "                      listed: r read-only, h hidden, s system, v volume label,\n"
    "                      d directory (default \"rhs\"; \"\" for none)\n"
    "  --unsorted          keep the order in which the folder gives its entries\n"
    "  --strict-ro         leave out read-only entries unless 'r' is given\n\n"
    "Hidden: the user.DOSATTRIB extended attribute says so, or the name begins\n"
    "with \".\". Read-only: the owner has no write permission.\n",
    RunFind}};

int RunFind(const std::vector<std::string>& args) {
    const Command& self = Find("find");
    ThhFindFile finder;
    bool haveDir = false;
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsDone || a.empty() || a[0] != '-') {
            if (haveDir) return Usage(self, "one folder only");
            finder.Directory = a;
            haveDir = true;
        } else if (a == "--") {
            optionsDone = true;
        } else if (a == "--filter" || a == "--attributes") {
            if (i + 1 >= args.size()) return Usage(self, a + " needs a value");
            const std::string& value = args[++i];
            if (a == "--filter") {
                finder.Filter = value;
                continue;
            }
            TAttrOptions set;
            for (const char c : value) {
                switch (c) {
                case 'r': set.Add(ffReadOnly); break;
                case 'h': set.Add(ffHidden); break;
                case 's': set.Add(ffSysFile); break;
                case 'v': set.Add(ffVolumeID); break;
                case 'd': set.Add(ffDirectory); break;
                default: return Usage(self, std::string("unknown attribute letter '") + c + "'");
                }
            }
            finder.Attributes = set;
        } else if (a == "--recurse") {
            finder.Recurse = true;
        } else if (a == "--unsorted") {
            finder.Sorted = false;
        } else if (a == "--strict-ro") {
            finder.StrictRO = true;
        } else {
            return Usage(self, "unknown option '" + a + "'");
        }
    }
    if (!haveDir || finder.Directory.empty()) return Usage(self, "a folder is needed");
    if (!platform::DirectoryExists(finder.Directory)) {
        Error(finder.Directory + " is not a folder");
        return kFailed;
    }
    finder.Execute();
    for (const auto& path : finder.Files) std::cout << path << '\n';
    std::cout << "files " << finder.FileCount << " dirs " << finder.DirCount << " bytes " << finder.TotalSize
              << '\n';
    std::cout.flush();
    return std::cout ? kOk : kFailed;
}

}  // namespace
}  // namespace cloakbox::cli
