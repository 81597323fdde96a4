#include "StreamAddressExtractor.h"

#include "AnchoredPattern.h"
#include "ByteScan.h"
#include "ByteView.h"
#include "ResultList.h"

#include <algorithm>
#include <cstring>

namespace {

// Offsets of the three header fields read, RFC 791 and RFC 793.
namespace field {
constexpr std::size_t VerIhl = 0;      // IPv4: version (high nibble), IHL (low nibble)
constexpr std::size_t Protocol = 9;     // IPv4: protocol number
constexpr std::size_t DataOffset = 12; // TCP: data offset (high nibble)
} // namespace field

constexpr std::uint8_t PROTOCOL_TCP = 6;

std::string_view AsText(std::span<const std::uint8_t> bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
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

namespace {

// `segment` is every received byte from the TCP header on.
std::optional<std::string_view> SegmentStreamAddress(std::span<const std::uint8_t> segment)
{
    const ByteView view(segment);
    const auto dataOffset = view.U8(field::DataOffset);
    if (!dataOffset)
        return std::nullopt;
    const auto payload = view.Sub(static_cast<std::size_t>(*dataOffset >> 4) * 4);
    if (!payload || payload->Size() == 0)
        return std::nullopt;
    return CutStreamAddress(payload->Bytes());
}

} // namespace

void ScanForStreamAddress(std::span<const std::uint8_t> segment, ResultList& results)
{
    const auto address = SegmentStreamAddress(segment);
    if (address && !results.Holds(*address))
        results.AppendLine(*address);
}

std::optional<std::string_view> PacketStreamAddress(const std::uint8_t* packet, std::int32_t receivedLength)
{
    if (receivedLength < 0)
        return std::nullopt;
    const ByteView view({packet, static_cast<std::size_t>(receivedLength)});
    const auto protocol = view.U8(field::Protocol);
    if (!protocol || *protocol != PROTOCOL_TCP)
        return std::nullopt;
    // IHL is used as it stands, even below the minimum of 5; a header said to
    // be longer than what arrived leaves no TCP bytes.
    const auto segment = view.Sub(static_cast<std::size_t>(*view.U8(field::VerIhl) & 0x0F) * 4);
    if (!segment)
        return std::nullopt;
    return SegmentStreamAddress(segment->Bytes());
}

int DecodePacket(const std::uint8_t* packet, std::int32_t receivedLength, ResultList& results)
{
    const auto address = PacketStreamAddress(packet, receivedLength);
    if (address && !results.Holds(*address))
        results.AppendLine(*address);
    return 1;
}
