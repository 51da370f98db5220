// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli copy SRC DST [--move] [--no-time]
#include "cli/Commands.hpp"
#include "cli/Terminal.hpp"
#include "engine/CopyFile.hpp"

namespace cloakbox::cli {
namespace {

int RunCopy(const std::vector<std::string>& args) {
    const Command& self = Find("copy");
    std::vector<std::string> paths;
    bool move = false;
    bool time = true;
    bool optionsDone = false;
    for (const auto& a : args) {
        if (!optionsDone && a == "--") optionsDone = true;
        else if (!optionsDone && a == "--move") move = true;
        else if (!optionsDone && a == "--no-time") time = false;
        else if (!optionsDone && a.size() > 1 && a[0] == '-') return Usage(self, "unknown option '" + a + "'");
        else paths.push_back(a);
    }
    if (paths.size() != 2) return Usage(self, "a source and a destination file, please");

    TerminalPrompt prompt;
    TCopyFile copier;
    copier.CopyFrom = paths[0];
    copier.CopyTo = paths[1];
    copier.Movefile = move;
    copier.TransferTimeDate = time;
    copier.prompt = &prompt;
    copier.Execute();
    if (!copier.Finished()) {
        Error("not copied: " + copier.LastError());
        return kFailed;
    }
    return kOk;
}

const Registration registration{Command{
    "copy",
    "copy SRC DST [--move] [--no-time]",
    "copy (or move) a file, never leaving a partial copy",
    "Copies the file SRC to the file path DST, replacing a file there. The copy\n"
    "goes to a temporary file in DST's folder and is renamed into place only\n"
    "when every byte is in, so a failed copy leaves nothing behind and a file\n"
    "that stood at DST unharmed.\n"
    "\n"
    "When DST's folder does not exist, you are asked whether to create it; when\n"
    "standard input is not a terminal the answer is no and nothing is copied.\n"
    "\n"
    "  --move      delete SRC after a finished copy (never after a failed one)\n"
    "  --no-time   leave the copy's own time; by default it gets SRC's\n"
    "              last-modified time, rounded down to an even second\n"
    "\n"
    "Only regular files are copied: a folder, a FIFO or a device is refused.\n"
    "\n"
    "Exit status 1 when the copy did not finish.\n",
    RunCopy}};

}  // namespace
}  // namespace cloakbox::cli
