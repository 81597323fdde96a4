#pragma once

#include "StreamAddressExtractor.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The searches written the slow, obvious way: every table entry in order,
// every start position in order, byte by byte. The fast searches must give
// exactly these answers.

inline std::optional<std::size_t> ReferenceFind(std::span<const std::uint8_t> bytes,
                                                std::string_view pattern)
{
    for (std::size_t start = 0; start + pattern.size() <= bytes.size(); ++start) {
        std::size_t matched = 0;
        while (matched < pattern.size()
               && bytes[start + matched] == static_cast<std::uint8_t>(pattern[matched]))
            ++matched;
        if (matched == pattern.size())
            return start;
    }
    return std::nullopt;
}

template <std::size_t N>
std::optional<PatternHit> ReferenceFindFirstOfTable(std::span<const std::uint8_t> bytes,
                                                    const std::array<std::string_view, N>& table)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (const auto at = ReferenceFind(bytes, table[i]))
            return PatternHit{i, *at};
    }
    return std::nullopt;
}

inline std::optional<std::string_view> ReferenceCut(std::span<const std::uint8_t> payload)
{
    const auto scheme = ReferenceFindFirstOfTable(payload, StreamSchemes);
    if (!scheme)
        return std::nullopt;
    std::size_t end = scheme->position;
    while (end < payload.size() && payload[end] != 0)
        ++end;
    const auto range = payload.subspan(scheme->position, end - scheme->position);
    const auto extension = ReferenceFindFirstOfTable(range, MediaExtensions);
    if (!extension)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(range.data()),
                            extension->position + MediaExtensions[extension->tableIndex].size());
}
