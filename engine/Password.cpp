// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/Password.hpp"

#include "platform/Utf8.hpp"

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

// The password's characters; nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> DecodeUtf8(std::string_view s) {
    std::vector<char32_t> out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const platform::Utf8Char c = platform::DecodeUtf8At(s, i);
        if (c.length == 0) return std::nullopt;
        out.push_back(c.point);
        i += c.length;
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
