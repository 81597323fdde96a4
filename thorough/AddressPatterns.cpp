#include "AddressPatterns.h"

#include "StreamAddressExtractor.h"

AddressPatterns AddressPatterns::Default()
{
    AddressPatterns patterns;
    for (const std::string_view scheme : StreamSchemes)
        patterns.schemes.emplace_back(scheme);
    for (const std::string_view extension : MediaExtensions)
        patterns.extensions.emplace_back(extension);
    return patterns;
}
