#include "ThoroughOptions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace {

enum class Kind { Enable, Scheme, Extension, Connections, OutOfOrder, Memory, Body };

struct OptionName {
    std::string_view name;
    Kind kind;
};

constexpr std::array<OptionName, 7> Options{{
    {"--thorough", Kind::Enable},
    {"--scheme", Kind::Scheme},
    {"--extension", Kind::Extension},
    {"--max-connections", Kind::Connections},
    {"--max-out-of-order", Kind::OutOfOrder},
    {"--max-memory", Kind::Memory},
    {"--max-body", Kind::Body},
}};

std::string_view NameOf(std::string_view argument)
{
    return argument.substr(0, argument.find('='));
}

const OptionName* Find(std::string_view argument)
{
    const auto found = std::find_if(Options.begin(), Options.end(),
                                    [&](const OptionName& option) { return option.name == NameOf(argument); });
    return found == Options.end() ? nullptr : &*found;
}

// The thorough scanner looks back this far from a ':' for a scheme, colon
// included; a longer one could never be found.
constexpr std::size_t LongestScheme = 16;

bool IsAsciiAlphanumeric(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// What may stand in a scheme's name (RFC 3986, 3.1) or in an extension: only
// bytes that also belong to an address, so that every pattern given can match.
bool IsWordOf(std::string_view text, std::string_view others)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
        return IsAsciiAlphanumeric(c) || others.find(c) != std::string_view::npos;
    });
}

// A scheme is written with or without its colon; either way it is looked
// for with it, as addresses carry it.
std::optional<std::string> AddScheme(std::string_view word, ThoroughOptions& options)
{
    std::string_view name = word;
    if (name.ends_with(':'))
        name.remove_suffix(1);
    if (!IsWordOf(name, "+-.") || name.size() >= LongestScheme)
        return "--scheme takes a scheme name of letters, digits, '+', '-' or '.', such as rtmp: (got '" +
               std::string(word) + "')";
    options.schemes.push_back(std::string(name) + ':');
    return std::nullopt;
}

std::optional<std::string> AddExtension(std::string_view word, ThoroughOptions& options)
{
    if (!word.starts_with('.') || !IsWordOf(word.substr(1), "-_~."))
        return "--extension takes a dot and letters, digits, '-', '_', '~' or '.', such as .mkv (got '" +
               std::string(word) + "')";
    options.extensions.emplace_back(word);
    return std::nullopt;
}

std::optional<std::string> SetLimit(std::string_view name, std::string_view value, std::size_t& limit)
{
    const auto size = ParseSize(value);
    if (!size)
        return std::string(name) + " takes a number of at least 1, with K, M or G if wanted (got '" +
               std::string(value) + "')";
    limit = *size;
    return std::nullopt;
}

std::optional<std::string> Apply(Kind kind, std::string_view name, std::string_view value, ThoroughOptions& options)
{
    switch (kind) {
    case Kind::Enable:
        return std::nullopt;
    case Kind::Scheme:
        return AddScheme(value, options);
    case Kind::Extension:
        return AddExtension(value, options);
    case Kind::Connections:
        return SetLimit(name, value, options.limits.connections);
    case Kind::OutOfOrder:
        return SetLimit(name, value, options.limits.outOfOrderBytesPerDirection);
    case Kind::Memory:
        return SetLimit(name, value, options.limits.totalBytes);
    case Kind::Body:
        return SetLimit(name, value, options.limits.decodedBytesPerBody);
    }
    return std::nullopt;
}

} // namespace

std::size_t ResultListBytes(const ThoroughOptions& options)
{
    return options.limits.totalBytes / 4;
}

ThoroughLimits EngineLimits(const ThoroughOptions& options)
{
    ThoroughLimits limits = options.limits;
    limits.totalBytes -= ResultListBytes(options);
    return limits;
}

bool IsThoroughOption(std::string_view argument)
{
    return Find(argument) != nullptr;
}

std::optional<std::string> TakeThoroughOption(std::span<const char* const> arguments, std::size_t& index,
                                              ThoroughOptions& options)
{
    const std::string_view argument = arguments[index];
    const OptionName& option = *Find(argument);
    const bool joined = argument.size() > option.name.size();
    if (option.kind == Kind::Enable) {
        if (joined)
            return "--thorough takes no value";
        options.enabled = true;
        return std::nullopt;
    }
    if (!options.firstDependent)
        options.firstDependent = std::string(option.name);
    std::string_view value;
    if (joined)
        value = argument.substr(option.name.size() + 1);
    else if (++index < arguments.size())
        value = arguments[index];
    else
        return "option " + std::string(option.name) + " needs a value";
    return Apply(option.kind, option.name, value, options);
}

std::optional<std::string> CheckThoroughOptions(const ThoroughOptions& options)
{
    if (!options.enabled && options.firstDependent)
        return "option " + *options.firstDependent + " needs --thorough";
    return std::nullopt;
}

std::optional<std::size_t> ParseSize(std::string_view text)
{
    std::size_t shift = 0;
    if (!text.empty()) {
        const std::string_view units = "KMG";
        const auto unit = units.find(text.back());
        if (unit != std::string_view::npos) {
            shift = 10 * (unit + 1);
            text.remove_suffix(1);
        }
    }
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number == 0 ||
        number > std::numeric_limits<std::size_t>::max() >> shift)
        return std::nullopt;
    return number << shift;
}

std::string ThoroughUsageText()
{
    const ThoroughLimits defaults;
    const auto mib = [](std::size_t bytes) { return std::to_string(bytes >> 20) + "M"; };
    return "      --thorough     find every stream address: TCP streams put back in order\n"
           "                     across packets, HTTP and RTSP bodies decoded (chunked,\n"
           "                     gzip, deflate, br, zstd), IPv6 too, any letter case;\n"
           "                     the options below need it\n"
           "      --scheme WORD  also look for addresses beginning with WORD (rtmp:);\n"
           "                     may be repeated\n"
           "      --extension WORD\n"
           "                     also look for addresses ending in WORD (.mkv); may be\n"
           "                     repeated\n"
           "      --max-connections N\n"
           "                     connections followed at once, the least recently seen\n"
           "                     dropped first (default " + std::to_string(defaults.connections) + ")\n"
           "      --max-out-of-order BYTES\n"
           "                     bytes held per direction while a segment is missing\n"
           "                     (default " + mib(defaults.outOfOrderBytesPerDirection) + ")\n"
           "      --max-memory BYTES\n"
           "                     all the run keeps at once, a quarter of it for the\n"
           "                     list of addresses (default " + mib(defaults.totalBytes) + ")\n"
           "      --max-body BYTES\n"
           "                     decoded bytes searched per message body (default " +
           mib(defaults.decodedBytesPerBody) + "); a body\n"
           "                     is cut sooner once it decodes to more than 1000 times\n"
           "                     its coded bytes plus 1M\n"
           "                     N and BYTES take K, M or G (powers of 1024)\n";
}
