// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Utf8.hpp"

namespace cloakbox::platform {

// text[at] is read unchecked, so at must be below text.size().
Utf8Char DecodeUtf8At(std::string_view text, std::size_t at) noexcept {
    const auto b0 = static_cast<unsigned char>(text[at]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t length = 0;
    char32_t point = 0;
    char32_t least = 0;   // below it the form is overlong
    // The lead byte's high bits give the length and its low bits start the code point. A stray
    // continuation byte or a byte above 0xF7 gives length 0.
    if ((b0 & 0xE0) == 0xC0) length = 2, point = b0 & 0x1F, least = 0x80;
    else if ((b0 & 0xF0) == 0xE0) length = 3, point = b0 & 0x0F, least = 0x800;
    else if ((b0 & 0xF8) == 0xF0) length = 4, point = b0 & 0x07, least = 0x10000;
    else return {};
    // A sequence cut off by the end of the text is invalid.
    if (at + length > text.size()) return {};
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        if ((b & 0xC0) != 0x80) return {};
        point = (point << 6) | (b & 0x3F);
    }
    // C0 80 decodes to 0, below 0x80, and is rejected as overlong; ED A0 80 decodes to 0xD800, a
    // surrogate.
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return {};
    return {point, length};
}

}  // namespace cloakbox::platform
