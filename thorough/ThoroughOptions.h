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

// True when `argument` is one of the thorough scan's options, alone or as
// `--name=VALUE`.
bool IsThoroughOption(std::string_view argument);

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

// The usage lines of these options.
std::string ThoroughUsageText();
