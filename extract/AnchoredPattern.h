#pragma once

#include "StreamAddressExtractor.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// A pattern compared as one masked word: the bytes on one side of its anchor
// byte (':' ends every scheme, '.' begins every extension), packed first byte
// lowest. No pattern byte is NUL, so the zeros that stand in for bytes beyond
// either end of the span never match.
struct AnchoredPattern {
    std::uint32_t key;
    std::uint32_t mask;
    std::size_t length;
};

constexpr std::uint32_t Pack(std::string_view bytes)
{
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        word |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
    return word;
}

constexpr bool FitsAnchored(std::string_view pattern, char anchor, bool anchorLast)
{
    if (pattern.size() < 2 || pattern.size() > 5)
        return false;
    if ((anchorLast ? pattern.back() : pattern.front()) != anchor)
        return false;
    for (const char byte : pattern) {
        if (byte == '\0')
            return false;
    }
    return true;
}

// A scheme's letters are the high bytes of the word of the four bytes just
// before its colon.
inline constexpr std::array<AnchoredPattern, StreamSchemes.size()> SchemeWords = [] {
    std::array<AnchoredPattern, StreamSchemes.size()> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view letters = StreamSchemes[i].substr(0, StreamSchemes[i].size() - 1);
        const std::size_t shift = 8 * (4 - letters.size());
        words[i] = {Pack(letters) << shift, 0xFFFFFFFFu << shift, StreamSchemes[i].size()};
    }
    return words;
}();

// An extension's letters are the low bytes of the word of the four bytes just
// after its dot.
inline constexpr std::array<AnchoredPattern, MediaExtensions.size()> ExtensionWords = [] {
    std::array<AnchoredPattern, MediaExtensions.size()> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view letters = MediaExtensions[i].substr(1);
        words[i] = {Pack(letters), 0xFFFFFFFFu >> (8 * (4 - letters.size())), MediaExtensions[i].size()};
    }
    return words;
}();

static_assert(std::ranges::all_of(StreamSchemes, [](std::string_view s) { return FitsAnchored(s, ':', true); }));
static_assert(std::ranges::all_of(MediaExtensions, [](std::string_view e) { return FitsAnchored(e, '.', false); }));

inline std::uint32_t Byte(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t shift)
{
    return static_cast<std::uint32_t>(bytes[at]) << shift;
}

// The four bytes before `end`, zeros where the span has none.
inline std::uint32_t WordBefore(std::span<const std::uint8_t> bytes, std::size_t end)
{
    if (end >= 4)
        return Byte(bytes, end - 4, 0) | Byte(bytes, end - 3, 8) | Byte(bytes, end - 2, 16)
            | Byte(bytes, end - 1, 24);
    std::uint32_t word = 0;
    for (std::size_t back = 1; back <= end; ++back)
        word |= Byte(bytes, end - back, 8 * (4 - back));
    return word;
}

// The four bytes after `anchor`, zeros where the span has none.
inline std::uint32_t WordAfter(std::span<const std::uint8_t> bytes, std::size_t anchor)
{
    const std::size_t available = bytes.size() - anchor - 1;
    if (available >= 4)
        return Byte(bytes, anchor + 1, 0) | Byte(bytes, anchor + 2, 8) | Byte(bytes, anchor + 3, 16)
            | Byte(bytes, anchor + 4, 24);
    std::uint32_t word = 0;
    for (std::size_t ahead = 1; ahead <= available; ++ahead)
        word |= Byte(bytes, anchor + ahead, 8 * (ahead - 1));
    return word;
}

// Index of the first entry before `limit` that matches `word`, or `limit`.
template <std::size_t N>
std::size_t FirstMatch(const std::array<AnchoredPattern, N>& patterns, std::uint32_t word, std::size_t limit)
{
    for (std::size_t i = 0; i < limit; ++i) {
        if ((word & patterns[i].mask) == patterns[i].key)
            return i;
    }
    return limit;
}
