#include "HttpText.h"

#include <algorithm>

namespace HttpText {

char Lower(char byte) { return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : byte; }

bool SameFolded(std::string_view text, std::string_view lower)
{
    return text.size() == lower.size()
        && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) { return Lower(a) == b; });
}

std::string_view Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

std::string_view WithoutLineEnd(std::string_view line)
{
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

namespace {

// tchar of RFC 9110, 5.6.2.
bool IsTokenByte(char byte)
{
    const char lower = Lower(byte);
    return (lower >= 'a' && lower <= 'z') || (byte >= '0' && byte <= '9')
        || std::string_view("!#$%&'*+-.^_`|~").find(byte) != std::string_view::npos;
}

} // namespace

bool IsToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenByte); }

bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char byte) { return byte >= '0' && byte <= '9'; });
}

bool IsVersion(std::string_view text, bool& rtsp)
{
    rtsp = text == "RTSP/1.0";
    return rtsp || text == "HTTP/1.0" || text == "HTTP/1.1";
}

namespace {

// Leading zeros are legal and change nothing, so only the digits after them
// count against a bound.
std::string_view WithoutLeadingZeros(std::string_view digits)
{
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

} // namespace

std::optional<std::uint64_t> Decimal(std::string_view text)
{
    if (!IsDigits(text))
        return std::nullopt;
    text = WithoutLeadingZeros(text);
    if (text.size() > 18)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char digit : text)
        value = value * 10 + static_cast<std::uint64_t>(digit - '0');
    return value;
}

std::optional<std::uint64_t> Hexadecimal(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    text = WithoutLeadingZeros(text);
    if (text.size() > 15)
        return std::nullopt;
    std::uint64_t value = 0;
    for (const char digit : text) {
        const char lower = Lower(digit);
        const int nibble = digit >= '0' && digit <= '9' ? digit - '0' : lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
        if (nibble < 0)
            return std::nullopt;
        value = value << 4 | static_cast<std::uint64_t>(nibble);
    }
    return value;
}

std::string_view LastCoding(std::string_view value)
{
    const auto comma = value.rfind(',');
    return Trimmed(comma == std::string_view::npos ? value : value.substr(comma + 1));
}

} // namespace HttpText
