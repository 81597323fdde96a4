#include "PlainSearch.h"

#include "ReferenceExtractor.h"

std::optional<PatternHit> PlainSchemeSearch(std::span<const std::uint8_t> bytes)
{
    return ReferenceFindFirstOfTable(bytes, StreamSchemes);
}

std::optional<PatternHit> PlainExtensionSearch(std::span<const std::uint8_t> bytes)
{
    return ReferenceFindFirstOfTable(bytes, MediaExtensions);
}

std::optional<std::string_view> PlainCut(std::span<const std::uint8_t> payload)
{
    return ReferenceCut(payload);
}
