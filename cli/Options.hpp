// SPDX-License-Identifier: GPL-3.0-or-later
// The options of cloakbox-cli's commands, declared as tables, and the one
// parser that reads every command's arguments against its table.
//
// Options may stand before, between or after the operands; "--" ends them.
// An option that takes a value takes the next word, whatever it is. A lone
// "-" is an operand. "-h" and "--help" ask for the command's help wherever
// they stand among the options, even after a usage error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cloakbox::cli {

// What an option's value may be.
struct Range {
    enum class Kind { Text, Number, Day, Letters };
    Kind kind = Kind::Text;
    std::int32_t min = 0, max = 0;  // Number: a whole number from min to max
    std::string letters{};          // Letters: any of these, each any number of times

    static Range Number(std::int32_t low, std::int32_t high) { return {Kind::Number, low, high, {}}; }
    // A day YYYY-MM-DD from 1980-01-01 to 2099-12-31 (the packed date-time's years).
    static Range Day() { return {Kind::Day, 0, 0, {}}; }
    static Range Letters(std::string set) { return {Kind::Letters, 0, 0, std::move(set)}; }
};

struct Option {
    std::string name{};     // "--multiplier"
    char shortName = 0;     // '0' for "-0"; 0 when there is none
    std::string value{};    // the value's name in usage lines ("N"); empty for a switch
    Range range{};          // what the value may be
    std::string help{};     // one paragraph for --help; it names the range
};

// "a whole number from 0 to 11", "a day from 1980-01-01 to 2099-12-31", ...
std::string Describe(const Range& range);

// The packed date-time of a day ("YYYY-MM-DD") at 20:26:36 local time;
// 0 when it is not a day from 1980-01-01 to 2099-12-31.
std::uint32_t PackedDay(const std::string& text);

struct Parsed;

// The options that were given, and the operands.
class Arguments {
public:
    std::vector<std::string> operands;

    // Whether the option was given (name as in the table, e.g. "--strong").
    bool Has(std::string_view name) const;
    // The value it was given last; `fallback` when it was not given.
    std::string Value(std::string_view name, const std::string& fallback = {}) const;
    // The same for an option whose range is Number.
    std::int32_t Number(std::string_view name, std::int32_t fallback) const;

private:
    friend Parsed Parse(const std::vector<Option>& options, const std::vector<std::string>& args);
    const Option& Declared(std::string_view name) const;
    const std::vector<Option>* options_ = nullptr;
    std::vector<std::pair<std::string, std::string>> given_;  // option name, value
};

struct Parsed {
    Arguments arguments;
    bool help = false;   // -h or --help stood among the options
    std::string error;   // the first usage error; empty when there is none
};

Parsed Parse(const std::vector<Option>& options, const std::vector<std::string>& args);

// The options' lines of --help: the option and its value, its help text
// beside it, wrapped to the terminal's usual 79 columns.
std::string OptionLines(const std::vector<Option>& options);

}  // namespace cloakbox::cli
