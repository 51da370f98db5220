// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Version.hpp"

#ifndef CLOAKBOX_VERSION
#error "CLOAKBOX_VERSION comes from the project version in CMakeLists.txt"
#endif

namespace cloakbox::platform {

// The build stops unless CLOAKBOX_VERSION is defined, so this never returns an unset value.
const char* Version() { return CLOAKBOX_VERSION; }

std::string VersionText(const std::string& program) {
    // The adjacent literals join into one string appended after the program name, a space and the
    // version, and every line ends in a newline.
    return program + " " + CLOAKBOX_VERSION +
           "\n"
           "Copyright (C) 2026 Cloakbox Project\n"
           "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace cloakbox::platform
