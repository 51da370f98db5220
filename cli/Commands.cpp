// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Commands.hpp"
#include "cli/Terminal.hpp"

#include <iostream>
#include <stdexcept>

namespace cloakbox::cli {

// A function-local static is built on first call, so Registration objects in other files' static
// initializers can push commands before main regardless of the order those files initialize.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

void Error(const std::string& message) {
    // A name inside the message must not act on a terminal.
    std::cerr << "cloakbox-cli: " << (StderrIsTerminal() ? EscapedMessage(message) : message) << '\n';
}

int Usage(const Command& command, const std::string& message) {
    Error(message);
    std::cerr << "usage: cloakbox-cli " << command.synopsis << "\n"
              << "Try 'cloakbox-cli " << command.name << " --help'.\n";
    return kUsage;
}

// Linear search in registration order, so the first command with that name wins; an unknown name
// throws std::out_of_range carrying the name.
const Command& Find(const std::string& name) {
    for (const auto& c : Registry())
        if (c.name == name) return c;
    throw std::out_of_range(name);
}

std::string Help(const Command& command) {
    std::string text = "usage: cloakbox-cli " + command.synopsis + "\n\n" + command.about;
    if (!command.options.empty()) text += "\n" + OptionLines(command.options);
    if (!command.notes.empty()) text += "\n" + command.notes;
    return text;
}

// Help is checked before the error, so "--help" still prints help and returns kOk after a usage
// error; the command runs only when parsing found no error.
int Run(const Command& command, const std::vector<std::string>& args) {
    const Parsed parsed = Parse(command.options, args);
    if (parsed.help) {
        std::cout << Help(command);
        return kOk;
    }
    if (!parsed.error.empty()) return Usage(command, parsed.error);
    return command.run(parsed.arguments);
}

}  // namespace cloakbox::cli
