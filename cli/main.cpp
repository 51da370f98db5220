// SPDX-License-Identifier: GPL-3.0-or-later
// cloakbox-cli: the engine and the store from the command line, for
// scripting, recovery and measurement.
#include "cli/Commands.hpp"
#include "cli/Terminal.hpp"
#include "platform/Files.hpp"
#include "platform/Version.hpp"

#include <algorithm>
#include <clocale>
#include <exception>
#include <iostream>

namespace cloakbox::cli {

namespace {

// Given stderr when the command line is wrong and stdout when help was asked for.
void PrintOverview(std::ostream& out) {
    out << "usage: cloakbox-cli COMMAND [ARGS...]\n\n"
           "Cloakbox keeps files in a private hidden store, locked under a password or\n"
           "as plain copies. The password is never an argument: it is asked on the\n"
           "terminal, or read from the first line of standard input.\n\n"
           "Commands:\n";
    // auto drops any reference, so this sorts a copy and leaves the registry's own order
    // untouched.
    auto commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return a.name < b.name; });
    for (const auto& c : commands) {
        std::string head = "  " + c.synopsis;
        // Pads the synopsis to column 40. For example, "  wipe FILE [--multiplier N]" is 28
        // characters and gets 12 spaces. A longer one keeps its full width, and the summary starts
        // on the next line at column 40.
        if (head.size() < 40) head.resize(40, ' ');
        else head += "\n" + std::string(40, ' ');
        out << head << c.summary << '\n';
    }
    out << "\n'cloakbox-cli COMMAND --help' describes one command; 'cloakbox-cli --version'\n"
           "says which version this is.\n";
}

}  // namespace
}  // namespace cloakbox::cli

int main(int argc, char** argv) {
    using namespace cloakbox::cli;
    // Takes the locale from the environment rather than the default "C" locale.
    std::setlocale(LC_ALL, "");
    // These three run before any command is looked up, so every command runs with them in place.
    cloakbox::platform::IgnoreFileSizeSignal();
    cloakbox::platform::DisableCoreDumps();
    InstallStopSignals();

    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        PrintOverview(std::cerr);
        return kUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintOverview(std::cout);
        return kOk;
    }
    if (args[0] == "--version") {
        std::cout << cloakbox::platform::VersionText("cloakbox-cli");
        return kOk;
    }
    const Command* command = nullptr;
    // No break: if two commands shared a name, the last in registry order would win.
    for (const auto& c : Registry())
        if (c.name == args[0]) command = &c;
    if (!command) {
        Error("unknown command '" + args[0] + "'");
        PrintOverview(std::cerr);
        return kUsage;
    }
    // Drops the command name, so Run sees only that command's own arguments.
    args.erase(args.begin());
    // Starts as a failure, so an exception thrown from Run leaves exit status kFailed after its
    // message is printed.
    int status = kFailed;
    try {
        status = Run(*command, args);
    } catch (const std::exception& e) {
        Error(e.what());
    }
    // Stopped by SIGINT, SIGTERM or SIGHUP: 130, 143 or 129, as a shell
    // reports a program that such a signal ended.
    return StopSignal() != 0 ? StoppedStatus() : status;
}
