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
    std::uint32_t sequence = 0;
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
    if (tcpLength >= 8) {
        for (std::size_t i = 0; i < 4; ++i)
            tcp[4 + i] = static_cast<std::uint8_t>(parts.sequence >> (24 - 8 * i));
    }
    tcp[12] = static_cast<std::uint8_t>(parts.dataOffset << 4);
    if (tcpLength >= 14)
        tcp[13] = 0x18; // PSH, ACK

    std::copy(parts.payload.begin(), parts.payload.end(), packet.begin() + static_cast<std::ptrdiff_t>(ipLength + tcpLength));
    return packet;
}

// One IPv6 packet carrying a TCP segment: the 40-byte header (2001:db8::1
// to 2001:db8::2, RFC 3849), then each extension header as given (its bytes
// whole; the builder fills in every next-header field), then the TCP header
// and payload. Tests start from this good packet and change one thing.
struct ExtensionHeader {
    std::uint8_t type;                // its own number, for the field before it
    std::vector<std::uint8_t> bytes; // the whole header, next-header byte included
};

struct Ipv6PacketParts {
    std::string_view payload;
    std::vector<ExtensionHeader> extensions{};
    std::uint8_t finalHeader = 6; // what the last next-header field says
    std::uint32_t sequence = 1000;
};

inline std::vector<std::uint8_t> BuildIpv6Packet(const Ipv6PacketParts& parts)
{
    std::vector<std::uint8_t> packet(40, 0);
    packet[0] = 0x60;
    packet[7] = 64; // hop limit
    packet[8] = 0x20; packet[9] = 0x01; packet[10] = 0x0D; packet[11] = 0xB8;
    packet[23] = 1;
    packet[24] = 0x20; packet[25] = 0x01; packet[26] = 0x0D; packet[27] = 0xB8;
    packet[39] = 2;
    std::size_t nextAt = 6;
    for (const auto& extension : parts.extensions) {
        packet[nextAt] = extension.type;
        nextAt = packet.size();
        packet.insert(packet.end(), extension.bytes.begin(), extension.bytes.end());
    }
    packet[nextAt] = parts.finalHeader;
    std::vector<std::uint8_t> tcp(20, 0);
    tcp[0] = 0x04; tcp[1] = 0xD2; // source port 1234
    tcp[2] = 0x02; tcp[3] = 0x2A; // destination port 554
    for (int i = 0; i < 4; ++i)
        tcp[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(parts.sequence >> (24 - 8 * i));
    tcp[12] = 5 << 4;
    tcp[13] = 0x18; // PSH, ACK
    packet.insert(packet.end(), tcp.begin(), tcp.end());
    packet.insert(packet.end(), parts.payload.begin(), parts.payload.end());
    const std::size_t payloadLength = packet.size() - 40;
    packet[4] = static_cast<std::uint8_t>(payloadLength >> 8);
    packet[5] = static_cast<std::uint8_t>(payloadLength);
    return packet;
}
