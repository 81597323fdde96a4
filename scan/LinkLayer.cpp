#include "LinkLayer.h"

#include <cstddef>

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr std::uint16_t ETHERTYPE_VLAN = 0x8100;      // IEEE 802.1Q customer tag
constexpr std::uint16_t ETHERTYPE_QINQ = 0x88A8;      // IEEE 802.1ad service tag
constexpr std::uint16_t ETHERTYPE_QINQ_OLD = 0x9100;  // pre-802.1ad stacked tag, still seen
constexpr std::uint32_t ADDRESS_FAMILY_INET = 2;      // AF_INET on every BSD and on Linux

// Ethernet II: destination, source, EtherType (IEEE 802.3).
constexpr std::size_t ETHERNET_TYPE = 12;
// A VLAN tag: 2 bytes of tag control, then the EtherType it wraps.
constexpr std::size_t VLAN_TAG = 4;
// Linux cooked capture v1: packet type, ARPHRD, address length, 8 address bytes, protocol.
constexpr std::size_t SLL_PROTOCOL = 14;
constexpr std::size_t SLL_HEADER = 16;
// Linux cooked capture v2: protocol, reserved, interface index, ARPHRD,
// packet type, address length, 8 address bytes.
constexpr std::size_t SLL2_PROTOCOL = 0;
constexpr std::size_t SLL2_HEADER = 20;
// BSD and OpenBSD loopback: a 4-byte address family.
constexpr std::size_t LOOPBACK_HEADER = 4;

bool Holds(Bytes bytes, std::size_t offset, std::size_t need)
{
    return offset <= bytes.size() && bytes.size() - offset >= need;
}

std::optional<std::uint16_t> BigEndian16(Bytes bytes, std::size_t offset)
{
    if (!Holds(bytes, offset, 2))
        return std::nullopt;
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

std::optional<std::uint32_t> BigEndian32(Bytes bytes, std::size_t offset)
{
    if (!Holds(bytes, offset, 4))
        return std::nullopt;
    return static_cast<std::uint32_t>(bytes[offset]) << 24 | static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

std::uint32_t ByteSwapped(std::uint32_t value)
{
    return (value >> 24) | (value >> 8 & 0xFF00) | (value << 8 & 0xFF0000) | (value << 24);
}

std::optional<Bytes> AfterHeaderIf(bool isIpv4, Bytes frame, std::size_t headerLength)
{
    if (!isIpv4)
        return std::nullopt;
    return frame.subspan(headerLength);
}

bool IsVlanTag(std::uint16_t etherType)
{
    return etherType == ETHERTYPE_VLAN || etherType == ETHERTYPE_QINQ || etherType == ETHERTYPE_QINQ_OLD;
}

std::optional<Bytes> FromEthernet(Bytes frame)
{
    std::size_t typeAt = ETHERNET_TYPE;
    auto etherType = BigEndian16(frame, typeAt);
    // Tags may be stacked; each one read moves on by its own length, so the
    // loop ends at the frame's end at the latest.
    while (etherType && IsVlanTag(*etherType)) {
        typeAt += VLAN_TAG;
        etherType = BigEndian16(frame, typeAt);
    }
    if (!etherType)
        return std::nullopt;
    return AfterHeaderIf(*etherType == ETHERTYPE_IPV4, frame, typeAt + 2);
}

std::optional<Bytes> FromLinuxCooked(Bytes frame, std::size_t protocolAt, std::size_t headerLength)
{
    const auto protocol = BigEndian16(frame, protocolAt);
    if (!protocol || !Holds(frame, 0, headerLength))
        return std::nullopt;
    return AfterHeaderIf(*protocol == ETHERTYPE_IPV4, frame, headerLength);
}

// DLT_NULL's family is in the writing machine's byte order, which the file
// does not record; AF_INET is 2 everywhere, so either order is recognised.
std::optional<Bytes> FromBsdLoopback(Bytes frame)
{
    const auto family = BigEndian32(frame, 0);
    if (!family)
        return std::nullopt;
    const bool isIpv4 = *family == ADDRESS_FAMILY_INET || ByteSwapped(*family) == ADDRESS_FAMILY_INET;
    return AfterHeaderIf(isIpv4, frame, LOOPBACK_HEADER);
}

std::optional<Bytes> FromOpenBsdLoopback(Bytes frame)
{
    const auto family = BigEndian32(frame, 0);
    if (!family)
        return std::nullopt;
    return AfterHeaderIf(*family == ADDRESS_FAMILY_INET, frame, LOOPBACK_HEADER);
}

// Raw IP may carry IPv6 as well; only the version nibble tells them apart
// (RFC 791).
std::optional<Bytes> FromRawIp(Bytes frame)
{
    return AfterHeaderIf(!frame.empty() && frame[0] >> 4 == 4, frame, 0);
}

} // namespace

bool IsSupportedLinkType(int linkType)
{
    switch (linkType) {
    case LinkType::Null:
    case LinkType::Ethernet:
    case LinkType::Raw:
    case LinkType::RawOpenBsd:
    case LinkType::Loop:
    case LinkType::LinuxSll:
    case LinkType::Ipv4:
    case LinkType::LinuxSll2:
        return true;
    default:
        return false;
    }
}

std::optional<std::span<const std::uint8_t>> Ipv4PacketOf(int linkType,
                                                          std::span<const std::uint8_t> frame)
{
    switch (linkType) {
    case LinkType::Ethernet:
        return FromEthernet(frame);
    case LinkType::LinuxSll:
        return FromLinuxCooked(frame, SLL_PROTOCOL, SLL_HEADER);
    case LinkType::LinuxSll2:
        return FromLinuxCooked(frame, SLL2_PROTOCOL, SLL2_HEADER);
    case LinkType::Raw:
    case LinkType::RawOpenBsd:
        return FromRawIp(frame);
    case LinkType::Ipv4:
        return frame;
    case LinkType::Null:
        return FromBsdLoopback(frame);
    case LinkType::Loop:
        return FromOpenBsdLoopback(frame);
    default:
        return std::nullopt;
    }
}
