#include "ThoroughOptions.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace {

// --thorough turns the thorough scan on; every other option needs it.
constexpr std::string_view EnablingOption = "--thorough";

// Where a row's help shows "(default X)" for its limit.
constexpr std::string_view DefaultMark = "{default}";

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

std::optional<std::string> Enable(const ThoroughOption&, std::string_view, ThoroughOptions& options)
{
    options.enabled = true;
    return std::nullopt;
}

std::vector<std::string> EnabledOf(const ThoroughOptions& options)
{
    return options.enabled ? std::vector<std::string>{""} : std::vector<std::string>{};
}

// A scheme is written with or without its colon; either way it is looked
// for with it, as addresses carry it.
std::optional<std::string> AddScheme(const ThoroughOption& option, std::string_view word, ThoroughOptions& options)
{
    std::string_view name = word;
    if (name.ends_with(':'))
        name.remove_suffix(1);
    if (!IsWordOf(name, "+-.") || name.size() >= LongestScheme)
        return std::string(option.name) +
               " takes a scheme name of letters, digits, '+', '-' or '.', such as rtmp: (got '" + std::string(word) +
               "')";
    options.schemes.push_back(std::string(name) + ':');
    return std::nullopt;
}

std::vector<std::string> SchemesOf(const ThoroughOptions& options)
{
    return options.schemes;
}

std::optional<std::string> AddExtension(const ThoroughOption& option, std::string_view word,
                                        ThoroughOptions& options)
{
    if (!word.starts_with('.') || !IsWordOf(word.substr(1), "-_~."))
        return std::string(option.name) + " takes a dot and letters, digits, '-', '_', '~' or '.', such as .mkv (got '" +
               std::string(word) + "')";
    options.extensions.emplace_back(word);
    return std::nullopt;
}

std::vector<std::string> ExtensionsOf(const ThoroughOptions& options)
{
    return options.extensions;
}

template <std::size_t ThoroughLimits::*Limit>
std::optional<std::string> SetLimit(const ThoroughOption& option, std::string_view value, ThoroughOptions& options)
{
    const auto size = ParseSize(value);
    if (!size)
        return std::string(option.name) + " takes a number of at least 1, with K, M or G if wanted (got '" +
               std::string(value) + "')";
    options.limits.*Limit = *size;
    return std::nullopt;
}

template <std::size_t ThoroughLimits::*Limit>
std::vector<std::string> LimitOf(const ThoroughOptions& options)
{
    return {std::to_string(options.limits.*Limit)};
}

// A byte count as ParseSize reads it, in the largest unit that divides it.
std::string SizeText(std::size_t bytes)
{
    constexpr std::string_view Units = "KMG";
    std::size_t unit = 0;
    while (unit < Units.size() && bytes != 0 && bytes % 1024 == 0) {
        bytes /= 1024;
        ++unit;
    }
    return unit == 0 ? std::to_string(bytes) : std::to_string(bytes) + Units[unit - 1];
}

template <std::size_t ThoroughLimits::*Limit>
std::string CountDefault(const ThoroughLimits& defaults)
{
    return std::to_string(defaults.*Limit);
}

template <std::size_t ThoroughLimits::*Limit>
std::string SizeDefault(const ThoroughLimits& defaults)
{
    return SizeText(defaults.*Limit);
}

constexpr std::array<ThoroughOption, 7> Table{{
    {.name = EnablingOption,
     .help = "find every stream address: TCP streams put back in order across packets, HTTP and RTSP bodies "
             "decoded (chunked, gzip, deflate, br, zstd), IPv6 too, any letter case; the options below need it",
     .windowHelp = "find every address a reader of the pages would find: TCP streams put back in order across "
                   "packets, HTTP and RTSP bodies decoded (chunked, gzip, deflate, br, zstd), IPv6 too, any letter "
                   "case; the options below need it",
     .set = Enable,
     .valuesOf = EnabledOf},
    {.name = "--scheme",
     .valueName = "WORD",
     .help = "also look for addresses beginning with WORD (rtmp:); may be repeated",
     .set = AddScheme,
     .valuesOf = SchemesOf},
    {.name = "--extension",
     .valueName = "WORD",
     .help = "also look for addresses ending in WORD (.mkv); may be repeated",
     .set = AddExtension,
     .valuesOf = ExtensionsOf},
    {.name = "--max-connections",
     .valueName = "N",
     .help = "connections followed at once, the least recently seen dropped first {default}",
     .set = SetLimit<&ThoroughLimits::connections>,
     .valuesOf = LimitOf<&ThoroughLimits::connections>,
     .shownDefault = CountDefault<&ThoroughLimits::connections>},
    {.name = "--max-out-of-order",
     .valueName = "BYTES",
     .help = "bytes held per direction while a segment is missing {default}",
     .set = SetLimit<&ThoroughLimits::outOfOrderBytesPerDirection>,
     .valuesOf = LimitOf<&ThoroughLimits::outOfOrderBytesPerDirection>,
     .shownDefault = SizeDefault<&ThoroughLimits::outOfOrderBytesPerDirection>},
    {.name = "--max-memory",
     .valueName = "BYTES",
     .help = "all the run keeps at once, a quarter of it for the list of addresses {default}",
     .windowHelp = "all the capture helper keeps for the connections it follows {default}",
     .set = SetLimit<&ThoroughLimits::totalBytes>,
     .valuesOf = LimitOf<&ThoroughLimits::totalBytes>,
     .shownDefault = SizeDefault<&ThoroughLimits::totalBytes>},
    {.name = "--max-body",
     .valueName = "BYTES",
     .help = "decoded bytes searched per message body {default}; a body is cut sooner once it decodes "
             "to more than 1000 times its coded bytes plus 1M",
     .windowHelp = "decoded bytes searched per message body {default}",
     .set = SetLimit<&ThoroughLimits::decodedBytesPerBody>,
     .valuesOf = LimitOf<&ThoroughLimits::decodedBytesPerBody>,
     .shownDefault = SizeDefault<&ThoroughLimits::decodedBytesPerBody>},
}};

std::string_view NameOf(std::string_view argument)
{
    return argument.substr(0, argument.find('='));
}

const ThoroughOption* Find(std::string_view argument)
{
    const auto found = std::find_if(Table.begin(), Table.end(),
                                    [&](const ThoroughOption& option) { return option.name == NameOf(argument); });
    return found == Table.end() ? nullptr : &*found;
}

// The usage's columns: options from the seventh, their help from the
// twenty-second, lines of at most 79.
constexpr std::size_t NameColumn = 6;
constexpr std::size_t HelpColumn = 21;
constexpr std::size_t LineWidth = 79;

std::vector<std::string> WordsOf(std::string_view text)
{
    std::vector<std::string> words;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(' '), text.size());
        if (end > 0)
            words.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return words;
}

// The words of the help of `option` as `program` shows it, the default
// filled in as one word so that "(default 64M)" is never cut in two.
std::vector<std::string> HelpWords(const ThoroughOption& option, const ThoroughLimits& defaults, UsageOf program)
{
    std::vector<std::string> words =
        WordsOf(program == UsageOf::Window && !option.windowHelp.empty() ? option.windowHelp : option.help);
    for (std::string& word : words) {
        const auto mark = word.find(DefaultMark);
        if (option.shownDefault != nullptr && mark != std::string::npos)
            word.replace(mark, DefaultMark.size(), "(default " + option.shownDefault(defaults) + ")");
    }
    return words;
}

// `words` filled into the help column after `line`, which is already as
// wide as the option column.
std::string Filled(std::string line, const std::vector<std::string>& words)
{
    std::string lines;
    bool started = false;
    for (const std::string& word : words) {
        if (started && line.size() + 1 + word.size() > LineWidth) {
            lines += line + '\n';
            line.assign(HelpColumn, ' ');
            started = false;
        }
        if (started)
            line += ' ';
        line += word;
        started = true;
    }
    return lines + line + '\n';
}

// An option whose name does not leave two spaces before the help column
// stands on a line of its own.
std::string UsageOfOption(const ThoroughOption& option, const std::vector<std::string>& help)
{
    std::string name = std::string(NameColumn, ' ') + std::string(option.name);
    if (!option.valueName.empty())
        name += ' ' + std::string(option.valueName);
    std::string above;
    if (name.size() + 2 > HelpColumn) {
        above = name + '\n';
        name.clear();
    }
    name.resize(HelpColumn, ' ');
    return above + Filled(name, help);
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

std::span<const ThoroughOption> ThoroughOptionTable()
{
    return Table;
}

bool IsThoroughOption(std::string_view argument)
{
    return Find(argument) != nullptr;
}

std::optional<std::string> SetThoroughOption(const ThoroughOption& option, std::string_view value,
                                             ThoroughOptions& options)
{
    if (option.name != EnablingOption && !options.firstDependent)
        options.firstDependent = std::string(option.name);
    return option.set(option, value, options);
}

std::optional<std::string> TakeThoroughOption(std::span<const char* const> arguments, std::size_t& index,
                                              ThoroughOptions& options)
{
    const std::string_view argument = arguments[index];
    const ThoroughOption& option = *Find(argument);
    const bool joined = argument.size() > option.name.size();
    std::string_view value;
    if (option.valueName.empty()) {
        if (joined)
            return std::string(option.name) + " takes no value";
    } else if (joined) {
        value = argument.substr(option.name.size() + 1);
    } else if (++index < arguments.size()) {
        value = arguments[index];
    } else {
        return "option " + std::string(option.name) + " needs a value";
    }
    return SetThoroughOption(option, value, options);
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

std::string ThoroughOptionHelp(const ThoroughOption& option, const ThoroughLimits& defaults, UsageOf program)
{
    std::string help;
    for (const std::string& word : HelpWords(option, defaults, program))
        help += (help.empty() ? "" : " ") + word;
    return help;
}

std::string ThoroughUsageText(const ThoroughLimits& defaults, UsageOf program)
{
    std::string usage;
    for (const ThoroughOption& option : Table)
        usage += UsageOfOption(option, HelpWords(option, defaults, program));
    return usage + Filled(std::string(HelpColumn, ' '), WordsOf("N and BYTES take K, M or G (powers of 1024)"));
}
