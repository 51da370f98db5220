// SPDX-License-Identifier: GPL-3.0-or-later
// Every test binary runs with XDG_DATA_HOME in a folder of its own, so no
// test can reach the user's real store.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
std::string MakeDataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cloakbox-xdg-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    return pattern;
}
}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    const std::string home = MakeDataHome();
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return rc;
}
