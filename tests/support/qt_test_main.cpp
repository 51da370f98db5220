// SPDX-License-Identifier: GPL-3.0-or-later
// Window tests: offscreen, with their own XDG_DATA_HOME, inside one
// QApplication.
#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    // The final 0 keeps any platform already set in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string pattern = (std::filesystem::temp_directory_path() / "cloakbox-xdg-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, hence the string's own buffer.
    if (!mkdtemp(pattern.data())) return 2;
    setenv("XDG_DATA_HOME", pattern.c_str(), 1);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Cloakbox");
    // The locale comes from the environment except for numbers, which keep the C format.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return rc;
}
