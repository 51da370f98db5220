// SPDX-License-Identifier: GPL-3.0-or-later
// Name matching and comparison as the desktop user expects them.
#pragma once

#include <string_view>

namespace cloakbox::platform {

// Windows wildcard rules: "*" any run, "?" one character; "*.*" and "*"
// match every name (also one without a dot), a pattern ending in ".*"
// also matches the name without that extension; case-insensitive.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// Case-insensitive comparison (full Unicode case folding, the same in
// every locale), ordered as the user's locale sorts (LC_COLLATE after
// setlocale(LC_ALL, "")): <0, 0 or >0. Names that differ only in case
// compare equal; callers break ties themselves.
int CompareText(std::string_view a, std::string_view b);

}  // namespace cloakbox::platform
