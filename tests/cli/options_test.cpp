// SPDX-License-Identifier: GPL-3.0-or-later
// The option parser, and the agreement of every command's option table with
// what the user reads and the shells offer: the manual page, the bash and
// the zsh completion, the synopsis and the help texts.
#include "cli/Commands.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace cloakbox {
namespace {

using cli::Option;
using cli::Range;

// ---- the parser -----------------------------------------------------------

const std::vector<Option> kTable = {
    {.name = "--flag"},
    {.name = "--null", .shortName = '0'},
    {.name = "--count", .value = "N", .range = Range::Number(1, 10)},
    {.name = "--day", .value = "YYYY-MM-DD", .range = Range::Day()},
    {.name = "--letters", .value = "LETTERS", .range = Range::Letters("rh")},
    {.name = "--text", .value = "TEXT"},
};

// Joins with '|', so no words give "" and an empty word still shows: {"-", ""} becomes "-|".
std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : "|") + w;
    return text;
}

// Each case gives the arguments, the operands expected, the error expected and whether help was
// asked; fields left out default to none.
TEST(CliOptions, ParsesAgainstTheTable) {
    struct Case {
        std::vector<std::string> args{};
        std::string operands{};  // joined with '|'
        std::string error{};     // empty: none
        bool help = false;
    };
    // "010" counts as 10, and a number too big for any integer gets the same message as one just
    // out of range; 2001-02-29 is refused because 2001 has no such day.
    for (const auto& c : std::vector<Case>{
             {{"a", "--flag", "b", "--count", "3"}, "a|b"},
             {{"--", "--flag", "-x"}, "--flag|-x"},                 // "--" ends the options
             {{"-", ""}, "-|"},                                      // a lone dash and an empty word are operands
             {{"-0"}, ""},                                           // a short name
             {{"--text", "-x", "--text", "--flag"}, ""},             // a value is the next word, whatever it is
             {{"--count", "010"}, ""},                               // leading zeros
             {{"--count", "10", "--count", "1"}, ""},
             {{"--day", "2099-12-31", "--letters", ""}, ""},
             {{"--bogus", "a"}, "a", "unknown option '--bogus'"},
             {{"-x"}, "", "unknown option '-x'"},
             {{"--flag=1"}, "", "unknown option '--flag=1'"},
             {{"-0f"}, "", "unknown option '-0f'"},
             {{"--count"}, "", "--count needs a value: a whole number from 1 to 10"},
             {{"--text"}, "", "--text needs a value"},
             {{"--count", "0"}, "", "--count takes a whole number from 1 to 10, not '0'"},
             {{"--count", "11"}, "", "--count takes a whole number from 1 to 10, not '11'"},
             {{"--count", "-1"}, "", "--count takes a whole number from 1 to 10, not '-1'"},
             {{"--count", "+1"}, "", "--count takes a whole number from 1 to 10, not '+1'"},
             {{"--count", " 1"}, "", "--count takes a whole number from 1 to 10, not ' 1'"},
             {{"--count", "99999999999999999999"}, "",
              "--count takes a whole number from 1 to 10, not '99999999999999999999'"},
             {{"--count", ""}, "", "--count takes a whole number from 1 to 10, not ''"},
             {{"--day", "1979-12-31"}, "",
              "--day takes a day from 1980-01-01 to 2099-12-31 (YYYY-MM-DD), not '1979-12-31'"},
             {{"--day", "2001-02-29"}, "",
              "--day takes a day from 1980-01-01 to 2099-12-31 (YYYY-MM-DD), not '2001-02-29'"},
             {{"--letters", "rq"}, "", "--letters takes letters from \"rh\", not 'rq'"},
             {{"--bogus", "--count", "0"}, "", "unknown option '--bogus'"},  // the first error is told
             {{"a", "--help"}, "a", "", true},
             {{"--bogus", "-h"}, "", "unknown option '--bogus'", true},   // help wins over an error
             {{"--text", "--help"}, "", ""},                              // a value, not a request for help
             {{"--", "--help"}, "--help", ""},
         }) {
        // Every case checks all three results, and the joined arguments name the case when one
        // fails.
        const auto parsed = cli::Parse(kTable, c.args);
        const std::string what = Join(c.args);
        EXPECT_EQ(Join(parsed.arguments.operands), c.operands) << what;
        EXPECT_EQ(parsed.error, c.error) << what;
        EXPECT_EQ(parsed.help, c.help) << what;
    }
}

// The values come back as given: "010" reads as 10, and reading it a second time gives the same.
TEST(CliOptions, GivesWhatWasGiven) {
    const auto parsed = cli::Parse(kTable, {"--count", "010", "-0", "--text", "a", "--text", "-b"});
    ASSERT_EQ(parsed.error, "");
    const auto& args = parsed.arguments;
    EXPECT_EQ(args.Number("--count", 2), 10);
    EXPECT_TRUE(args.Has("--null"));
    EXPECT_FALSE(args.Has("--flag"));
    EXPECT_EQ(args.Value("--text"), "-b");  // the last one counts
    EXPECT_EQ(args.Value("--day", "none"), "none");
    EXPECT_EQ(args.Number("--count", 2), 10);
    // A name the table lacks is a mistake in the command, not an option not given.
    EXPECT_THROW(args.Has("--nul"), std::logic_error);
    // The day packs into the high 16 bits as year - 1980 shifted by 9, month by 5 and day as it
    // is: 2002-10-18 gives (22 << 9) | (10 << 5) | 18 = 11602; a day outside the range gives 0.
    EXPECT_EQ(cli::PackedDay("2002-10-18") >> 16, ((2002u - 1980u) << 9) | (10u << 5) | 18u);
    EXPECT_EQ(cli::PackedDay("2100-01-01"), 0u);
}

// ---- the tables against the manual page and the completions ----------------

std::string Source(const std::string& path) { return testing::ReadAll(std::string(CLOAKBOX_SOURCE_DIR) + "/" + path); }

// getline drops each '\n', so "a\nb\n" gives {"a", "b"} with no empty last line, and a last line
// without '\n' is still kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Collects capture group `group` of every match in order; an optional group that did not take part
// gives "".
std::vector<std::string> Matches(const std::string& text, const std::regex& pattern, int group = 1) {
    std::vector<std::string> found;
    for (std::sregex_iterator m(text.begin(), text.end(), pattern), end; m != end; ++m)
        found.push_back((*m)[group].str());
    return found;
}

// The set of long names only; short names are left out.
std::set<std::string> LongNames(const cli::Command& command) {
    std::set<std::string> names;
    for (const auto& o : command.options) names.insert(o.name);
    return names;
}

// Every whole number from min to max inclusive, separated by spaces: Range::Number(1, 3) gives "1
// 2 3".
std::string Numbers(const Range& range) {
    std::string list;
    for (auto n = range.min; n <= range.max; ++n) list += (list.empty() ? "" : " ") + std::to_string(n);
    return list;
}

// What the command's help says of the option's range, as the man page says it.
void ExpectRangeNamed(const std::string& text, const Option& o, const std::string& where) {
    // A number range must appear as "MIN to MAX", such as "1 to 10"; a day range must name both
    // 1980 and 2099; a text range needs nothing.
    switch (o.range.kind) {
    case Range::Kind::Number:
        EXPECT_NE(text.find(std::to_string(o.range.min) + " to " + std::to_string(o.range.max)), std::string::npos)
            << where << " " << o.name << ": " << text;
        break;
    case Range::Kind::Day:
        EXPECT_TRUE(text.find("1980") != std::string::npos && text.find("2099") != std::string::npos)
            << where << " " << o.name << ": " << text;
        break;
    case Range::Kind::Letters:
        // Each letter must stand on its own, with whitespace, '*', or a quote on each side (or a
        // comma after): "'r', 'h'" passes, while "\"rh\"" fails for r because h follows it.
        for (const char c : o.range.letters)
            EXPECT_TRUE(std::regex_search(text, std::regex(std::string("[\\s*'\"]") + c + "[\\s*'\",]")))
                << where << " " << o.name << ": " << c << " in " << text;
        break;
    case Range::Kind::Text: break;
    }
}

std::set<std::string> CommandNames() {
    std::set<std::string> names;
    for (const auto& c : cli::Registry()) names.insert(c.name);
    return names;
}

// For each command the synopsis must name exactly the options the table declares, with the same
// value word, and each option's help must say its range.
TEST(CliOptions, SynopsisAndHelpNameEveryOption) {
    // Group 1 is the option and group 2 the upper-case word after one space: "--count N" gives
    // {"--count", "N"}, "--flag" gives {"--flag", ""}.
    const std::regex option(R"((--?[A-Za-z0-9][A-Za-z0-9-]*)(?: ([A-Z][A-Z.-]*))?)");
    for (const auto& command : cli::Registry()) {
        std::map<std::string, std::string> named;  // option -> value named after it
        for (std::sregex_iterator m(command.synopsis.begin(), command.synopsis.end(), option), end; m != end; ++m)
            named[(*m)[1]] = (*m)[2];
        std::map<std::string, std::string> declared;
        for (const auto& o : command.options) {
            declared[o.name] = o.value;
            // Short names may show in the synopsis, but the table is keyed by long name, so they
            // are dropped before comparing.
            if (o.shortName != 0) named.erase(std::string("-") + o.shortName);
            ExpectRangeNamed(o.help, o, command.name + " --help");
        }
        EXPECT_EQ(named, declared) << command.name << ": " << command.synopsis;
    }
}

// The manual page: under each command's entry its synopsis line, with every
// option and its value, and one paragraph for each option that says the
// range; the commands are the program's.
TEST(CliOptions, ManualPageAgrees) {
    // Only the lines between the "# COMMANDS" and "# OPTIONS" headings are read.
    const auto lines = Lines(Source("docs/man/cloakbox-cli.1.scd"));
    const auto begin = std::find(lines.begin(), lines.end(), "# COMMANDS");
    const auto end = std::find(lines.begin(), lines.end(), "# OPTIONS");
    ASSERT_TRUE(begin != lines.end() && end != lines.end());
    // Matches an option in asterisks, with an optional value word in underscores after it, as the
    // page's markup writes them.
    const std::regex token(R"(\*(--?[A-Za-z0-9][A-Za-z0-9-]*)\*(?: _([A-Z][A-Z.-]*)_)?)");

    struct Entry {
        std::map<std::string, std::string> synopsis;     // option -> value
        std::map<std::string, std::string> paragraphs;   // option -> value named after it
        std::map<std::string, std::string> texts;        // option -> its paragraph
    };
    std::map<std::string, Entry> entries;
    Entry* entry = nullptr;
    std::string current;  // the option whose paragraph is being read
    // A line starting with '*' opens a command's entry, a line starting with a tab and "*-" heads
    // an option's paragraph, lines starting with two tabs are that paragraph's text, and any other
    // line ends the paragraph.
    for (auto line = begin + 1; line != end; ++line) {
        if (!line->empty() && line->front() == '*') {
            // The command's name is the text between the line's first two asterisks.
            const auto name = line->substr(1, line->find('*', 1) - 1);
            entry = &entries[name];
            for (std::sregex_iterator m(line->begin(), line->end(), token), e; m != e; ++m)
                entry->synopsis[(*m)[1]] = (*m)[2];
            current.clear();
        } else if (entry && line->rfind("\t*-", 0) == 0) {
            for (std::sregex_iterator m(line->begin(), line->end(), token), e; m != e; ++m) {
                const std::string o = (*m)[1];
                // Only the long name becomes the paragraph being read, so the text of a paragraph
                // headed by a short and a long name is kept under the long one.
                if (o.rfind("--", 0) == 0) {
                    entry->paragraphs[o] = (*m)[2];
                    current = o;
                } else {
                    entry->paragraphs[o] = "";  // a short name
                }
            }
        } else if (entry && !current.empty() && line->rfind("\t\t", 0) == 0) {
            // The two tabs are dropped and lines are joined with a space, so "1 to" on one line
            // and "10" on the next still read as "1 to 10".
            entry->texts[current] += line->substr(2) + " ";
        } else {
            // A blank or any other line ends the paragraph, so later indented text is not taken as
            // its range.
            current.clear();
        }
    }

    // The page must describe every command of the program and no other.
    std::set<std::string> described;
    for (const auto& [name, _] : entries) described.insert(name);
    EXPECT_EQ(described, CommandNames());
    for (const auto& command : cli::Registry()) {
        // A command the page lacks gets an empty entry here, so the comparisons below fail instead
        // of reading nothing.
        const Entry& e = entries[command.name];
        std::map<std::string, std::string> declared, declaredShort;
        for (const auto& o : command.options) {
            declared[o.name] = o.value;
            // Short names go in with an empty value, as the paragraph heads record them.
            declaredShort[o.name] = o.value;
            if (o.shortName != 0) declaredShort[std::string("-") + o.shortName] = "";
            // An option with no paragraph is checked against empty text, so its range check fails.
            ExpectRangeNamed(e.texts.count(o.name) ? e.texts.at(o.name) : "", o, "man " + command.name);
        }
        auto synopsis = e.synopsis;
        for (const auto& o : command.options)
            if (o.shortName != 0) synopsis.erase(std::string("-") + o.shortName);
        EXPECT_EQ(synopsis, declared) << "the man page's synopsis of " << command.name;
        EXPECT_EQ(e.paragraphs, declaredShort) << "the man page's options of " << command.name;
    }
    const std::string page = Source("docs/man/cloakbox-cli.1.scd");
    // The global options must each have a paragraph head line of their own.
    EXPECT_NE(page.find("\n*-h*, *--help*\n"), std::string::npos);
    EXPECT_NE(page.find("\n*--version*\n"), std::string::npos);
}

// The block of a shell `case` branch for one command: from its label to
// its ";;".
std::string Branch(const std::string& text, const std::string& name, std::size_t from = 0) {
    // Matches the indented label on a new line, also when it lists several commands: "\n    lock |
    // unlock)" is found for lock and for unlock.
    const std::regex label("\\n[ \\t]+(?:[a-z]+ \\| )*" + name + "(?: \\| [a-z]+)*\\)");
    std::smatch m;
    const std::string rest = text.substr(from);
    if (!std::regex_search(rest, m, label)) return {};
    const std::size_t start = from + static_cast<std::size_t>(m.position(0));
    // The block ends before the first ";;" after the label; with none, it runs to the end of the
    // text.
    return text.substr(start, text.find(";;", start) - start);
}

// Every command must appear in the zsh script with its summary, and the listed command items must
// be exactly the program's commands plus help.
TEST(CliOptions, ZshCompletionAgrees) {
    const std::string zsh = Source("resources/completion/_cloakbox-cli");
    // The commands and their summaries.
    std::set<std::string> commands;
    for (const auto& c : cli::Registry()) {
        commands.insert(c.name);
        EXPECT_NE(zsh.find("'" + c.name + ":" + c.summary + "'"), std::string::npos) << c.name << ": " << c.summary;
    }
    std::set<std::string> names;
    // Only quoted "name:summary" items standing alone on their line are taken, which keeps out
    // option specs.
    for (const auto& item : Matches(zsh, std::regex(R"(\n\s+'([a-z-]+):[^'\n]*'(?=\n))"))) names.insert(item);
    names.erase("help");
    EXPECT_EQ(names, commands);
    EXPECT_NE(zsh.find("--version["), std::string::npos);

    // Branches are looked for only after the per-command case, so the command list above it is not
    // taken for a branch.
    const std::size_t perCommand = zsh.find("case $words[1] in");
    ASSERT_NE(perCommand, std::string::npos);
    for (const auto& command : cli::Registry()) {
        const std::string block = Branch(zsh, command.name, perCommand);
        ASSERT_FALSE(block.empty()) << command.name;
        std::set<std::string> offered;
        // A long option counts as offered when a quote, brace, comma, parenthesis or whitespace
        // comes before it and '[' or '}' after it, as in "{-0,--null}" or "'--count[".
        for (const auto& o : Matches(block, std::regex(R"([{'"\s,(](--[a-z][a-z-]*)[\[}])"))) offered.insert(o);
        EXPECT_EQ(offered, LongNames(command)) << "zsh, " << command.name;
        for (const auto& o : command.options) {
            std::string spec;
            // The spec is the last line of the block that names the option.
            for (const auto& line : Lines(block))
                if (std::regex_search(line, std::regex("[{'\"\\s,(]" + o.name + "[\\[}]"))) spec = line;
            if (o.shortName != 0) {
                EXPECT_TRUE(std::regex_search(spec, std::regex(std::string("[{'(\\s,]-") + o.shortName + "[\\[},\\s]")))
                    << "zsh, " << command.name << " -" << o.shortName;
            }
            // A "]:" after the description must be there exactly when the option takes a value.
            EXPECT_EQ(spec.find("]:") != std::string::npos, !o.value.empty()) << "zsh, " << command.name << " " << spec;
            if (o.range.kind == Range::Kind::Number) {
                // A number option must be completed with its whole list, such as ":(1 2 3)" for 1
                // to 3.
                EXPECT_NE(spec.find(":(" + Numbers(o.range) + ")"), std::string::npos) << "zsh, " << spec;
            }
        }
    }
}

TEST(CliOptions, BashCompletionAgrees) {
    const std::string bash = Source("resources/completion/cloakbox-cli");
    // The first compgen word list is the one offered for the command itself: every command, help,
    // --help and --version.
    const auto first = Matches(bash, std::regex(R"(compgen -W '([^']*)' -- "\$cur")"));
    ASSERT_FALSE(first.empty());
    std::set<std::string> words;
    std::istringstream in(first.front());
    for (std::string w; in >> w;) words.insert(w);
    auto expected = CommandNames();
    expected.insert({"help", "--help", "--version"});
    EXPECT_EQ(words, expected);

    // Branches are looked for only after the per-command case.
    const std::size_t perCommand = bash.find("case $command in");
    ASSERT_NE(perCommand, std::string::npos);
    const auto split = [](const std::string& text) {
        std::set<std::string> set;
        std::istringstream words(text);
        for (std::string w; words >> w;) set.insert(w);
        return set;
    };
    for (const auto& command : cli::Registry()) {
        const std::string block = Branch(bash, command.name, perCommand);
        ASSERT_FALSE(block.empty()) << command.name;
        // The \b keeps "value_options=" from matching here; an "options=" with no quoted list
        // gives "".
        const auto options = Matches(block, std::regex(R"(\boptions=(?:'([^']*)')?)"));
        const auto values = Matches(block, std::regex(R"(value_options=(?:'([^']*)')?)"));
        std::set<std::string> all, takingValues;
        for (const auto& o : command.options) {
            all.insert(o.name);
            if (o.shortName != 0) all.insert(std::string("-") + o.shortName);
            if (!o.value.empty()) takingValues.insert(o.name);
        }
        // A missing assignment counts as an empty set, which passes only for a command with no
        // options.
        EXPECT_EQ(split(options.empty() ? "" : options.front()), all) << "bash, " << command.name;
        EXPECT_EQ(split(values.empty() ? "" : values.front()), takingValues) << "bash, " << command.name;
        for (const auto& o : command.options) {
            // The whole script is searched for a "command:--option) values='...'" label: a number
            // option must have exactly one listing its numbers, any other option none.
            const auto offered = Matches(bash, std::regex(command.name + ":" + o.name + R"(\) values='([^']*)')"));
            if (o.range.kind == Range::Kind::Number) {
                EXPECT_EQ(offered, std::vector<std::string>{Numbers(o.range)}) << "bash, " << command.name << " " << o.name;
            } else {
                EXPECT_TRUE(offered.empty()) << "bash, " << command.name << " " << o.name;
            }
        }
    }
}

}  // namespace
}  // namespace cloakbox
