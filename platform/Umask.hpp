// SPDX-License-Identifier: GPL-3.0-or-later
// The process's file-creation mask.
#pragma once

#include <sys/types.h>

namespace cloakbox::platform {

// The umask, read without changing it (another thread may be creating
// files): from /proc where it can be, else by setting it back at once.
mode_t CurrentUmask();

}  // namespace cloakbox::platform
