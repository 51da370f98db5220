// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli wipe FILE [--multiplier N]
#include "cli/Commands.hpp"
#include "cli/Terminal.hpp"
#include "engine/Wipe1.hpp"

#include <iostream>

namespace cloakbox::cli {
namespace {

// Passes the messages on to the terminal and notes that one was shown: the
// only one the wiper shows is "Cannot access".
class NotingPrompt : public TerminalPrompt {
public:
    // Set by any Message call. RunWipe reads it once Execute has returned, to tell a file that
    // could not be opened apart from the other outcomes.
    bool shown = false;
    void Message(const std::string& text, const std::string& caption) override {
        shown = true;
        TerminalPrompt::Message(text, caption);
    }
};

int RunWipe(const Arguments& args) {
    const Command& self = Find("wipe");
    // An empty first operand counts as no file at all. Both checks return whatever status Usage
    // gives for this command.
    if (args.operands.empty() || args.operands[0].empty()) return Usage(self, "which file?");
    if (args.operands.size() > 1) return Usage(self, "one file at a time");
    const std::string& file = args.operands[0];
    // Without the option the setting is 2, which the help text below describes as nine passes.
    const std::int32_t multiplier = args.Number("--multiplier", 2);

    // The prompt is declared before the wiper, so it outlives it, and the raw pointer in
    // wipe.prompt stays valid for the whole wipe.
    NotingPrompt prompt;
    Twipe wipe;
    wipe.FileName = file;
    wipe.Multiplier = multiplier;
    wipe.ShowBusy = true;
    wipe.prompt = &prompt;
    // The first stop signal ends the wipe after the pass under way.
    wipe.ShouldStop = [] { return StopSignal() != 0; };
    // The checks below read PassesDone, ChangedByOther and LastPassVerified as soon as Execute
    // returns.
    wipe.Execute();
    // The message was already shown on the terminal, so no further error is printed. This check
    // comes first so that an unopenable file is never also reported as a shortfall of passes.
    if (prompt.shown) return kFailed;
    // Computed from the same setting the wiper used. For example, 2 gives nine, as the help text
    // puts it, and 11 gives none.
    const std::int64_t passes = Twipe::PassesFor(multiplier);
    // Checked before the stop signal. A file changed by someone else is therefore reported as such
    // even when a signal also arrived.
    if (wipe.ChangedByOther()) {
        Error(ShownOnStderr(file) + " changed while it was being overwritten (someone else wrote to it, or it was "
                                    "replaced), so overwriting stopped after " +
              std::to_string(wipe.PassesDone()) + " of " + std::to_string(passes) +
              " whole passes and the file was left as it is.");
        return kFailed;
    }
    // Read again after the wipe. A nonzero value means a signal ended it after the pass under way,
    // so PassesDone may be below passes.
    if (StopSignal() != 0) {
        Error(ShownOnStderr(file) + " was overwritten " + std::to_string(wipe.PassesDone()) + " of " +
              std::to_string(passes) + " times: stopped.");
        return kFailed;
    }
    // With no access message, no outside change and no signal, a shortfall can only mean a pass
    // failed to open the file. For example, 4 of 9 done.
    if (wipe.PassesDone() < passes) {
        Error(ShownOnStderr(file) + " was overwritten only " + std::to_string(wipe.PassesDone()) + " of " + std::to_string(passes) +
              " times: a pass could not open it for writing.");
        return kFailed;
    }
    // The PassesDone guard lets a setting of 11 succeed: zero passes are expected, and there is no
    // last pass to verify.
    if (wipe.PassesDone() > 0 && !wipe.LastPassVerified()) {
        Error(ShownOnStderr(file) + " was overwritten " + std::to_string(wipe.PassesDone()) +
              " times, but the last pass did not read back as it was written: do not count on it being overwritten.");
        return kFailed;
    }
    return kOk;
}

// The name must match Find("wipe") in RunWipe. The range on --multiplier matches the 0 to 11 given
// in the help text.
const Registration registration{Command{
    .name = "wipe",
    .synopsis = "wipe FILE [--multiplier N]",
    .summary = "overwrite a file in place with random data",
    .about = "Overwrites FILE in place with pseudo-random bytes (1 to 240), in whole\n"
             "blocks of 32768 bytes, and flushes every pass to the disk. The last pass is\n"
             "read back (from the disk where the kernel allows) and compared with what was\n"
             "written. The file keeps its name and is not deleted; it grows to a whole\n"
             "number of blocks.\n",
    .options =
        {
            {.name = "--multiplier",
             .value = "N",
             .range = Range::Number(0, 11),
             .help = "the pass setting, 0 to 11 (default 2): 11 - N passes, so 10 is one pass, 2 is "
                     "nine, 11 writes nothing"},
        },
    .notes = "Before every block it writes, the wiper checks that the file's size and\n"
             "change time are as its own last write left them: when someone else wrote\n"
             "to the file meanwhile (or replaced it), it stops at once, leaves the file as\n"
             "it is and says so (exit status 1). SIGINT, SIGTERM or SIGHUP stops it after\n"
             "the pass under way; a second one ends it at once.\n"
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
    .run = RunWipe}};

}  // namespace
}  // namespace cloakbox::cli
