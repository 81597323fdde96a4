#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

class ResultList;

// Streaming schemes, in the order they are tried: the first one that occurs
// anywhere in a payload wins, wherever it stands.
inline constexpr std::array<std::string_view, 6> StreamSchemes{
    "mms:", "MMS:", "rtsp:", "RTSP:", "mmst:", "MMST:"};

// Media extensions, in the order they are tried: the first one that occurs
// anywhere in the extension range wins, wherever it stands.
inline constexpr std::array<std::string_view, 22> MediaExtensions{
    ".wmv", ".WMV", ".wvx", ".WVX", ".asf", ".ASF", ".mpg", ".MPG",
    ".mpe", ".MPE", ".mpa", ".MPA", ".mp4", ".MP4", ".m4e", ".M4E",
    ".avi", ".AVI", ".rmvb", ".RMVB", ".rm", ".RM"};

// A pattern found in a run of bytes: which entry of its table, and where.
struct PatternHit {
    std::size_t tableIndex;
    std::size_t position;

    bool operator==(const PatternHit&) const = default;
};

// Examines one received IPv4 packet, `receivedLength` bytes at `packet`
// beginning with the IPv4 header (-1, a failed receive, is accepted). For a
// TCP packet whose payload holds a stream address, appends the address to
// `results` unless it already stands there. Never reads past receivedLength
// bytes, never fails, and returns 1 in every case.
int DecodePacket(const std::uint8_t* packet, std::int32_t receivedLength, ResultList& results);

// The stream address DecodePacket would list for the same packet, as a view
// into `packet`, without the list: the caller applies the duplicate test.
std::optional<std::string_view> PacketStreamAddress(const std::uint8_t* packet, std::int32_t receivedLength);

// The TCP step: `segment` is every received byte from the TCP header on.
// Appends at most one stream address to `results`.
void ScanForStreamAddress(std::span<const std::uint8_t> segment, ResultList& results);

// First occurrence of `pattern` in `payload`, NUL bytes included, or none.
std::optional<std::size_t> FindPattern(std::span<const std::uint8_t> payload,
                                       std::string_view pattern);

// The scheme that comes first in StreamSchemes among those occurring in
// `payload`, at its first occurrence; none when no scheme occurs.
std::optional<PatternHit> FindStreamScheme(std::span<const std::uint8_t> payload);

// The extension that comes first in MediaExtensions among those occurring in
// `range`, at its first occurrence; none when no extension occurs.
std::optional<PatternHit> FindMediaExtension(std::span<const std::uint8_t> range);

// The stream address a TCP payload yields, as a view into `payload`, or none.
std::optional<std::string_view> CutStreamAddress(std::span<const std::uint8_t> payload);
