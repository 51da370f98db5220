// SPDX-License-Identifier: GPL-3.0-or-later
// How engine components talk to the user: the window hands in Qt message
// boxes, the command-line tool asks on the terminal, tests script answers.
#pragma once

#include <string>

namespace cloakbox::platform {

class Prompt {
public:
    virtual ~Prompt() = default;
    // A plain message box with an OK button.
    virtual void Message(const std::string& text, const std::string& caption) = 0;
    // A warning (exclamation icon, OK button).
    virtual void Warning(const std::string& text, const std::string& caption) = 0;
    // A question with Yes and No; true for Yes.
    virtual bool Confirm(const std::string& text, const std::string& caption) = 0;
};

}  // namespace cloakbox::platform
