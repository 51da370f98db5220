// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Terminal.hpp"

#include "platform/Files.hpp"

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace cloakbox::cli {

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }

namespace {

// Reads one line from the terminal with echo off; the echo comes back on
// every path.
std::optional<std::string> ReadHidden(const char* question) {
    std::cerr << question << std::flush;
    termios old{};
    const bool haveTerm = tcgetattr(STDIN_FILENO, &old) == 0;
    if (haveTerm) {
        termios quiet = old;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    if (haveTerm) tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    if (!ok) return std::nullopt;
    return line;
}

}  // namespace

std::optional<std::string> ReadPassword(bool confirm) {
    if (!StdinIsTerminal()) {
        std::string line;
        if (!std::getline(std::cin, line)) return std::nullopt;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
    }
    auto first = ReadHidden("Password: ");
    if (!first || !confirm) return first;
    auto second = ReadHidden("Repeat password: ");
    const bool same = second && *second == *first;
    if (second) platform::Burn(*second);
    if (!same) {
        platform::Burn(*first);
        std::cerr << "cloakbox-cli: the passwords do not match\n";
        return std::nullopt;
    }
    return first;
}

void TerminalPrompt::Message(const std::string& text, const std::string& caption) {
    std::cerr << caption << ": " << text << '\n';
}

void TerminalPrompt::Warning(const std::string& text, const std::string& caption) {
    std::cerr << caption << ": " << text << '\n';
}

bool TerminalPrompt::Confirm(const std::string& text, const std::string& caption) {
    std::string shown = text;
    for (auto& c : shown)
        if (c == '\r') c = '\n';
    std::cerr << caption << ": " << shown << " [y/N] " << std::flush;
    if (!StdinIsTerminal()) {
        std::cerr << "n (no terminal)\n";
        return false;
    }
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace cloakbox::cli
