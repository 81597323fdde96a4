// The thorough options' table against everything made from it: the
// scanner's command line and usage, the window's command line and usage, the
// capture helper's arguments the window writes and the helper checks, and
// the manual pages.
#include "CommandLine.h"
#include "HelperOptions.h"
#include "ReadFile.h"
#include "ThoroughOptions.h"
#include "WindowOptions.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace {

// A value for each option, apart from both the scanner's and the desktop's
// defaults, so that taking it shows; an option without one fails below.
const std::map<std::string_view, std::string> Samples = {
    {"--thorough", ""},
    {"--scheme", "rtmp"},
    {"--extension", ".mkv"},
    {"--max-connections", "100"},
    {"--max-out-of-order", "3K"},
    {"--max-memory", "5M"},
    {"--max-body", "7G"},
};

std::vector<std::string> CommandLineOf(const ThoroughOption& option, const std::string& value)
{
    std::vector<std::string> arguments{"--thorough", std::string(option.name)};
    if (!option.valueName.empty())
        arguments.push_back(value);
    return arguments;
}

std::vector<const char*> Pointers(const std::vector<std::string>& arguments)
{
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments)
        pointers.push_back(argument.c_str());
    return pointers;
}

ThoroughOptions Scanned(std::vector<std::string> arguments)
{
    arguments.push_back("a.pcap");
    const auto parsed = ParseCommandLine(Pointers(arguments));
    EXPECT_TRUE(std::holds_alternative<ScanRequest>(parsed)) << std::get<std::string>(parsed);
    return std::holds_alternative<ScanRequest>(parsed) ? std::get<ScanRequest>(parsed).thorough : ThoroughOptions{};
}

std::variant<ThoroughOptions, WindowExit> Windowed(const std::vector<std::string>& arguments)
{
    QStringList list{QStringLiteral("vexmora")};
    for (const std::string& argument : arguments)
        list.append(QString::fromStdString(argument));
    return WindowOptionsOf(list);
}

// Text with every run of spaces and line breaks as one space, so that a
// help is found however the usage wraps it.
std::string Squeezed(const std::string& text)
{
    std::string squeezed;
    for (const char c : text) {
        const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
        if (!space)
            squeezed += c;
        else if (!squeezed.empty() && squeezed.back() != ' ')
            squeezed += ' ';
    }
    return squeezed;
}

std::string UsageEntry(const ThoroughOption& option, const ThoroughLimits& defaults, UsageOf program)
{
    std::string entry(option.name);
    if (!option.valueName.empty())
        entry += " " + std::string(option.valueName);
    return entry + " " + ThoroughOptionHelp(option, defaults, program);
}

// The manual's entry for an option: ".B \-\-thorough", or
// ".BI \-\-max\-body " BYTES"" with the value's name in either letter case.
bool ManualDescribes(const std::string& page, const ThoroughOption& option)
{
    std::string name;
    for (const char c : option.name)
        name += c == '-' ? std::string("\\-") : std::string(1, c);
    std::string expected = (option.valueName.empty() ? ".B " : ".BI ") + name;
    if (!option.valueName.empty())
        expected += " \" " + std::string(option.valueName) + "\"";
    const auto lower = [](std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        if (lower(line) == lower(expected))
            return true;
    }
    return false;
}

TEST(ThoroughOptionTable, EveryOptionMeansTheSameToTheScannerTheWindowAndTheHelper)
{
    const std::string scannerUsage = Squeezed(UsageText("vexmora-scan"));
    const auto windowHelp = Windowed({"--help"});
    ASSERT_TRUE(std::holds_alternative<WindowExit>(windowHelp));
    const std::string windowUsage = Squeezed(std::get<WindowExit>(windowHelp).text);
    const char* source = std::getenv("VEXMORA_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string scannerManual = ReadFile(std::string(source) + "/man/vexmora-scan.1");
    const std::string windowManual = ReadFile(std::string(source) + "/man/vexmora.1");
    ThoroughOptions defaults;
    defaults.limits = DesktopThoroughLimits();

    for (const ThoroughOption& option : ThoroughOptionTable()) {
        SCOPED_TRACE(option.name);
        const auto sample = Samples.find(option.name);
        ASSERT_NE(sample, Samples.end()) << "give the option a value in Samples";
        const std::vector<std::string> arguments = CommandLineOf(option, sample->second);

        const ThoroughOptions scanned = Scanned(arguments);
        const auto windowed = Windowed(arguments);
        ASSERT_TRUE(std::holds_alternative<ThoroughOptions>(windowed)) << std::get<WindowExit>(windowed).text;
        const ThoroughOptions& taken = std::get<ThoroughOptions>(windowed);
        EXPECT_NE(option.valuesOf(taken), option.valuesOf(ThoroughOptions{}));
        EXPECT_NE(option.valuesOf(taken), option.valuesOf(defaults));
        EXPECT_EQ(option.valuesOf(scanned), option.valuesOf(taken));

        const auto helped = HelperOptionsOf(Pointers(HelperArgumentsOf(taken)));
        ASSERT_TRUE(std::holds_alternative<ThoroughOptions>(helped)) << std::get<std::string>(helped);
        for (const ThoroughOption& each : ThoroughOptionTable())
            EXPECT_EQ(each.valuesOf(std::get<ThoroughOptions>(helped)), each.valuesOf(taken)) << each.name;

        EXPECT_NE(scannerUsage.find(UsageEntry(option, ThoroughLimits{}, UsageOf::Scanner)), std::string::npos);
        EXPECT_NE(windowUsage.find(UsageEntry(option, DesktopThoroughLimits(), UsageOf::Window)), std::string::npos);
        EXPECT_TRUE(ManualDescribes(scannerManual, option)) << "man/vexmora-scan.1";
        EXPECT_TRUE(ManualDescribes(windowManual, option)) << "man/vexmora.1";
    }
}

TEST(ThoroughOptionTable, TheUsageFitsInEightyColumns)
{
    for (const UsageOf program : {UsageOf::Scanner, UsageOf::Window}) {
        std::istringstream lines(ThoroughUsageText(ThoroughLimits{}, program));
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 79u) << line;
    }
}

} // namespace
