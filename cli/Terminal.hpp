// SPDX-License-Identifier: GPL-3.0-or-later
// What the command-line tool asks of the terminal: the password (never an
// argument) and the engine's questions; how names appear on it; and how
// the tool stops on SIGINT, SIGTERM and SIGHUP.
#pragma once

#include "platform/Prompt.hpp"
#include "platform/Secret.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace cloakbox::cli {

// The longest password read, in bytes.
inline constexpr std::size_t kMaxPassword = 4096;

// On a terminal: asks without echo ("Password: ", and "Repeat password: "
// when confirm is set; a mismatch gives nothing). Otherwise: the first line
// of standard input without its line ending (nothing at end of input).
// Read with read(2) straight into locked memory, a byte at a time, so no
// buffer of the C library ever holds it and nothing after the line is
// taken from standard input. The result is the typed text (UTF-8);
// nothing, with a message on standard error, when none was given or the
// tool was told to stop meanwhile.
std::optional<platform::Secret> ReadPassword(bool confirm);

bool StdinIsTerminal();
bool StdoutIsTerminal();
bool StderrIsTerminal();

// A name as a terminal may show it: control characters escaped as ls
// escapes them (\a \b \t \n \v \f \r \e, other bytes below 32, DEL and the
// C1 controls as \ooo), bytes that are not UTF-8 as \ooo, and a backslash
// doubled, so that every name reads back unambiguously.
std::string EscapedName(std::string_view name);
// The same for a name written to standard output or standard error:
// escaped when that stream is a terminal, raw otherwise (for scripts).
std::string ShownOnStdout(std::string_view name);
std::string ShownOnStderr(std::string_view name);
// A message for a terminal: control characters but the line breaks
// escaped, so that no byte of a name inside it can act on the terminal.
std::string EscapedMessage(std::string_view text);

// Questions go to the terminal (y/N); without a terminal the answer is No.
// Messages and warnings go to standard error.
class TerminalPrompt : public platform::Prompt {
public:
    void Message(const std::string& text, const std::string& caption) override;
    void Warning(const std::string& text, const std::string& caption) override;
    bool Confirm(const std::string& text, const std::string& caption) override;
};

// SIGINT, SIGTERM and SIGHUP: the first asks the work under way to stop
// at its next check (StopSignal() tells which came); a second ends the
// tool at once, after removing its named temporary files. SIGQUIT ends it
// at once too. Every way out restores the terminal's settings.
void InstallStopSignals();
// The signal that asked the tool to stop, or 0.
int StopSignal() noexcept;
// The exit status for it: 128 + the signal.
int StoppedStatus() noexcept;

}  // namespace cloakbox::cli
