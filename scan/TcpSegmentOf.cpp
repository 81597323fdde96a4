#include "TcpSegmentOf.h"

#include "ByteView.h"

#include <algorithm>

namespace {

constexpr std::uint8_t PROTOCOL_TCP = 6;

// IPv4 header, RFC 791.
namespace ipv4 {
constexpr std::size_t VER_IHL = 0;
constexpr std::size_t TOTAL_LENGTH = 2;
constexpr std::size_t FLAGS_FRAGMENT = 6;
constexpr std::size_t PROTOCOL = 9;
constexpr std::size_t SOURCE = 12;
constexpr std::size_t DESTINATION = 16;
constexpr std::size_t ADDRESS_LENGTH = 4;
constexpr std::size_t MIN_HEADER = 20;
constexpr std::uint16_t MORE_FRAGMENTS = 0x2000;
constexpr std::uint16_t FRAGMENT_OFFSET = 0x1FFF;
} // namespace ipv4

// IPv6 header, RFC 8200, and the extension headers stepped over.
namespace ipv6 {
constexpr std::size_t VERSION = 0;
constexpr std::size_t PAYLOAD_LENGTH = 4;
constexpr std::size_t NEXT_HEADER = 6;
constexpr std::size_t SOURCE = 8;
constexpr std::size_t DESTINATION = 24;
constexpr std::size_t ADDRESS_LENGTH = 16;
constexpr std::size_t HEADER = 40;
constexpr std::uint8_t HOP_BY_HOP = 0;
constexpr std::uint8_t ROUTING = 43;
constexpr std::uint8_t FRAGMENT = 44;
constexpr std::uint8_t AUTHENTICATION = 51; // RFC 4302
constexpr std::uint8_t DESTINATION_OPTIONS = 60;
// Every extension header begins with its next header and a length byte.
constexpr std::size_t EXT_NEXT_HEADER = 0;
constexpr std::size_t EXT_LENGTH = 1;
constexpr std::size_t FRAGMENT_HEADER = 8;
constexpr std::size_t FRAGMENT_OFFSET_FIELD = 2;
} // namespace ipv6

// TCP header, RFC 9293.
namespace tcp {
constexpr std::size_t SOURCE_PORT = 0;
constexpr std::size_t DESTINATION_PORT = 2;
constexpr std::size_t SEQUENCE = 4;
constexpr std::size_t DATA_OFFSET = 12;
constexpr std::size_t FLAGS = 13;
constexpr std::size_t MIN_HEADER = 20;
constexpr std::uint8_t FIN = 0x01;
constexpr std::uint8_t SYN = 0x02;
constexpr std::uint8_t RST = 0x04;
} // namespace tcp

// What the IP layer hands to TCP.
struct Transport {
    FlowAddress source;
    FlowAddress destination;
    ByteView segment;
};

FlowAddress AddressAt(ByteView header, std::size_t offset, std::size_t length)
{
    FlowAddress address;
    const auto bytes = header.Sub(offset, length)->Bytes();
    std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
    address.length = static_cast<std::uint8_t>(length);
    return address;
}

std::optional<Transport> FromIpv4(ByteView packet)
{
    if (!packet.Has(0, ipv4::MIN_HEADER))
        return std::nullopt;
    const std::uint8_t verIhl = *packet.U8(ipv4::VER_IHL);
    const std::size_t headerLength = static_cast<std::size_t>(verIhl & 0x0F) * 4;
    // Any fragment, the first included: the datagram is not put together.
    const bool fragment = (*packet.BigEndian16(ipv4::FLAGS_FRAGMENT) & (ipv4::MORE_FRAGMENTS | ipv4::FRAGMENT_OFFSET)) != 0;
    if (verIhl >> 4 != 4 || headerLength < ipv4::MIN_HEADER || fragment || *packet.U8(ipv4::PROTOCOL) != PROTOCOL_TCP)
        return std::nullopt;
    // A total length of 0 is what segmentation offload leaves behind; a
    // length shorter than the header is no length at all. Either way the
    // captured bytes stand.
    const std::size_t totalLength = *packet.BigEndian16(ipv4::TOTAL_LENGTH);
    const ByteView datagram = totalLength >= headerLength ? packet.AtMost(totalLength) : packet;
    const auto segment = datagram.Sub(headerLength);
    if (!segment)
        return std::nullopt;
    return Transport{AddressAt(packet, ipv4::SOURCE, ipv4::ADDRESS_LENGTH),
                     AddressAt(packet, ipv4::DESTINATION, ipv4::ADDRESS_LENGTH), *segment};
}

// Length of the extension header `type` at the start of `header`, or none
// when it is not one that leads on to TCP or was not received whole.
std::optional<std::size_t> ExtensionLength(std::uint8_t type, ByteView header)
{
    const auto lengthField = header.U8(ipv6::EXT_LENGTH);
    if (!lengthField)
        return std::nullopt;
    switch (type) {
    case ipv6::HOP_BY_HOP:
    case ipv6::ROUTING:
    case ipv6::DESTINATION_OPTIONS:
        return (std::size_t{*lengthField} + 1) * 8;
    case ipv6::AUTHENTICATION:
        return (std::size_t{*lengthField} + 2) * 4;
    case ipv6::FRAGMENT: {
        // Only the first fragment holds the TCP header.
        const auto offsetField = header.BigEndian16(ipv6::FRAGMENT_OFFSET_FIELD);
        if (!offsetField || *offsetField >> 3 != 0)
            return std::nullopt;
        return ipv6::FRAGMENT_HEADER;
    }
    default:
        return std::nullopt;
    }
}

std::optional<Transport> FromIpv6(ByteView packet)
{
    if (!packet.Has(0, ipv6::HEADER) || *packet.U8(ipv6::VERSION) >> 4 != 6)
        return std::nullopt;
    // A payload length of 0 is a jumbogram or segmentation offload: the
    // captured bytes stand.
    const std::size_t payloadLength = *packet.BigEndian16(ipv6::PAYLOAD_LENGTH);
    auto rest = (payloadLength == 0 ? packet : packet.AtMost(ipv6::HEADER + payloadLength)).Sub(ipv6::HEADER);
    std::uint8_t next = *packet.U8(ipv6::NEXT_HEADER);
    // Each header stepped over is at least 8 bytes long, so the chain ends
    // at the packet's end at the latest.
    while (rest && next != PROTOCOL_TCP) {
        const auto length = ExtensionLength(next, *rest);
        if (!length)
            return std::nullopt;
        next = *rest->U8(ipv6::EXT_NEXT_HEADER);
        rest = rest->Sub(*length);
    }
    if (!rest)
        return std::nullopt;
    return Transport{AddressAt(packet, ipv6::SOURCE, ipv6::ADDRESS_LENGTH),
                     AddressAt(packet, ipv6::DESTINATION, ipv6::ADDRESS_LENGTH), *rest};
}

std::optional<TcpSegment> FromTcp(const Transport& transport)
{
    const ByteView header = transport.segment;
    if (!header.Has(0, tcp::MIN_HEADER))
        return std::nullopt;
    const std::size_t headerLength = static_cast<std::size_t>(*header.U8(tcp::DATA_OFFSET) >> 4) * 4;
    const auto payload = header.Sub(headerLength);
    if (headerLength < tcp::MIN_HEADER || !payload)
        return std::nullopt;
    const std::uint8_t flags = *header.U8(tcp::FLAGS);
    TcpSegment segment;
    segment.source = transport.source;
    segment.destination = transport.destination;
    segment.sourcePort = *header.BigEndian16(tcp::SOURCE_PORT);
    segment.destinationPort = *header.BigEndian16(tcp::DESTINATION_PORT);
    segment.sequence = *header.BigEndian32(tcp::SEQUENCE);
    segment.syn = (flags & tcp::SYN) != 0;
    segment.fin = (flags & tcp::FIN) != 0;
    segment.rst = (flags & tcp::RST) != 0;
    segment.payload = payload->Bytes();
    return segment;
}

} // namespace

std::optional<TcpSegment> TcpSegmentOf(NetworkFamily family, std::span<const std::uint8_t> packet)
{
    const ByteView view(packet);
    const auto transport = family == NetworkFamily::Ipv4 ? FromIpv4(view) : FromIpv6(view);
    if (!transport)
        return std::nullopt;
    return FromTcp(*transport);
}
