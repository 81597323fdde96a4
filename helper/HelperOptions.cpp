#include "HelperOptions.h"

#include <string_view>

ThoroughLimits DesktopThoroughLimits()
{
    ThoroughLimits limits;
    limits.connections = 16384;
    limits.totalBytes = std::size_t{64} << 20;
    limits.outOfOrderBytesPerDirection = std::size_t{256} << 10;
    limits.decodedBytesPerBody = std::size_t{16} << 20;
    return limits;
}

std::vector<std::string> HelperArgumentsOf(const ThoroughOptions& options)
{
    if (!options.enabled)
        return {};
    std::vector<std::string> arguments{"--thorough"};
    for (const std::string& scheme : options.schemes)
        arguments.push_back("--scheme=" + scheme);
    for (const std::string& extension : options.extensions)
        arguments.push_back("--extension=" + extension);
    const ThoroughLimits& limits = options.limits;
    arguments.push_back("--max-connections=" + std::to_string(limits.connections));
    arguments.push_back("--max-out-of-order=" + std::to_string(limits.outOfOrderBytesPerDirection));
    arguments.push_back("--max-memory=" + std::to_string(limits.totalBytes));
    arguments.push_back("--max-body=" + std::to_string(limits.decodedBytesPerBody));
    return arguments;
}

std::variant<ThoroughOptions, std::string> HelperOptionsOf(std::span<const char* const> arguments)
{
    ThoroughOptions options;
    options.limits = DesktopThoroughLimits();
    if (arguments.empty())
        return options;
    if (std::string_view(arguments[0]) != "--thorough")
        return "the first argument must be --thorough";
    options.enabled = true;
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        const std::string_view argument = arguments[index];
        // A value always travels in its option's argument, so no argument
        // is ever taken for a value it was not meant to be.
        if (!IsThoroughOption(argument) || argument.find('=') == std::string_view::npos)
            return "unexpected argument '" + std::string(argument) + "'";
        if (const auto reason = TakeThoroughOption(arguments, index, options))
            return *reason;
    }
    return options;
}
