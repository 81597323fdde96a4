#pragma once

#include <cstdint>
#include <optional>
#include <span>

// Link-layer header types as libpcap reports them for a capture file on
// Linux (pcap_datalink), from the tcpdump.org link-layer header type list.
// Raw IP has two values because OpenBSD numbers it differently; files carry
// either, and libpcap hands both through unchanged.
namespace LinkType {
constexpr int Null = 0;        // BSD loopback: 4-byte address family, writer's byte order
constexpr int Ethernet = 1;    // Ethernet II, optionally with 802.1Q/802.1ad tags
constexpr int Raw = 12;        // raw IP, also what LINKTYPE_RAW (101) becomes
constexpr int RawOpenBsd = 14; // raw IP as OpenBSD numbers it
constexpr int Loop = 108;      // OpenBSD loopback: 4-byte address family, network order
constexpr int LinuxSll = 113;  // Linux cooked capture v1
constexpr int Ipv4 = 228;      // IPv4 only, no link-layer header
constexpr int Ipv6 = 229;      // IPv6 only, no link-layer header
constexpr int LinuxSll2 = 276; // Linux cooked capture v2
} // namespace LinkType

// True when frames of `linkType` can be searched for IP packets.
bool IsSupportedLinkType(int linkType);

enum class NetworkFamily { Ipv4, Ipv6 };

// A network-layer packet: every captured byte after the link-layer header,
// and which IP version the link layer says it is.
struct NetworkPacket {
    NetworkFamily family;
    std::span<const std::uint8_t> bytes;
};

// The IPv4 or IPv6 packet that `frame` carries, or none when the frame
// carries something else, is cut short inside its link-layer header, or has
// an unsupported link type. The IP header itself is not checked beyond what
// the link layer says (and, for raw IP, the version nibble).
std::optional<NetworkPacket> NetworkPacketOf(int linkType, std::span<const std::uint8_t> frame);

// The IPv4 packet that `frame` carries, the way a receive-all socket hands
// it over: NetworkPacketOf, IPv4 only.
std::optional<std::span<const std::uint8_t>> Ipv4PacketOf(int linkType,
                                                          std::span<const std::uint8_t> frame);
