// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of cloakbox-cli. Each cmd_*.cpp registers its commands with
// a static Registration, so adding a command never touches the dispatcher.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cloakbox::cli {

// Exit status: 0 success, 1 the operation failed, 2 a usage error.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

struct Command {
    std::string name;
    std::string synopsis;   // "lock SRC DST"
    std::string summary;    // one line for the command list
    std::string help;       // the whole text of "cloakbox-cli NAME --help"
    // Arguments after the command name; --help is handled by the dispatcher.
    std::function<int(const std::vector<std::string>& args)> run;
};

std::vector<Command>& Registry();

struct Registration {
    explicit Registration(Command c) { Registry().push_back(std::move(c)); }
};

// Prints "cloakbox-cli: <message>" on standard error.
void Error(const std::string& message);
// A usage error for a command: prints the message and the synopsis; returns kUsage.
int Usage(const Command& command, const std::string& message);
const Command& Find(const std::string& name);

}  // namespace cloakbox::cli
