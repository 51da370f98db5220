// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <vector>

namespace cloakbox::platform {
namespace {

TEST(WildcardMatchTest, WindowsRules) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    for (const Case& c : {
             // "*.*" matches names with no dot at all, and "x.*" also matches plain "x", as the
             // report cases show.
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
        // The trace shows which pair failed.
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match);
    }
}

TEST(CompareTextTest, CaseInsensitiveOrder) {
    EXPECT_EQ(CompareText("abc", "ABC"), 0);
    // Case is ignored beyond ASCII too.
    EXPECT_EQ(CompareText("\xC3\x84rger", "\xC3\xA4RGER"), 0);
    EXPECT_LT(CompareText("a", "B"), 0);
    EXPECT_GT(CompareText("B", "a"), 0);
    EXPECT_LT(CompareText("ab", "abc"), 0);
    // Invalid bytes are compared as themselves, so different ones stay different while ASCII case
    // around them is still folded.
    EXPECT_NE(CompareText("a\xFF", "a\xFE"), 0);
    EXPECT_EQ(CompareText("a\xFF", "A\xFF"), 0);
    // Reversing the arguments flips the sign: the product of the two results is negative.
    EXPECT_LT(CompareText("a\xFF", "a\xFE") * CompareText("a\xFE", "a\xFF"), 0);
}

// Sorting by keys made once gives exactly the order of CompareText (ties
// by bytes), in every locale at hand: names in several scripts, cases,
// accents, digits, punctuation and bytes that are not UTF-8.
TEST(CompareTextTest, KeysOrderAsTheTextsDo) {
    const std::vector<std::string> names = {
        "report.txt", "Report.txt", "REPORT.TXT", "report", "report2.txt", "report10.txt", "r\xC3\xA9sum\xC3\xA9",
        "resume", "R\xC3\xA9SUM\xC3\xA9", "stra\xC3\x9F" "e", "STRASSE", "strasse", "\xC3\x84rger", "\xC3\xA4RGER",
        "Zebra", "zebra", "_under", "-dash", ".hidden", "a b", "a-b", "a_b", "ab", "\xD0\x9F\xD1\x80\xD0\xB8",
        "\xD0\xBF\xD1\x80\xD0\xB8", "\xE6\x97\xA5\xE6\x9C\xAC", "a\xFF", "A\xFF", "a\xFE", "\xFF", "\x80\xC3", "1", "01",
        "10", "9", "", "x\x01y", "\xEF\xAC\x80" "a", "ffa"};
    // The locale is saved before the loop and restored at the end, so no later test sees a changed
    // locale.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // Locales not installed are skipped.
    for (const char* locale : {"C", "C.UTF-8", "de_DE.UTF-8", "en_US.UTF-8"}) {
        if (!std::setlocale(LC_ALL, locale)) continue;
        SCOPED_TRACE(locale);
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
            const int c = CompareText(a, b);
            // Texts that CompareText calls equal are ordered by their bytes, the same tie rule
            // SortByText must follow.
            return c != 0 ? c < 0 : a < b;
        });
        std::vector<std::string> sorted = names;
        // SortByText must give exactly the order CompareText gives with byte ties.
        SortByText(sorted);
        EXPECT_EQ(sorted, expected);
        // Every pair, each with itself and both ways round, must get the same sign from the keys
        // as from CompareText.
        for (const std::string& a : names)
            for (const std::string& b : names) {
                const int byText = CompareText(a, b);
                const int byKey = CompareTextKeys(TextKeyOf(a), TextKeyOf(b));
                // Only the signs are compared, as -1, 0 or 1, since the magnitudes may differ.
                EXPECT_EQ((byKey > 0) - (byKey < 0), (byText > 0) - (byText < 0)) << a << " vs " << b;
            }
    }
    // The locale saved before the loop is put back.
    std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace cloakbox::platform
