#pragma once

#include "ListingFormat.h"
#include "ThoroughOptions.h"

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// What vexmora-scan was asked to do.
struct ScanRequest {
    enum class Action { Scan, ShowHelp, ShowVersion };
    Action action = Action::Scan;
    std::vector<std::string> files;        // in order; "-" is standard input
    std::optional<std::string> outputPath; // standard output when none
    bool raw = false;                      // raw bytes even to a terminal
    ListingFormat format = ListingFormat::Text;
    ThoroughOptions thorough;
};

// The arguments after the program name: `-o FILE` or `--output=FILE`,
// `--raw`, `--format=NAME` or `--format NAME`, `--help`, `--version`, the thorough scan's options, `--` to end
// the options, then one or more files.
// On wrong usage, the reason.
std::variant<ScanRequest, std::string> ParseCommandLine(std::span<const char* const> arguments);

// The usage text for --help, `program` being the name it was started by.
std::string UsageText(const std::string& program);
