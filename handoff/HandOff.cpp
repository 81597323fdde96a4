#include "HandOff.h"

#include <algorithm>
#include <cstdint>

namespace {

// Beside what cannot stand in a URL as it is, the bytes that some common
// shell reads inside single quotes: fish takes \' and \\ as escapes, and
// tcsh expands history ('!') there. '`' too, which RFC 3986 allows in no URL
// and which would end a command substitution the line was pasted into. An
// address without them reads back the same from single quotes in every shell.
bool MustBeEncoded(std::uint8_t byte)
{
    return byte >= 0x80 || byte < 0x20 || byte == 0x7F || byte == ' ' || byte == '\'' || byte == '\\'
        || byte == '!' || byte == '`';
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool KeptInFileName(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'
        || c == '_';
}

// The last path segment: after the last '/', before any query or fragment.
std::string_view LastSegment(std::string_view address)
{
    const std::size_t end = std::min(address.find_first_of("?#"), address.size());
    address = address.substr(0, end);
    const std::size_t slash = address.rfind('/');
    return slash == std::string_view::npos ? address.substr(address.find(':') + 1) : address.substr(slash + 1);
}

std::string SafeStem(std::string_view segment)
{
    const std::size_t dot = segment.rfind('.');
    if (dot != std::string_view::npos && dot > 0)
        segment = segment.substr(0, dot);
    std::string stem;
    for (const char c : segment)
        stem += KeptInFileName(c) ? c : '_';
    const std::size_t first = stem.find_first_not_of(".-");
    stem.erase(0, std::min(first, stem.size()));
    stem.resize(std::min(stem.size(), MaxStemLength));
    return stem.empty() ? std::string("film") : stem;
}

void AppendEncoded(std::string& encoded, char c)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    const auto byte = static_cast<std::uint8_t>(c);
    if (!MustBeEncoded(byte)) {
        encoded += c;
        return;
    }
    encoded += '%';
    encoded += Hex[byte >> 4];
    encoded += Hex[byte & 0x0F];
}

} // namespace

std::string EncodedAddress(std::string_view address)
{
    const std::size_t colon = address.find(':');
    const std::size_t schemeLength = colon == std::string_view::npos ? 0 : colon;
    std::string encoded;
    encoded.reserve(address.size());
    for (std::size_t i = 0; i < address.size(); ++i)
        AppendEncoded(encoded, i < schemeLength ? LowerAscii(address[i]) : address[i]);
    return encoded;
}

std::string SchemeOf(std::string_view address)
{
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos)
        return {};
    std::string scheme(address.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), LowerAscii);
    return scheme;
}

std::string WithScheme(std::string_view address, std::string_view scheme)
{
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos)
        return std::string(address);
    return std::string(scheme) + std::string(address.substr(colon));
}

std::string PlayerAddress(std::string_view address)
{
    const std::string encoded = EncodedAddress(address);
    return SchemeOf(encoded) == "mmst" ? WithScheme(encoded, "mms") : encoded;
}

std::vector<std::string> RecordingSources(std::string_view address)
{
    const std::string encoded = EncodedAddress(address);
    if (SchemeOf(encoded) == "mms")
        return {WithScheme(encoded, "mmsh"), WithScheme(encoded, "mmst")};
    return {encoded};
}

std::string RecordingFileName(std::string_view address, int number)
{
    std::string name = SafeStem(LastSegment(address));
    if (number > 1)
        name += '-' + std::to_string(number);
    return name + ".mkv";
}

std::vector<std::string> CommandArguments(std::string_view source, std::string_view output)
{
    return {"-n", "-i", std::string(source), "-c", "copy", "--", std::string(output)};
}

std::vector<std::string> RecorderArguments(std::string_view source, std::string_view output)
{
    std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-loglevel", "error",
                                          "-nostats", "-progress", "pipe:1"};
    const std::vector<std::string> copying = CommandArguments(source, "file:" + std::string(output));
    arguments.insert(arguments.end(), copying.begin(), copying.end());
    return arguments;
}

std::string ShellQuoted(std::string_view argument)
{
    std::string quoted = "'";
    for (const char c : argument) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + '\'';
}

std::string DownloadCommand(std::string_view address)
{
    std::string command = ShellQuoted("ffmpeg");
    for (const std::string& argument : CommandArguments(RecordingSources(address).front(), RecordingFileName(address)))
        command += ' ' + ShellQuoted(argument);
    return command;
}

std::string M3uLine(std::string_view address)
{
    return EncodedAddress(address) + '\n';
}

std::string PlaylistText(const std::vector<std::string>& addresses)
{
    std::string text(M3uHeader);
    for (const std::string& address : addresses)
        text += M3uLine(address);
    return text;
}
