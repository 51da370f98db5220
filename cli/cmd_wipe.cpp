// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli wipe FILE [--multiplier N]
#include "cli/Commands.hpp"
#include "cli/Terminal.hpp"
#include "engine/Wipe1.hpp"

#include <charconv>
#include <iostream>

namespace cloakbox::cli {
namespace {

// Passes the messages on to the terminal and notes that one was shown: the
// only one the wiper shows is "Cannot access".
class NotingPrompt : public TerminalPrompt {
public:
    bool shown = false;
    void Message(const std::string& text, const std::string& caption) override {
        shown = true;
        TerminalPrompt::Message(text, caption);
    }
};

int RunWipe(const std::vector<std::string>& args) {
    const Command& self = Find("wipe");
    std::string file;
    std::int32_t multiplier = 2;
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && a == "--multiplier") {
            if (i + 1 == args.size()) return Usage(self, "--multiplier needs a value");
            const std::string& v = args[++i];
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), multiplier);
            if (ec != std::errc() || end != v.data() + v.size() || multiplier < 0 || multiplier > 11)
                return Usage(self, "--multiplier takes a whole number from 0 to 11, not '" + v + "'");
        } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
            return Usage(self, "unknown option '" + a + "'");
        } else if (file.empty()) {
            file = a;
        } else {
            return Usage(self, "one file at a time");
        }
    }
    if (file.empty()) return Usage(self, "which file?");

    NotingPrompt prompt;
    Twipe wipe;
    wipe.FileName = file;
    wipe.Multiplier = multiplier;
    wipe.ShowBusy = true;
    wipe.prompt = &prompt;
    wipe.Execute();
    if (prompt.shown) return kFailed;
    const std::int64_t passes = multiplier <= 10 ? 11 - multiplier : 0;
    if (wipe.PassesDone() < passes) {
        Error(file + " was overwritten only " + std::to_string(wipe.PassesDone()) + " of " + std::to_string(passes) +
              " times: a pass could not open it for writing.");
        return kFailed;
    }
    if (wipe.PassesDone() > 0 && !wipe.LastPassVerified()) {
        Error(file + " was overwritten " + std::to_string(wipe.PassesDone()) +
              " times, but the last pass did not read back as it was written: do not count on it being overwritten.");
        return kFailed;
    }
    return kOk;
}

const Registration registration{Command{
    "wipe",
    "wipe FILE [--multiplier N]",
    "overwrite a file in place with random data",
    "Overwrites FILE in place with pseudo-random bytes (1 to 240), in whole\n"
    "blocks of 32768 bytes, and flushes every pass to the disk. The last pass is\n"
    "read back (from the disk where the kernel allows) and compared with what was\n"
    "written. The file keeps its name and is not deleted; it grows to a whole\n"
    "number of blocks.\n"
    "\n"
    "  --multiplier N   the pass setting, 0 to 11 (default 2): 11 - N passes,\n"
    "                   so 10 is one pass, 2 is nine, 11 writes nothing\n"
    "\n"
    "Only regular files are wiped; a symbolic link is never followed. A file\n"
    "that cannot be opened for writing is reported as \"Cannot access FILE\"\n"
    "and the exit status is 1, as when the last pass does not read back.\n"
    "\n"
    "What no overwrite can promise: on a copy-on-write file system (btrfs, ZFS)\n"
    "new data goes to new blocks and the old contents stay on the disk, also in\n"
    "any snapshot; a journal may hold copies of the data; on an SSD or a flash\n"
    "card, wear levelling and remapped blocks keep old blocks where no write\n"
    "from here can reach them; backups and other copies are not touched at all.\n"
    "There, only encrypting the whole disk from the start protects deleted data.\n",
    RunWipe}};

}  // namespace
}  // namespace cloakbox::cli
