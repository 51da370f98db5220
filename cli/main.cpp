// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli: the engine and the store from the command line, for
// scripting, recovery and measurement.
#include "cli/Commands.hpp"
#include "platform/Files.hpp"

#include <algorithm>
#include <clocale>
#include <iostream>
#include <stdexcept>

namespace cloakbox::cli {

std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

void Error(const std::string& message) { std::cerr << "cloakbox-cli: " << message << '\n'; }

int Usage(const Command& command, const std::string& message) {
    Error(message);
    std::cerr << "usage: cloakbox-cli " << command.synopsis << "\n"
              << "Try 'cloakbox-cli " << command.name << " --help'.\n";
    return kUsage;
}

const Command& Find(const std::string& name) {
    for (const auto& c : Registry())
        if (c.name == name) return c;
    throw std::out_of_range(name);
}

namespace {

void PrintOverview(std::ostream& out) {
    out << "usage: cloakbox-cli COMMAND [ARGS...]\n\n"
           "Cloakbox keeps files in a private hidden store, locked under a password or\n"
           "as plain copies. The password is never an argument: it is asked on the\n"
           "terminal, or read from the first line of standard input.\n\n"
           "Commands:\n";
    auto commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    for (const auto& c : commands) {
        std::string head = "  " + c.synopsis;
        if (head.size() < 40) head.resize(40, ' ');
        else head += "\n" + std::string(40, ' ');
        out << head << c.summary << '\n';
    }
    out << "\n'cloakbox-cli COMMAND --help' describes one command.\n";
}

}  // namespace
}  // namespace cloakbox::cli

int main(int argc, char** argv) {
    using namespace cloakbox::cli;
    std::setlocale(LC_ALL, "");
    cloakbox::platform::IgnoreFileSizeSignal();
    cloakbox::platform::DisableCoreDumps();
    cloakbox::platform::RemoveTemporaryFilesOnSignals();

    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        PrintOverview(std::cerr);
        return kUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintOverview(std::cout);
        return kOk;
    }
    const Command* command = nullptr;
    for (const auto& c : Registry())
        if (c.name == args[0]) command = &c;
    if (!command) {
        Error("unknown command '" + args[0] + "'");
        PrintOverview(std::cerr);
        return kUsage;
    }
    args.erase(args.begin());
    // Help is asked for among the options; after "--" every word is an operand.
    const auto optionsEnd = std::find(args.begin(), args.end(), "--");
    if (std::find(args.begin(), optionsEnd, "--help") != optionsEnd ||
        std::find(args.begin(), optionsEnd, "-h") != optionsEnd) {
        std::cout << "usage: cloakbox-cli " << command->synopsis << "\n\n" << command->help;
        return kOk;
    }
    try {
        return command->run(args);
    } catch (const std::exception& e) {
        Error(e.what());
        return kFailed;
    }
}
