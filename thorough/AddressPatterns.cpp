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

AddressPatterns AddressPatterns::DefaultWith(const std::vector<std::string>& moreSchemes,
                                             const std::vector<std::string>& moreExtensions)
{
    AddressPatterns patterns = Default();
    patterns.schemes.insert(patterns.schemes.end(), moreSchemes.begin(), moreSchemes.end());
    patterns.extensions.insert(patterns.extensions.end(), moreExtensions.begin(), moreExtensions.end());
    return patterns;
}
