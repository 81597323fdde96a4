#include "JsonListing.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <sys/socket.h>

namespace {

const auto NoConverter = reinterpret_cast<iconv_t>(-1);
constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD
constexpr char HexDigits[] = "0123456789abcdef";

void AppendHexByte(unsigned char byte, std::string& out)
{
    out += HexDigits[byte >> 4];
    out += HexDigits[byte & 0x0F];
}

// Length of the UTF-8 sequence at the start of `text` (RFC 3629: no
// overlong forms, no surrogates, nothing past U+10FFFF), 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
    const unsigned char first = byte(0);
    if (first < 0x80)
        return 1;
    if (first >= 0xC2 && first <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (first >= 0xE0 && first <= 0xEF) {
        if (!continuation(1) || !continuation(2) || (first == 0xE0 && byte(1) < 0xA0) || (first == 0xED && byte(1) > 0x9F))
            return 0;
        return 3;
    }
    if (first >= 0xF0 && first <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3) || (first == 0xF0 && byte(1) < 0x90) ||
            (first == 0xF4 && byte(1) > 0x8F))
            return 0;
        return 4;
    }
    return 0;
}

// `text` as a JSON string: valid UTF-8 kept, anything else as U+FFFD, and
// every control character, C1 ones included, escaped.
void AppendJsonString(std::string_view text, std::string& out)
{
    out += '"';
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        const auto first = static_cast<unsigned char>(text[0]);
        const bool c1 = length == 2 && first == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
        if (length == 0) {
            out += Replacement;
            text.remove_prefix(1);
            continue;
        }
        if (first == '"' || first == '\\') {
            out += '\\';
            out += text[0];
        } else if (first < 0x20 || first == 0x7F || c1) {
            out += "\\u00";
            AppendHexByte(c1 ? static_cast<unsigned char>(text[1]) : first, out);
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    out += '"';
}

void AppendField(std::string_view name, std::string_view value, std::string& out)
{
    out += ",\"";
    out += name;
    out += "\":";
    out += value;
}

void AppendStringField(std::string_view name, std::string_view value, std::string& out)
{
    std::string quoted;
    AppendJsonString(value, quoted);
    AppendField(name, quoted, out);
}

// RFC 3339 in UTC with microseconds, as 2026-12-15T08:00:00.000001Z.
std::string Rfc3339(std::int64_t seconds, std::uint32_t microseconds)
{
    const auto time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char text[64] = "";
    if (!::gmtime_r(&time, &utc) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc) == 0)
        return "1970-01-01T00:00:00.000000Z";
    std::string stamp(text);
    std::string fraction = std::to_string(microseconds % 1000000);
    stamp += '.';
    stamp.append(6 - fraction.size(), '0');
    return stamp + fraction + 'Z';
}

std::string AddressText(const FlowAddress& address)
{
    char text[INET6_ADDRSTRLEN] = "";
    const int family = address.length == 4 ? AF_INET : AF_INET6;
    return ::inet_ntop(family, address.bytes.data(), text, sizeof text) ? text : "";
}

void AppendEndpoints(const Endpoints& endpoints, std::string& out)
{
    AppendStringField("source", AddressText(endpoints.source), out);
    AppendField("source_port", std::to_string(endpoints.sourcePort), out);
    AppendStringField("destination", AddressText(endpoints.destination), out);
    AppendField("destination_port", std::to_string(endpoints.destinationPort), out);
}

std::string_view FoundInName(FoundIn in)
{
    switch (in) {
    case FoundIn::RequestLine: return "request-line";
    case FoundIn::StatusLine: return "status-line";
    case FoundIn::Header: return "header";
    case FoundIn::Body: return "body";
    case FoundIn::Stream: return "stream";
    }
    return "stream";
}

// A field's bytes, "…" (U+2026) after them when they were cut.
std::string FieldText(const HeadField& field)
{
    std::string quoted;
    AppendJsonString(field.cut ? field.text + "\xE2\x80\xA6" : field.text, quoted);
    return quoted;
}

void AppendRequest(const RequestFields& request, std::string& out)
{
    std::string object;
    for (const auto& [name, field] : {std::pair{"method", &request.method}, std::pair{"host", &request.host},
                                      std::pair{"target", &request.target}, std::pair{"referer", &request.referer}}) {
        if (!field->Empty())
            AppendField(name, FieldText(*field), object);
    }
    object[0] = '{'; // for the comma AppendField put first
    AppendField("request", object + '}', out);
}

void AppendPlace(const FoundPlace& place, std::string& out)
{
    AppendStringField("found_in", FoundInName(place.in), out);
    if (place.in == FoundIn::Stream)
        return;
    AppendStringField("protocol", place.rtsp ? "rtsp" : "http", out);
    if (!place.header.empty())
        AppendStringField("header", place.header, out);
    if (place.status != 0)
        AppendField("status", std::to_string(place.status), out);
    if (!place.request.Empty())
        AppendRequest(place.request, out);
}

// Runs `converter` over all of `in`; false when a byte did not convert, each
// such byte then standing as U+FFFD (when converting to UTF-8) in `out`.
bool Convert(iconv_t converter, std::string_view in, std::string& out)
{
    if (converter == NoConverter)
        return false;
    bool exact = true;
    ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
    while (!in.empty()) {
        char buffer[256];
        char* inPointer = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        char* outPointer = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t converted = ::iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
        const int failure = converted == static_cast<std::size_t>(-1) ? errno : 0;
        out.append(buffer, static_cast<std::size_t>(outPointer - buffer));
        in.remove_prefix(in.size() - inLeft);
        if (failure != 0 && failure != E2BIG) {
            exact = false;
            out += Replacement;
            in.remove_prefix(1);
            ::iconv(converter, nullptr, nullptr, nullptr, nullptr);
        }
    }
    return exact;
}

} // namespace

JsonListing::JsonListing() : toUtf8(::iconv_open("UTF-8", "CP936")), fromUtf8(::iconv_open("CP936", "UTF-8")) {}

JsonListing::~JsonListing()
{
    if (toUtf8 != NoConverter)
        ::iconv_close(toUtf8);
    if (fromUtf8 != NoConverter)
        ::iconv_close(fromUtf8);
}

// True when `text` gives the address's bytes back exactly.
bool JsonListing::Converted(std::string_view address, std::string& text) const
{
    if (!Convert(toUtf8, address, text))
        return false;
    std::string back;
    return Convert(fromUtf8, text, back) && back == address;
}

std::string JsonListing::Entry(std::string_view address, const AddressOrigin& origin) const
{
    std::string text;
    const bool exact = Converted(address, text);
    std::string line = "{\"address\":";
    AppendJsonString(text, line);
    if (!exact) {
        std::string hex = "\"";
        for (const char c : address)
            AppendHexByte(static_cast<unsigned char>(c), hex);
        AppendField("address_hex", hex + '"', line);
    }
    AppendStringField("time", Rfc3339(origin.seconds, origin.microseconds), line);
    AppendStringField("file", origin.file, line);
    AppendField("frame", std::to_string(origin.frame), line);
    if (origin.endpoints)
        AppendEndpoints(*origin.endpoints, line);
    if (origin.place != nullptr)
        AppendPlace(*origin.place, line);
    line += "}\n";
    return line;
}
