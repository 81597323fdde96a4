#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How ThoroughFuzz reads its input, shared with the seed maker: one byte of
// bounds, then segments, each
//   [flow][flags][step: 2 bytes little-endian, signed][size: 2 bytes little-endian][payload]
// Flow: the low two bits pick one of four connections (two IPv4, two IPv6),
// bit 2 the direction. The sequence number is the direction's next byte
// (the end of its last segment) plus the step. The last segment is cut by
// the input's end.
namespace ThoroughFuzzInput {

inline constexpr std::uint8_t Syn = 1;
inline constexpr std::uint8_t Fin = 2;
inline constexpr std::uint8_t Rst = 4;
inline constexpr std::uint8_t FromServer = 4; // in the flow byte

struct Segment {
    std::uint8_t flow = 0;
    std::uint8_t flags = 0;
    std::int16_t step = 0;
    std::string payload;
};

inline std::vector<std::uint8_t> Encode(std::uint8_t bounds, const std::vector<Segment>& segments)
{
    std::vector<std::uint8_t> input{bounds};
    for (const Segment& segment : segments) {
        const auto step = static_cast<std::uint16_t>(segment.step);
        const auto size = static_cast<std::uint16_t>(segment.payload.size());
        input.insert(input.end(), {segment.flow, segment.flags, static_cast<std::uint8_t>(step),
                                   static_cast<std::uint8_t>(step >> 8), static_cast<std::uint8_t>(size),
                                   static_cast<std::uint8_t>(size >> 8)});
        input.insert(input.end(), segment.payload.begin(), segment.payload.end());
    }
    return input;
}

} // namespace ThoroughFuzzInput
