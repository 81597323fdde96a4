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
    std::vector<std::string> arguments;
    for (const ThoroughOption& option : ThoroughOptionTable()) {
        for (const std::string& value : option.valuesOf(options))
            arguments.push_back(option.valueName.empty() ? std::string(option.name)
                                                         : std::string(option.name) + "=" + value);
    }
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
