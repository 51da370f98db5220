// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli copy SRC DST [--move] [--no-time]
#include "cli/Commands.hpp"
#include "cli/Terminal.hpp"
#include "engine/CopyFile.hpp"

#include <stdexcept>

namespace cloakbox::cli {
namespace {

int RunCopy(const Arguments& args) {
    const auto& paths = args.operands;
    // Exactly two operands; Usage's result becomes the exit status.
    if (paths.size() != 2) return Usage(Find("copy"), "a source and a destination file, please");

    // The copier keeps only the prompt's address; both live to the end of this function, so the
    // prompt outlasts Execute.
    TerminalPrompt prompt;
    TCopyFile copier;
    copier.CopyFrom = paths[0];
    copier.CopyTo = paths[1];
    copier.Movefile = args.Has("--move");
    // The time is carried over unless --no-time is given.
    copier.TransferTimeDate = !args.Has("--no-time");
    copier.prompt = &prompt;
    // The first stop signal ends the copy at the next block; the partial
    // copy goes.
    copier.writeOptions.onPlain = [](const std::uint8_t*, std::size_t) {
        // The bytes are ignored: the callback only turns a pending stop into a thrown Stopped
        // error, which ends the copy at that block.
        if (StopSignal() != 0) throw platform::Error(platform::ErrorKind::Stopped, "stopped");
    };
    copier.Execute();
    // Any failure, a stop included, gives kFailed with the copier's last error in the message.
    if (!copier.Finished()) {
        Error("not copied: " + copier.LastError());
        return kFailed;
    }
    return kOk;
}

// Describes the command for help and usage, and names RunCopy as the function that runs it.
const Registration registration{Command{
    .name = "copy",
    .synopsis = "copy SRC DST [--move] [--no-time]",
    .summary = "copy (or move) a file, never leaving a partial copy",
    .about = "Copies the file SRC to the file path DST, replacing a file there. The copy\n"
             "goes to a temporary file in DST's folder and is renamed into place only\n"
             "when every byte is in, so a failed copy leaves nothing behind and a file\n"
             "that stood at DST unharmed.\n"
             "\n"
             "When DST's folder does not exist, you are asked whether to create it; when\n"
             "standard input is not a terminal the answer is no and nothing is copied.\n",
    .options =
        {
            {.name = "--move", .help = "delete SRC after a finished copy (never after a failed one)"},
            {.name = "--no-time",
             .help = "leave the copy's own time; by default it gets SRC's last-modified time, rounded "
                     "down to an even second"},
        },
    .notes = "Only regular files are copied: a folder, a FIFO or a device is refused.\n"
             "\n"
             "Exit status 1 when the copy did not finish.\n",
    .run = RunCopy}};

}  // namespace
}  // namespace cloakbox::cli
