// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Options.hpp"

#include "platform/DosTime.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace cloakbox::cli {

namespace {

// A whole number in decimal digits (no sign, no spaces) within the range.
bool InRange(const std::string& text, const Range& range, std::int32_t& number) {
    // The digit check comes first because from_chars would accept a leading '-'; it also rejects
    // empty text, signs and spaces.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for int64, such as twenty nines, makes from_chars report out of range,
    // and the text is rejected.
    if (ec != std::errc() || end != text.data() + text.size()) return false;  // too large
    if (value < range.min || value > range.max) return false;
    number = static_cast<std::int32_t>(value);
    return true;
}

// Any value passes for Text; for Letters an empty value also passes, since it has no character
// outside the set.
bool Valid(const Range& range, const std::string& value) {
    std::int32_t number = 0;
    switch (range.kind) {
    case Range::Kind::Text: return true;
    case Range::Kind::Number: return InRange(value, range, number);
    case Range::Kind::Day: return PackedDay(value) != 0;
    case Range::Kind::Letters: return value.find_first_not_of(range.letters) == std::string::npos;
    }
    return false;
}

// The long name must match exactly; a short name matches only the two-character word "-X". The
// first match in table order wins.
const Option* Lookup(const std::vector<Option>& options, const std::string& word) {
    for (const auto& o : options) {
        if (word == o.name) return &o;
        if (o.shortName != 0 && word.size() == 2 && word[0] == '-' && word[1] == o.shortName) return &o;
    }
    return nullptr;
}

}  // namespace

// Text yields an empty string, which Parse uses to leave out the ": ..." part of a missing-value
// message.
std::string Describe(const Range& range) {
    switch (range.kind) {
    case Range::Kind::Text: return {};
    case Range::Kind::Number:
        return "a whole number from " + std::to_string(range.min) + " to " + std::to_string(range.max);
    case Range::Kind::Day: return "a day from 1980-01-01 to 2099-12-31 (YYYY-MM-DD)";
    case Range::Kind::Letters: return "letters from \"" + range.letters + "\"";
    }
    return {};
}

std::uint32_t PackedDay(const std::string& text) {
    int y = 0, m = 0, d = 0, used = 0;
    // %n stores how many characters were consumed, so trailing text such as "2024-01-01x" gives a
    // count short of the size and is refused; %4d reads at most four digits.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &y, &m, &d, &used) != 3 ||
        used != static_cast<int>(text.size()))
        return 0;
    // Only coarse month and day bounds are checked here; any result that PackDosDateTime gives as
    // 0, or that DosDateTimeToTime rejects, also returns 0.
    if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
    const std::uint32_t packed = platform::PackDosDateTime(y, m, d, 20, 26, 36);
    if (packed == 0 || !platform::DosDateTimeToTime(packed)) return 0;
    return packed;
}

// Throws logic_error when a command asks for an option missing from its table, or when the
// Arguments did not come from Parse and has no table.
const Option& Arguments::Declared(std::string_view name) const {
    if (options_ != nullptr)
        for (const auto& o : *options_)
            if (o.name == name) return o;
    throw std::logic_error("no option " + std::string(name) + " in the command's table");
}

bool Arguments::Has(std::string_view name) const {
    Declared(name);
    return std::any_of(given_.begin(), given_.end(), [name](const auto& g) { return g.first == name; });
}

std::string Arguments::Value(std::string_view name, const std::string& fallback) const {
    Declared(name);
    // Searching from the end makes the last occurrence win: "--n 3 --n 5" gives "5".
    for (auto g = given_.rbegin(); g != given_.rend(); ++g)
        if (g->first == name) return g->second;
    return fallback;
}

std::int32_t Arguments::Number(std::string_view name, std::int32_t fallback) const {
    const Option& option = Declared(name);
    if (!Has(name)) return fallback;
    std::int32_t number = fallback;
    // The value was validated during Parse; should InRange still fail, number keeps the fallback.
    InRange(Value(name), option.range, number);  // checked when it was parsed
    return number;
}

Parsed Parse(const std::vector<Option>& options, const std::vector<std::string>& args) {
    Parsed parsed;
    parsed.arguments.options_ = &options;
    // Only the first error is kept, and parsing goes on, so a later "-h" still sets help.
    const auto fail = [&parsed](std::string message) {
        if (parsed.error.empty()) parsed.error = std::move(message);
    };
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // A lone "-", any word not starting with '-', and every word after "--" are operands.
        if (optionsDone || word.size() < 2 || word[0] != '-') {
            parsed.arguments.operands.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsDone = true;
            continue;
        }
        if (word == "--help" || word == "-h") {
            parsed.help = true;
            continue;
        }
        const Option* option = Lookup(options, word);
        if (option == nullptr) {
            fail("unknown option '" + word + "'");
            continue;
        }
        std::string value;
        if (!option->value.empty()) {
            const std::string described = Describe(option->range);
            if (i + 1 == args.size()) {
                fail(option->name + " needs a value" + (described.empty() ? "" : ": " + described));
                continue;
            }
            // The next word is taken as the value even when it starts with '-', so "--name
            // --strong" gives the value "--strong".
            value = args[++i];
            if (!Valid(option->range, value)) {
                fail(option->name + " takes " + described + ", not '" + value + "'");
                continue;
            }
        }
        // A switch is recorded with an empty value; only its presence matters to Has.
        parsed.arguments.given_.emplace_back(option->name, value);
    }
    return parsed;
}

std::string OptionLines(const std::vector<Option>& options) {
    constexpr std::size_t kWidth = 79;
    // Heads and help continue on the same line; a head longer than this does not widen the help
    // column.
    constexpr std::size_t kLongestBeside = 18;  // a longer head stands on a line of its own
    std::vector<std::string> heads;
    std::size_t column = 0;
    for (const auto& o : options) {
        std::string head = o.shortName != 0 ? std::string("-") + o.shortName + ", " + o.name : o.name;
        if (!o.value.empty()) head += " " + o.value;
        if (head.size() <= kLongestBeside) column = std::max(column, head.size());
        heads.push_back(std::move(head));
    }
    // For example, heads "--strong" (8) and "-n, --number N" (14) give a help column of 14 + 5 =
    // 19.
    column += 2 + 3;  // the indentation, and the gap after the longest head

    std::string text;
    for (std::size_t k = 0; k < options.size(); ++k) {
        std::string line = "  " + heads[k];
        // The indented head plus at least one space must fit before the column; otherwise the head
        // stands alone and the help starts on the next line.
        if (line.size() + 1 > column) {
            text += line + '\n';
            line.clear();
        }
        const std::string& help = options[k].help;
        std::size_t at = 0;
        while (at < help.size()) {
            const std::size_t end = std::min(help.find(' ', at), help.size());
            const std::string word = help.substr(at, end - at);
            at = end + 1;
            if (word.empty()) continue;
            // A line holding only the head or padding always takes its first word, even one too
            // long for the width, so no empty line is emitted.
            const bool fresh = line.size() <= column;
            if (!fresh && line.size() + 1 + word.size() > kWidth) {
                text += line + '\n';
                line.clear();
            }
            // The first word on a line is padded out to the column; later words get a single
            // space.
            if (line.size() < column) line.resize(column, ' ');
            else line += ' ';
            line += word;
        }
        text += line + '\n';
    }
    return text;
}

}  // namespace cloakbox::cli
