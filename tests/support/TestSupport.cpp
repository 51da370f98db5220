// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/TestSupport.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace cloakbox::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cloakbox-test-XXXXXX").string();
    // mkdtemp replaces the six X's inside the string's own buffer and creates the folder with
    // access for the owner only. A failure throws, so no test runs without its folder.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Every call here uses an error_code overload, so the destructor never throws and simply stops
// quietly on an error.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; give write access back first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows links, so links are skipped to keep permissions from being changed
        // on a target outside the folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The iterator never visits its starting folder, so the root's write access is given back
    // separately.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Fixture(const std::string& path) const {
    // The copy takes only the source's file name, so two fixtures with the same name in one folder
    // overwrite each other.
    const std::string copy = *this / std::filesystem::path(path).filename().string();
    std::filesystem::copy_file(path, copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream failed, so this single check covers both opening and
    // writing.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    // Each byte is the low 8 bits of one generator output, so the same seed and length always give
    // the same bytes.
    for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
    return s;
}

bool Exists(const std::string& path) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing. Any error reads
    // as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // The tm fields count years from 1900 and months from 0, so a month of 1 becomes tm_mon 0. A
    // tm_isdst of -1 lets mktime decide daylight saving.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void ScriptedPrompt::Message(const std::string& text, const std::string& caption) {
    shown.push_back(caption + "|" + text);
}

void ScriptedPrompt::Warning(const std::string& text, const std::string& caption) {
    shown.push_back(caption + "|" + text);
}

// The text is recorded before answering, so a question asked with the queue empty still shows up
// in shown and gets No.
bool ScriptedPrompt::Confirm(const std::string& text, const std::string& caption) {
    shown.push_back(caption + "|" + text);
    if (answers.empty()) return false;
    bool a = answers.front();
    answers.pop_front();
    return a;
}

}  // namespace cloakbox::testing
