// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace cloakbox::platform {
namespace {

TEST(WildcardMatchTest, WindowsRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    for (const Case& c : {
             Case{"*.*", "noext", true},
             Case{"*.*", "a.b.c", true},
             Case{"*.*", ".hidden", true},
             Case{"*", "noext", true},
             Case{"*.TXT", "a.txt", true},
             Case{"*.txt", "a.txt.bak", false},
             Case{"*.txt", "txt", false},
             Case{"?", "a", true},
             Case{"?", "ab", false},
             Case{"?", "", false},
             Case{"a?c", "abc", true},
             Case{"a?c", "ac", false},
             Case{"a*.*", "abc", true},
             Case{"a*.*", "abc.d", true},
             Case{"a*.*", "bc.d", false},
             Case{"report.*", "report", true},
             Case{"report.*", "reports", false},
             Case{"*.txt;*.doc", "a.txt", false},  // one pattern, not a list
             Case{"*.txt;*.doc", "a.txt;b.doc", true},
             Case{"STRASSE.*", "stra\xC3\x9F" "e.txt", true},  // full case folding: "ß" is "ss"
             Case{"*a*b", "xaxxb", true},
             Case{"*a*b", "xaxxbc", false},
             Case{"\xC3\x84RGER.TXT", "\xC3\xA4rger.txt", true},        // Ä / ä
             Case{"\xD0\x9F*", "\xD0\xBF\xD1\x80\xD0\xB8", true},         // П / п
             Case{"?rger", "\xC3\xA4rger", true},                          // ? is one character
             Case{"\xFF?", "\xFF" "a", true},                              // invalid bytes as themselves
             Case{"\xFE", "\xFF", false},
         }) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match);
    }
}

TEST(CompareTextTest, CaseInsensitiveOrder) {
    EXPECT_EQ(CompareText("abc", "ABC"), 0);
    EXPECT_EQ(CompareText("\xC3\x84rger", "\xC3\xA4RGER"), 0);
    EXPECT_LT(CompareText("a", "B"), 0);
    EXPECT_GT(CompareText("B", "a"), 0);
    EXPECT_LT(CompareText("ab", "abc"), 0);
    EXPECT_NE(CompareText("a\xFF", "a\xFE"), 0);
    EXPECT_EQ(CompareText("a\xFF", "A\xFF"), 0);
    EXPECT_LT(CompareText("a\xFF", "a\xFE") * CompareText("a\xFE", "a\xFF"), 0);
}

}  // namespace
}  // namespace cloakbox::platform
