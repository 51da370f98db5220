// SPDX-License-Identifier: GPL-3.0-or-later
// Typed passwords to key bytes: Windows-1252 where every character has a
// byte there, the UTF-8 bytes otherwise.
#include "engine/Password.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cloakbox {
namespace {

TEST(PasswordKeyBytes, Conversions) {
    struct Case {
        std::string typed;  // UTF-8
        std::string key;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ascii 123", "plain ascii 123"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"caf\xC3\xA9", "caf\xE9"},                    // é: Latin-1 range
        {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},              // U+00A0 and U+00FF, the range's ends
        {"\xE2\x82\xAC", "\x80"},                      // € at 0x80
        {"\xE2\x80\x9A\xC6\x92", "\x82\x83"},          // ‚ ƒ
        {"\xC5\xB8", "\x9F"},                          // Ÿ, the last of 0x80-0x9F
        {"\xE2\x84\xA2\xC5\x93", "\x99\x9C"},          // ™ œ
        {"\xC5\xA0\xC5\xBD\xE2\x80\x98\xE2\x80\x93", "\x8A\x8E\x91\x96"},  // Š Ž ‘ –
        // No Windows-1252 byte for one character: the whole password stays UTF-8.
        {"caf\xC3\xA9 \xE2\x82\xAC \xCE\xB1", "caf\xC3\xA9 \xE2\x82\xAC \xCE\xB1"},  // α
        {"\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"},      // a key emoji
        {"\xC2\x81", "\xC2\x81"},                      // U+0081: 0x81 holds no character
        {"\xC2\x80", "\xC2\x80"},                      // U+0080, a C1 control
        {"\xC2\x9D", "\xC2\x9D"},
        // Not UTF-8 at all: the bytes as they are.
        {"\xE9t\xE9", "\xE9t\xE9"},
        {"\xC3", "\xC3"},                              // cut short
        {"\xC0\xA9", "\xC0\xA9"},                      // overlong
        {"\xED\xA0\x80", "\xED\xA0\x80"},              // a surrogate
        {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},      // above U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(PasswordKeyBytes(c.typed), c.key) << c.typed;
}

}  // namespace
}  // namespace cloakbox
