#include "engine/Password.hpp"

#include <cstdint>
#include <optional>
#include <string.h>  // explicit_bzero
#include <vector>

namespace cloakbox {

namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 marks the five bytes without a character.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88-8F
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98-9F
};

std::optional<std::uint8_t> ToWindows1252(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
    if (c < 0x100) return std::nullopt;  // C1 controls have no byte of their own
    for (std::uint8_t i = 0; i < 32; ++i)
        if (kHighControls[i] == c) return static_cast<std::uint8_t>(0x80 + i);
    return std::nullopt;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        std::size_t len;
        char32_t c;
        if (b0 < 0x80) {
            len = 1;
            c = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            c = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            c = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            c = b0 & 0x07;
        } else {
            return std::nullopt;
        }
        if (i + len > s.size()) return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return std::nullopt;
            c = (c << 6) | (b & 0x3F);
        }
        if ((len == 3 && c < 0x800) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            return std::nullopt;
        out.push_back(c);
        i += len;
    }
    return out;
}

}  // namespace

std::string PasswordKeyBytes(std::string_view utf8Password) {
    auto points = DecodeUtf8(utf8Password);
    if (!points) return std::string(utf8Password);
    std::string bytes;
    bytes.reserve(points->size());
    bool mapped = true;
    for (char32_t c : *points) {
        const auto b = ToWindows1252(c);
        if (!b) {
            mapped = false;
            break;
        }
        bytes.push_back(static_cast<char>(*b));
    }
    // The decoded characters are the password too.
    if (!points->empty()) explicit_bzero(points->data(), points->size() * sizeof(char32_t));
    if (!mapped) {
        explicit_bzero(bytes.data(), bytes.size());
        return std::string(utf8Password);
    }
    return bytes;
}

}  // namespace cloakbox
