#include "LinkLayer.h"

#include "ByteView.h"

#include <cstddef>

namespace {

constexpr std::uint16_t EthertypeIpv4 = 0x0800;
constexpr std::uint16_t EthertypeIpv6 = 0x86DD;
constexpr std::uint16_t EthertypeVlan = 0x8100;      // IEEE 802.1Q customer tag
constexpr std::uint16_t EthertypeQinQ = 0x88A8;      // IEEE 802.1ad service tag
constexpr std::uint16_t EthertypeQinQOld = 0x9100;  // pre-802.1ad stacked tag, still seen
constexpr std::uint32_t AddressFamilyInet = 2;      // AF_INET on every BSD and on Linux
// AF_INET6 differs between the BSDs: NetBSD and OpenBSD 24, FreeBSD 28,
// macOS 30; a capture may come from any of them.
constexpr std::uint32_t AddressFamiliesInet6[] = {24, 28, 30};

// Ethernet II: destination, source, EtherType (IEEE 802.3).
constexpr std::size_t EthernetType = 12;
// A VLAN tag: 2 bytes of tag control, then the EtherType it wraps.
constexpr std::size_t VlanTag = 4;
// Linux cooked capture v1: packet type, ARPHRD, address length, 8 address bytes, protocol.
constexpr std::size_t SllProtocol = 14;
constexpr std::size_t SllHeader = 16;
// Linux cooked capture v2: protocol, reserved, interface index, ARPHRD,
// packet type, address length, 8 address bytes.
constexpr std::size_t Sll2Protocol = 0;
constexpr std::size_t Sll2Header = 20;
// BSD and OpenBSD loopback: a 4-byte address family.
constexpr std::size_t LoopbackHeader = 4;

std::uint32_t ByteSwapped(std::uint32_t value)
{
    return (value >> 24) | (value >> 8 & 0xFF00) | (value << 8 & 0xFF0000) | (value << 24);
}

std::optional<NetworkPacket> AfterHeader(std::optional<NetworkFamily> family, ByteView frame, std::size_t headerLength)
{
    const auto packet = frame.Sub(headerLength);
    if (!family || !packet)
        return std::nullopt;
    return NetworkPacket{*family, packet->Bytes()};
}

std::optional<NetworkFamily> FamilyOfEtherType(std::uint16_t etherType)
{
    if (etherType == EthertypeIpv4)
        return NetworkFamily::Ipv4;
    if (etherType == EthertypeIpv6)
        return NetworkFamily::Ipv6;
    return std::nullopt;
}

std::optional<NetworkFamily> FamilyOfAddressFamily(std::uint32_t family)
{
    if (family == AddressFamilyInet)
        return NetworkFamily::Ipv4;
    for (const std::uint32_t inet6 : AddressFamiliesInet6) {
        if (family == inet6)
            return NetworkFamily::Ipv6;
    }
    return std::nullopt;
}

bool IsVlanTag(std::uint16_t etherType)
{
    return etherType == EthertypeVlan || etherType == EthertypeQinQ || etherType == EthertypeQinQOld;
}

std::optional<NetworkPacket> FromEthernet(ByteView frame)
{
    std::size_t typeAt = EthernetType;
    auto etherType = frame.BigEndian16(typeAt);
    // Tags may be stacked; each one read moves on by its own length, so the
    // loop ends at the frame's end at the latest.
    while (etherType && IsVlanTag(*etherType)) {
        typeAt += VlanTag;
        etherType = frame.BigEndian16(typeAt);
    }
    if (!etherType)
        return std::nullopt;
    return AfterHeader(FamilyOfEtherType(*etherType), frame, typeAt + 2);
}

std::optional<NetworkPacket> FromLinuxCooked(ByteView frame, std::size_t protocolAt, std::size_t headerLength)
{
    const auto protocol = frame.BigEndian16(protocolAt);
    if (!protocol)
        return std::nullopt;
    return AfterHeader(FamilyOfEtherType(*protocol), frame, headerLength);
}

// DLT_NULL's family is in the writing machine's byte order, which the file
// does not record; no family value reads as another one byte-swapped, so
// either order is recognised.
std::optional<NetworkPacket> FromBsdLoopback(ByteView frame)
{
    const auto family = frame.BigEndian32(0);
    if (!family)
        return std::nullopt;
    auto known = FamilyOfAddressFamily(*family);
    if (!known)
        known = FamilyOfAddressFamily(ByteSwapped(*family));
    return AfterHeader(known, frame, LoopbackHeader);
}

std::optional<NetworkPacket> FromOpenBsdLoopback(ByteView frame)
{
    const auto family = frame.BigEndian32(0);
    if (!family)
        return std::nullopt;
    return AfterHeader(FamilyOfAddressFamily(*family), frame, LoopbackHeader);
}

// Raw IP carries either version; only the version nibble tells them apart
// (RFC 791, RFC 8200).
std::optional<NetworkPacket> FromRawIp(ByteView frame)
{
    const auto first = frame.U8(0);
    if (!first)
        return std::nullopt;
    const int version = *first >> 4;
    if (version == 4)
        return AfterHeader(NetworkFamily::Ipv4, frame, 0);
    if (version == 6)
        return AfterHeader(NetworkFamily::Ipv6, frame, 0);
    return std::nullopt;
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
    case LinkType::Ipv6:
    case LinkType::LinuxSll2:
        return true;
    default:
        return false;
    }
}

std::optional<NetworkPacket> NetworkPacketOf(int linkType, std::span<const std::uint8_t> frame)
{
    const ByteView view(frame);
    switch (linkType) {
    case LinkType::Ethernet:
        return FromEthernet(view);
    case LinkType::LinuxSll:
        return FromLinuxCooked(view, SllProtocol, SllHeader);
    case LinkType::LinuxSll2:
        return FromLinuxCooked(view, Sll2Protocol, Sll2Header);
    case LinkType::Raw:
    case LinkType::RawOpenBsd:
        return FromRawIp(view);
    case LinkType::Ipv4:
        return NetworkPacket{NetworkFamily::Ipv4, frame};
    case LinkType::Ipv6:
        return NetworkPacket{NetworkFamily::Ipv6, frame};
    case LinkType::Null:
        return FromBsdLoopback(view);
    case LinkType::Loop:
        return FromOpenBsdLoopback(view);
    default:
        return std::nullopt;
    }
}

std::optional<std::span<const std::uint8_t>> Ipv4PacketOf(int linkType, std::span<const std::uint8_t> frame)
{
    const auto packet = NetworkPacketOf(linkType, frame);
    if (!packet || packet->family != NetworkFamily::Ipv4)
        return std::nullopt;
    return packet->bytes;
}
