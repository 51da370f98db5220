// SPDX-License-Identifier: GPL-3.0-or-later
// The one UTF-8 decoder of the program: names, passwords and patterns are
// all read through it, so every part agrees on what is a character.
#pragma once

#include <cstddef>
#include <string_view>

namespace cloakbox::platform {

// One character of strict UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF.
struct Utf8Char {
    char32_t point = 0;
    // Bytes it takes; 0 when the byte at the position does not begin a
    // valid character (or the text ends inside one).
    std::size_t length = 0;
};

// The character that begins at text[at] (at < text.size()).
Utf8Char DecodeUtf8At(std::string_view text, std::size_t at) noexcept;

}  // namespace cloakbox::platform
