#include "TcpSegmentOf.h"

#include "ByteView.h"

#include <algorithm>

namespace {

constexpr std::uint8_t ProtocolTcp = 6;

// IPv4 header, RFC 791.
namespace ipv4 {
constexpr std::size_t VerIhl = 0;
constexpr std::size_t TotalLength = 2;
constexpr std::size_t FlagsFragment = 6;
constexpr std::size_t Protocol = 9;
constexpr std::size_t Source = 12;
constexpr std::size_t Destination = 16;
constexpr std::size_t AddressLength = 4;
constexpr std::size_t MinHeader = 20;
constexpr std::uint16_t MoreFragments = 0x2000;
constexpr std::uint16_t FragmentOffset = 0x1FFF;
} // namespace ipv4

// IPv6 header, RFC 8200, and the extension headers stepped over.
namespace ipv6 {
constexpr std::size_t Version = 0;
constexpr std::size_t PayloadLength = 4;
constexpr std::size_t NextHeader = 6;
constexpr std::size_t Source = 8;
constexpr std::size_t Destination = 24;
constexpr std::size_t AddressLength = 16;
constexpr std::size_t Header = 40;
constexpr std::uint8_t HopByHop = 0;
constexpr std::uint8_t Routing = 43;
constexpr std::uint8_t Fragment = 44;
constexpr std::uint8_t Authentication = 51; // RFC 4302
constexpr std::uint8_t DestinationOptions = 60;
// Every extension header begins with its next header and a length byte.
constexpr std::size_t ExtNextHeader = 0;
constexpr std::size_t ExtLength = 1;
constexpr std::size_t FragmentHeader = 8;
constexpr std::size_t FragmentOffsetField = 2;
} // namespace ipv6

// TCP header, RFC 9293.
namespace tcp {
constexpr std::size_t SourcePort = 0;
constexpr std::size_t DestinationPort = 2;
constexpr std::size_t Sequence = 4;
constexpr std::size_t DataOffset = 12;
constexpr std::size_t Flags = 13;
constexpr std::size_t MinHeader = 20;
constexpr std::uint8_t Fin = 0x01;
constexpr std::uint8_t Syn = 0x02;
constexpr std::uint8_t Rst = 0x04;
} // namespace tcp

// What the IP layer hands to TCP.
struct Transport {
    FlowAddress source;
    FlowAddress destination;
    ByteView segment;
};

std::optional<FlowAddress> AddressAt(ByteView header, std::size_t offset, std::size_t length)
{
    const auto field = header.Sub(offset, length);
    if (!field)
        return std::nullopt;
    FlowAddress address;
    std::ranges::copy(field->Bytes(), address.bytes.begin());
    address.length = static_cast<std::uint8_t>(length);
    return address;
}

std::optional<Transport> TransportOf(ByteView packet, std::size_t sourceAt, std::size_t destinationAt,
                                     std::size_t addressLength, std::optional<ByteView> segment)
{
    const auto source = AddressAt(packet, sourceAt, addressLength);
    const auto destination = AddressAt(packet, destinationAt, addressLength);
    if (!source || !destination || !segment)
        return std::nullopt;
    return Transport{*source, *destination, *segment};
}

std::optional<Transport> FromIpv4(ByteView packet)
{
    const auto verIhl = packet.U8(ipv4::VerIhl);
    const auto totalLength = packet.BigEndian16(ipv4::TotalLength);
    const auto flagsFragment = packet.BigEndian16(ipv4::FlagsFragment);
    const auto protocol = packet.U8(ipv4::Protocol);
    if (!verIhl || !totalLength || !flagsFragment || !protocol)
        return std::nullopt;
    const std::size_t headerLength = static_cast<std::size_t>(*verIhl & 0x0F) * 4;
    // Any fragment, the first included: the datagram is not put together.
    const bool fragment = (*flagsFragment & (ipv4::MoreFragments | ipv4::FragmentOffset)) != 0;
    if (*verIhl >> 4 != 4 || headerLength < ipv4::MinHeader || fragment || *protocol != ProtocolTcp)
        return std::nullopt;
    // A total length of 0 is what segmentation offload leaves behind; a
    // length shorter than the header is no length at all. Either way the
    // captured bytes stand.
    const ByteView datagram = *totalLength >= headerLength ? packet.AtMost(*totalLength) : packet;
    return TransportOf(packet, ipv4::Source, ipv4::Destination, ipv4::AddressLength, datagram.Sub(headerLength));
}

// Length of the extension header `type` at the start of `header`, or none
// when it is not one that leads on to TCP or was not received whole.
std::optional<std::size_t> ExtensionLength(std::uint8_t type, ByteView header)
{
    const auto lengthField = header.U8(ipv6::ExtLength);
    if (!lengthField)
        return std::nullopt;
    switch (type) {
    case ipv6::HopByHop:
    case ipv6::Routing:
    case ipv6::DestinationOptions:
        return (std::size_t{*lengthField} + 1) * 8;
    case ipv6::Authentication:
        return (std::size_t{*lengthField} + 2) * 4;
    case ipv6::Fragment: {
        // Only the first fragment holds the TCP header.
        const auto offsetField = header.BigEndian16(ipv6::FragmentOffsetField);
        if (!offsetField || *offsetField >> 3 != 0)
            return std::nullopt;
        return ipv6::FragmentHeader;
    }
    default:
        return std::nullopt;
    }
}

std::optional<Transport> FromIpv6(ByteView packet)
{
    const auto version = packet.U8(ipv6::Version);
    const auto payloadLength = packet.BigEndian16(ipv6::PayloadLength);
    auto next = packet.U8(ipv6::NextHeader);
    if (!packet.Has(0, ipv6::Header) || !version || !payloadLength || !next || *version >> 4 != 6)
        return std::nullopt;
    // A payload length of 0 is a jumbogram or segmentation offload: the
    // captured bytes stand.
    auto rest = (*payloadLength == 0 ? packet : packet.AtMost(ipv6::Header + *payloadLength)).Sub(ipv6::Header);
    // Each header stepped over is at least 8 bytes long, so the chain ends
    // at the packet's end at the latest.
    while (rest && next && *next != ProtocolTcp) {
        const auto length = ExtensionLength(*next, *rest);
        if (!length)
            return std::nullopt;
        next = rest->U8(ipv6::ExtNextHeader);
        rest = rest->Sub(*length);
    }
    if (!next)
        return std::nullopt;
    return TransportOf(packet, ipv6::Source, ipv6::Destination, ipv6::AddressLength, rest);
}

std::optional<TcpSegment> FromTcp(const Transport& transport)
{
    const ByteView header = transport.segment;
    const auto sourcePort = header.BigEndian16(tcp::SourcePort);
    const auto destinationPort = header.BigEndian16(tcp::DestinationPort);
    const auto sequence = header.BigEndian32(tcp::Sequence);
    const auto dataOffset = header.U8(tcp::DataOffset);
    const auto flags = header.U8(tcp::Flags);
    if (!header.Has(0, tcp::MinHeader) || !sourcePort || !destinationPort || !sequence || !dataOffset || !flags)
        return std::nullopt;
    const std::size_t headerLength = static_cast<std::size_t>(*dataOffset >> 4) * 4;
    const auto payload = header.Sub(headerLength);
    if (headerLength < tcp::MinHeader || !payload)
        return std::nullopt;
    TcpSegment segment;
    segment.source = transport.source;
    segment.destination = transport.destination;
    segment.sourcePort = *sourcePort;
    segment.destinationPort = *destinationPort;
    segment.sequence = *sequence;
    segment.syn = (*flags & tcp::Syn) != 0;
    segment.fin = (*flags & tcp::Fin) != 0;
    segment.rst = (*flags & tcp::Rst) != 0;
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
