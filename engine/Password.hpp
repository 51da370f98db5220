// SPDX-License-Identifier: GPL-3.0-or-later
// The typed password becomes key bytes: Windows-1252 when every character
// has a byte there (so files locked on the original platform unlock here),
// otherwise its UTF-8 bytes. One byte is one key character.
#pragma once

#include <string>
#include <string_view>

namespace cloakbox {

std::string PasswordKeyBytes(std::string_view utf8Password);

}  // namespace cloakbox
