// SPDX-License-Identifier: GPL-3.0-or-later
// The per-user data folder of the program: $XDG_DATA_HOME/cloakbox, by
// default ~/.local/share/cloakbox. It holds the store folder "cb" and the
// wiper's fixed leftover file.
#pragma once

#include <string>

namespace cloakbox::platform {

// The folder's path (no trailing "/"); asked afresh on every call, never
// cached. Nothing is created.
std::string DataFolder();
// The user's home folder ($HOME, else the password database).
std::string HomeFolder();

}  // namespace cloakbox::platform
