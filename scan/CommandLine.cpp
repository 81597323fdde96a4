#include "CommandLine.h"

#include <string_view>

namespace {

constexpr std::string_view OutputPrefix = "--output=";
constexpr std::string_view FormatPrefix = "--format=";

bool IsOption(std::string_view argument)
{
    return argument.size() > 1 && argument[0] == '-';
}

// One option at arguments[index]; moves index past any value it takes.
std::optional<std::string> TakeOption(std::span<const char* const> arguments, std::size_t& index,
                                      ScanRequest& request)
{
    const std::string_view argument = arguments[index];
    if (argument == "--help" || argument == "-h") {
        request.action = ScanRequest::Action::ShowHelp;
    } else if (argument == "--version") {
        request.action = ScanRequest::Action::ShowVersion;
    } else if (argument == "--raw") {
        request.raw = true;
    } else if (argument == "-o" || argument.starts_with(OutputPrefix)) {
        if (request.outputPath)
            return "only one output file may be given";
        if (argument != "-o")
            request.outputPath = std::string(argument.substr(OutputPrefix.size()));
        else if (++index < arguments.size())
            request.outputPath = arguments[index];
        else
            return "option -o needs a file name";
        if (request.outputPath->empty())
            return "the output file name is empty";
    } else if (argument == "--format" || argument.starts_with(FormatPrefix)) {
        std::string_view name;
        if (argument != "--format")
            name = argument.substr(FormatPrefix.size());
        else if (++index < arguments.size())
            name = arguments[index];
        else
            return "option --format needs a format: text, m3u or json";
        const auto format = ListingFormatNamed(name);
        if (!format)
            return "unknown format '" + std::string(name) + "': text, m3u or json";
        request.format = *format;
    } else if (IsThoroughOption(argument)) {
        return TakeThoroughOption(arguments, index, request.thorough);
    } else {
        return "unknown option " + std::string(argument);
    }
    return std::nullopt;
}

} // namespace

std::variant<ScanRequest, std::string> ParseCommandLine(std::span<const char* const> arguments)
{
    ScanRequest request;
    bool optionsEnded = false;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view argument = arguments[index];
        if (optionsEnded || !IsOption(argument)) {
            request.files.emplace_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (auto problem = TakeOption(arguments, index, request)) {
            return *problem;
        }
    }
    if (auto problem = CheckThoroughOptions(request.thorough))
        return *problem;
    if (request.action == ScanRequest::Action::Scan && request.files.empty())
        return std::string("no capture file given");
    return request;
}

std::string UsageText(const std::string& program)
{
    return "Usage: " + program + " [-o FILE] [--raw] [--format FORMAT] [--thorough [OPTION]...] CAPTURE...\n"
           "Lists the stream addresses found in the TCP payloads of IPv4 packets in\n"
           "capture files (pcap or pcapng), once each, every address followed by CR LF.\n"
           "\n"
           "  CAPTURE            a capture file; - reads standard input, so that\n"
           "                     tcpdump -w - | " + program + " - shows addresses as they pass\n"
           "  -o, --output=FILE  write the addresses to FILE, replacing it only once\n"
           "                     complete, instead of to standard output\n"
           "      --raw          write raw bytes to a terminal too; by default a terminal\n"
           "                     shows control bytes as \\xNN and the text in its own\n"
           "                     character set (files and pipes always get raw bytes)\n"
           "      --format=FORMAT  text (the default): each address's bytes and CR LF;\n"
           "                     m3u: a playlist, #EXTM3U and an address a line, bytes\n"
           "                     of 0x80 and above, controls and spaces %-encoded;\n"
           "                     json: JSON Lines, one object per address with the\n"
           "                     packet's time, file, frame and endpoints\n"
           "  -h, --help         show this help and exit\n"
           "      --version      show the version and exit\n" +
           ThoroughUsageText(ThoroughLimits{}, UsageOf::Scanner) +
           "\n"
           "Link types: Ethernet (with 802.1Q/802.1ad tags), Linux cooked v1 and v2,\n"
           "raw IP, BSD and OpenBSD loopback; IPv6 with --thorough.\n"
           "Exit status: 0 when every file was read whole, 1 when a file could not be\n"
           "read or was damaged (the addresses before the damage are still written) or\n"
           "the output failed, 2 on wrong usage.\n";
}
