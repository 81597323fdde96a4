#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <vector>

// Builds one IPv4 packet carrying a TCP segment, as a receive-all socket
// hands it over: IPv4 header, TCP header, payload. Tests start from this good
// packet and change one thing.
struct PacketParts {
    std::string_view payload;
    std::uint8_t ihl = 5;        // IPv4 header length in 32-bit words, at least 3
    std::uint8_t dataOffset = 5; // TCP header length in 32-bit words, at least 4
    std::uint8_t protocol = 6;
};

inline std::vector<std::uint8_t> BuildPacket(const PacketParts& parts)
{
    const std::size_t ipLength = parts.ihl * 4u;
    const std::size_t tcpLength = parts.dataOffset * 4u;
    std::vector<std::uint8_t> packet(ipLength + tcpLength + parts.payload.size());
    const auto total = static_cast<std::uint16_t>(packet.size());

    packet[0] = static_cast<std::uint8_t>(0x40 | parts.ihl);
    packet[2] = static_cast<std::uint8_t>(total >> 8);
    packet[3] = static_cast<std::uint8_t>(total & 0xFF);
    packet[8] = 64; // TTL
    packet[9] = parts.protocol;
    const std::uint8_t addresses[] = {192, 0, 2, 1, 192, 0, 2, 2}; // TEST-NET-1, RFC 5737
    if (ipLength >= 20)
        std::copy(std::begin(addresses), std::end(addresses), packet.begin() + 12);

    std::uint8_t* tcp = packet.data() + ipLength;
    tcp[0] = 0x04; tcp[1] = 0xD2; // source port 1234
    tcp[2] = 0x02; tcp[3] = 0x2A; // destination port 554
    tcp[12] = static_cast<std::uint8_t>(parts.dataOffset << 4);
    if (tcpLength >= 14)
        tcp[13] = 0x18; // PSH, ACK

    std::copy(parts.payload.begin(), parts.payload.end(), packet.begin() + static_cast<std::ptrdiff_t>(ipLength + tcpLength));
    return packet;
}
