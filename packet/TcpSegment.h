#pragma once

#include <array>
#include <cstdint>
#include <span>

// A network address as its bytes travel: 4 bytes for IPv4, 16 for IPv6.
struct FlowAddress {
    std::array<std::uint8_t, 16> bytes{};
    std::uint8_t length = 0;
    bool operator==(const FlowAddress&) const = default;
};

// The two ends of a TCP connection as one direction of it sees them: from
// the sender of its bytes to their receiver.
struct Endpoints {
    FlowAddress source;
    FlowAddress destination;
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
};

// One TCP segment as captured, in capture order (RFC 9293 fields).
struct TcpSegment {
    FlowAddress source;
    FlowAddress destination;
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint32_t sequence = 0;
    bool syn = false;
    bool fin = false;
    bool rst = false;
    std::span<const std::uint8_t> payload; // only the bytes actually captured
};
