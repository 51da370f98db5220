// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers shared by the tests: temporary folders, whole-file reads and
// writes, and a prompt that answers from a script and records what it was
// asked.
#pragma once

#include "platform/Prompt.hpp"

#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

namespace cloakbox::testing {

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Copies a file of the source tree (a fixture) into this folder under
    // its own name and returns the copy's path. The program locks the files
    // it opens, so tests that run side by side never hand it a shared file.
    std::string Fixture(const std::string& path) const;

private:
    std::string path_;
};

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);
// n reproducible pseudo-random bytes.
std::string RandomBytes(std::size_t n, std::uint32_t seed = 1);
bool Exists(const std::string& path);
// The time_t of a local date and time (mktime, daylight saving decided by
// the time zone).
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second);

// Answers Confirm() from a queue (No when it is empty) and records every
// text it was shown, in order, as "caption|text".
class ScriptedPrompt : public platform::Prompt {
public:
    std::deque<bool> answers;
    std::vector<std::string> shown;
    void Message(const std::string& text, const std::string& caption) override;
    void Warning(const std::string& text, const std::string& caption) override;
    bool Confirm(const std::string& text, const std::string& caption) override;
};

}  // namespace cloakbox::testing
