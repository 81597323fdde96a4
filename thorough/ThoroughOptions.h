#pragma once

#include "ThoroughLimits.h"

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The options of the thorough scan (--thorough and those that only it
// takes), as given on the command line.
struct ThoroughOptions {
    bool enabled = false;
    std::vector<std::string> schemes;    // added to the built-in schemes, each ending in ':'
    std::vector<std::string> extensions; // added to the built-in extensions, each beginning with '.'
    ThoroughLimits limits;
    std::optional<std::string> firstDependent; // the first option given that needs --thorough
};

// --max-memory bounds the whole run: the result list, its text and index,
// takes up to a quarter of it, the thorough engine the rest.
std::size_t ResultListBytes(const ThoroughOptions& options);
ThoroughLimits EngineLimits(const ThoroughOptions& options);

// One of the thorough scan's options, as the scanner's usage, the window's
// command line and the capture helper's arguments all take it from
// ThoroughOptionTable(): adding an option is one row of that table (in
// ThoroughOptions.cpp) and the functions it names.
struct ThoroughOption {
    std::string_view name; // "--max-body"
    std::string_view valueName = {}; // "BYTES"; empty for an option that takes no value
    // The usage text, one paragraph that the usage wraps, in which
    // "{default}" stands for "(default X)" with the limit's default. Then
    // the window's text where the window means or words it otherwise (its
    // limits bound the capture helper alone); empty when it says the same.
    std::string_view help;
    std::string_view windowHelp = {};
    // Takes one value (empty for an option without one) into `options`;
    // the reason when the value is wrong.
    std::optional<std::string> (*set)(const ThoroughOption& option, std::string_view value,
                                      ThoroughOptions& options);
    // The values `options` holds for this option, each as `set` takes it, so
    // that giving them again yields the same options: none when it is not
    // given, one empty value for a given option that takes none.
    std::vector<std::string> (*valuesOf)(const ThoroughOptions& options);
    // The default shown in the usage, from the limits in force.
    std::string (*shownDefault)(const ThoroughLimits& defaults) = nullptr;
};

// Every thorough option, --thorough first, in the order the usage shows them.
std::span<const ThoroughOption> ThoroughOptionTable();

// True when `argument` is one of the thorough scan's options, alone or as
// `--name=VALUE`.
bool IsThoroughOption(std::string_view argument);

// Takes `value` for `option` (a row of the table) into `options`, noting
// the first option given that needs --thorough; the reason when the value is
// wrong.
std::optional<std::string> SetThoroughOption(const ThoroughOption& option, std::string_view value,
                                             ThoroughOptions& options);

// Takes the option at arguments[index], and its value from the same argument
// or the next one (moving index past it); the reason on wrong usage.
std::optional<std::string> TakeThoroughOption(std::span<const char* const> arguments, std::size_t& index,
                                              ThoroughOptions& options);

// Once every argument is read: the reason when an option was given that
// needs --thorough without it.
std::optional<std::string> CheckThoroughOptions(const ThoroughOptions& options);

// A byte count or number as the options take it: decimal digits with an
// optional K, M or G (powers of 1024), at least 1; none when malformed or
// too large.
std::optional<std::size_t> ParseSize(std::string_view text);

// Whose usage: the scanner's, or the window's (whose limits bound the
// capture helper).
enum class UsageOf { Scanner, Window };

// The help of `option` as `program` shows it, its default filled in.
std::string ThoroughOptionHelp(const ThoroughOption& option, const ThoroughLimits& defaults, UsageOf program);

// The usage lines of these options, with `defaults` shown, wrapped to 79
// columns.
std::string ThoroughUsageText(const ThoroughLimits& defaults, UsageOf program);
