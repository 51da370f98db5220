// SPDX-License-Identifier: GPL-3.0-or-later
// Name matching and comparison as the desktop user expects them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// A text's place in CompareText's order, worked out once: its folded
// characters and their collation key in the current locale (wcsxfrm), so
// that a sort compares keys, not texts decoded and folded again at every
// comparison.
struct TextKey {
    std::wstring folded;
    std::wstring collated;
};
TextKey TextKeyOf(std::string_view text);
// The same as CompareText on the texts the keys were made from (under the
// same locale).
int CompareTextKeys(const TextKey& a, const TextKey& b);

// Sorts in CompareText's order, texts that compare equal by their bytes;
// one key per text.
void SortByText(std::vector<std::string>& texts);

}  // namespace cloakbox::platform
