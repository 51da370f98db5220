// SPDX-License-Identifier: GPL-3.0-or-later
// What both programs say to --version: their name, the version (the CMake
// project version, compiled in here and nowhere else) and the licence.
#pragma once

#include <string>

namespace cloakbox::platform {

// "1.1"
const char* Version();
// "PROGRAM 1.1", the copyright and the licence, no warranty; ends in a newline.
std::string VersionText(const std::string& program);

}  // namespace cloakbox::platform
