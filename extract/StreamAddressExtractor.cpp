#include "StreamAddressExtractor.h"

#include "ByteScan.h"
#include "ResultList.h"

#include <algorithm>
#include <cstring>

namespace {

// Offsets of the three header fields read, RFC 791 and RFC 793.
namespace field {
constexpr std::size_t VER_IHL = 0;      // IPv4: version (high nibble), IHL (low nibble)
constexpr std::size_t PROTOCOL = 9;     // IPv4: protocol number
constexpr std::size_t DATA_OFFSET = 12; // TCP: data offset (high nibble)
} // namespace field

constexpr std::uint8_t PROTOCOL_TCP = 6;

std::string_view AsText(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::size_t IpHeaderLength(const std::uint8_t* packet)
{
    return static_cast<std::size_t>(packet[field::VER_IHL] & 0x0F) * 4;
}

std::size_t TcpHeaderLength(std::span<const std::uint8_t> segment)
{
    return static_cast<std::size_t>(segment[field::DATA_OFFSET] >> 4) * 4;
}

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
constexpr std::array<AnchoredPattern, StreamSchemes.size()> SchemeWords = [] {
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
constexpr std::array<AnchoredPattern, MediaExtensions.size()> ExtensionWords = [] {
    std::array<AnchoredPattern, MediaExtensions.size()> words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view letters = MediaExtensions[i].substr(1);
        words[i] = {Pack(letters), 0xFFFFFFFFu >> (8 * (4 - letters.size())), MediaExtensions[i].size()};
    }
    return words;
}();

static_assert(std::ranges::all_of(StreamSchemes, [](std::string_view s) { return FitsAnchored(s, ':', true); }));
static_assert(std::ranges::all_of(MediaExtensions, [](std::string_view e) { return FitsAnchored(e, '.', false); }));

std::uint32_t Byte(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t shift)
{
    return static_cast<std::uint32_t>(bytes[at]) << shift;
}

// The four bytes before `end`, zeros where the span has none.
std::uint32_t WordBefore(std::span<const std::uint8_t> bytes, std::size_t end)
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
std::uint32_t WordAfter(std::span<const std::uint8_t> bytes, std::size_t anchor)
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

} // namespace

std::optional<std::size_t> FindPattern(std::span<const std::uint8_t> payload,
                                       std::string_view pattern)
{
    const std::string_view text = AsText(payload);
    const std::size_t at = text.find(pattern);
    if (at == std::string_view::npos)
        return std::nullopt;
    return at;
}

// One pass over the colons. Going left to right, the first time an entry
// matches is its first occurrence, so only entries earlier in the table than
// the best so far need trying, and "mms:" ends the search.
std::optional<PatternHit> FindStreamScheme(std::span<const std::uint8_t> payload)
{
    std::optional<PatternHit> best;
    std::size_t limit = SchemeWords.size();
    VisitEachByte(payload, ':', [&](std::size_t colon) {
        const std::size_t i = FirstMatch(SchemeWords, WordBefore(payload, colon), limit);
        if (i < limit) {
            best = PatternHit{i, colon + 1 - SchemeWords[i].length};
            limit = i;
        }
        return limit > 0;
    });
    return best;
}

// The same pass over the dots; ".rm" and ".rmvb" can match at one dot, and
// FirstMatch takes the earlier in the table.
std::optional<PatternHit> FindMediaExtension(std::span<const std::uint8_t> range)
{
    std::optional<PatternHit> best;
    std::size_t limit = ExtensionWords.size();
    VisitEachByte(range, '.', [&](std::size_t dot) {
        const std::size_t i = FirstMatch(ExtensionWords, WordAfter(range, dot), limit);
        if (i < limit) {
            best = PatternHit{i, dot};
            limit = i;
        }
        return limit > 0;
    });
    return best;
}

std::optional<std::string_view> CutStreamAddress(std::span<const std::uint8_t> payload)
{
    const auto scheme = FindStreamScheme(payload);
    if (!scheme)
        return std::nullopt;
    // The address cannot run over a NUL byte: the extension is looked for
    // only up to the first NUL after the scheme's start.
    const auto fromScheme = payload.subspan(scheme->position);
    const void* nul = std::memchr(fromScheme.data(), 0, fromScheme.size());
    const auto range = nul == nullptr
        ? fromScheme
        : fromScheme.first(static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - fromScheme.data()));
    const auto extension = FindMediaExtension(range);
    if (!extension)
        return std::nullopt;
    const std::size_t length = extension->position + MediaExtensions[extension->tableIndex].size();
    return AsText(range.first(length));
}

void ScanForStreamAddress(std::span<const std::uint8_t> segment, ResultList& results)
{
    if (segment.size() <= field::DATA_OFFSET)
        return;
    const std::size_t headerLength = TcpHeaderLength(segment);
    if (headerLength >= segment.size())
        return;
    const auto address = CutStreamAddress(segment.subspan(headerLength));
    if (address && !results.Holds(*address))
        results.AppendLine(*address);
}

int DecodePacket(const std::uint8_t* packet, std::int32_t receivedLength, ResultList& results)
{
    if (receivedLength <= static_cast<std::int32_t>(field::PROTOCOL))
        return 1;
    const auto received = static_cast<std::size_t>(receivedLength);
    if (packet[field::PROTOCOL] != PROTOCOL_TCP)
        return 1;
    // IHL is used as it stands, even below the minimum of 5; a header said to
    // be longer than what arrived leaves no TCP bytes.
    const std::size_t headerLength = IpHeaderLength(packet);
    if (headerLength < received)
        ScanForStreamAddress({packet + headerLength, received - headerLength}, results);
    return 1;
}
