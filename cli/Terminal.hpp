// SPDX-License-Identifier: GPL-3.0-or-later
// What the command-line tool asks of the terminal: the password (never an
// argument) and the engine's questions.
#pragma once

#include "platform/Prompt.hpp"

#include <optional>
#include <string>

namespace cloakbox::cli {

// On a terminal: asks without echo ("Password: ", and "Repeat password: "
// when confirm is set; a mismatch gives nothing). Otherwise: the first line
// of standard input without its line ending (nothing at end of input).
// The result is the typed text (UTF-8); PasswordKeyBytes makes key bytes.
std::optional<std::string> ReadPassword(bool confirm);

bool StdinIsTerminal();

// Questions go to the terminal (y/N); without a terminal the answer is No.
// Messages and warnings go to standard error.
class TerminalPrompt : public platform::Prompt {
public:
    void Message(const std::string& text, const std::string& caption) override;
    void Warning(const std::string& text, const std::string& caption) override;
    bool Confirm(const std::string& text, const std::string& caption) override;
};

}  // namespace cloakbox::cli
