// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of cloakbox-cli. Each cmd_*.cpp registers its commands with
// a static Registration, so adding a command never touches the dispatcher.
// A command declares its options in a table (cli/Options.hpp); the
// dispatcher parses them, answers --help and reports usage errors, and the
// command gets what was given.
#pragma once

#include "cli/Options.hpp"

#include <functional>
#include <string>
#include <vector>

namespace cloakbox::cli {

// Exit status: 0 success, 1 the operation failed, 2 a usage error.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

struct Command {
    std::string name{};
    std::string synopsis{};      // "lock [--strong] SRC DST"
    std::string summary{};       // one line for the command list
    std::string about{};         // "cloakbox-cli NAME --help" before the options
    std::vector<Option> options{};
    std::string notes{};         // after the options (may be empty)
    std::function<int(const Arguments& args)> run{};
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
// The whole text of "cloakbox-cli NAME --help".
std::string Help(const Command& command);
// Parses the words after the command's name and runs it (or prints its
// help, or reports a usage error); returns the exit status.
int Run(const Command& command, const std::vector<std::string>& args);

}  // namespace cloakbox::cli
