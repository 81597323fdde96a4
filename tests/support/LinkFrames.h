#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

// Frames of every supported link type around a given network-layer packet,
// for the link layer's and the scanner's tests.
using Frame = std::vector<std::uint8_t>;
using Packet = std::span<const std::uint8_t>;

inline Frame Join(Frame frame, Packet packet)
{
    frame.insert(frame.end(), packet.begin(), packet.end());
    return frame;
}

// Ethernet II with the given tags (each a TPID; tag control 0x0064, VLAN 100)
// in front of `etherType`.
inline Frame EthernetFrame(std::uint16_t etherType, Packet packet, const std::vector<std::uint16_t>& tags = {})
{
    Frame frame{0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02}; // locally administered MACs
    for (const std::uint16_t tpid : tags)
        frame.insert(frame.end(), {static_cast<std::uint8_t>(tpid >> 8), static_cast<std::uint8_t>(tpid), 0x00, 0x64});
    frame.insert(frame.end(), {static_cast<std::uint8_t>(etherType >> 8), static_cast<std::uint8_t>(etherType)});
    frame.insert(frame.end(), packet.begin(), packet.end());
    return frame;
}

inline Frame LinuxCookedFrame(std::uint16_t protocol, Packet packet)
{
    const auto high = static_cast<std::uint8_t>(protocol >> 8);
    const auto low = static_cast<std::uint8_t>(protocol);
    // incoming, ARPHRD_ETHER, 6-byte address padded to 8, protocol
    return Join({0, 0, 0, 1, 0, 6, 0x02, 0, 0, 0, 0, 0x01, 0, 0, high, low}, packet);
}

inline Frame LinuxCooked2Frame(std::uint16_t protocol, Packet packet)
{
    const auto high = static_cast<std::uint8_t>(protocol >> 8);
    const auto low = static_cast<std::uint8_t>(protocol);
    // protocol, reserved, interface 2, ARPHRD_ETHER, incoming, 6-byte address padded to 8
    return Join({high, low, 0, 0, 0, 0, 0, 2, 0, 1, 0, 6, 0x02, 0, 0, 0, 0, 0x01, 0, 0}, packet);
}

// One way of framing packets: the link type written into a capture file, the
// value libpcap reports for it, and frames around an IPv4 packet and around
// bytes of another protocol (built from the same IPv4 packet, so that
// mistaking them for IPv4 would find what it holds).
struct LinkFraming {
    std::string name;
    std::uint32_t fileLinkType;
    int reportedLinkType;
    std::size_t headerLength;
    std::function<Frame(Packet)> ipv4;
    std::function<Frame(Packet)> other; // empty when the link type carries IPv4 only
};

inline Frame AsIpv6Version(Packet packet)
{
    Frame frame(packet.begin(), packet.end());
    frame[0] = static_cast<std::uint8_t>(0x60 | (frame[0] & 0x0F));
    return frame;
}

inline std::vector<LinkFraming> AllLinkFramings()
{
    const auto ethernet = [](std::string name, std::vector<std::uint16_t> tags) {
        const std::size_t headerLength = 14 + 4 * tags.size();
        return LinkFraming{std::move(name), 1, 1, headerLength,
                           [tags](Packet p) { return EthernetFrame(0x0800, p, tags); },
                           [tags](Packet p) { return EthernetFrame(0x86DD, p, tags); }};
    };
    const auto raw = [](std::string name, std::uint32_t fileType, int reported) {
        return LinkFraming{std::move(name), fileType, reported, 0,
                           [](Packet p) { return Frame(p.begin(), p.end()); }, AsIpv6Version};
    };
    const auto loopback = [](std::string name, std::uint32_t type, Frame inet, Frame inet6) {
        return LinkFraming{std::move(name), type, static_cast<int>(type), 4,
                           [inet](Packet p) { return Join(inet, p); },
                           [inet6](Packet p) { return Join(inet6, p); }};
    };
    return {
        ethernet("Ethernet", {}),
        ethernet("Ethernet 802.1Q", {0x8100}),
        ethernet("Ethernet 802.1ad over 802.1Q", {0x88A8, 0x8100}),
        ethernet("Ethernet old QinQ, three tags", {0x9100, 0x9100, 0x8100}),
        {"Linux cooked v1", 113, 113, 16, [](Packet p) { return LinuxCookedFrame(0x0800, p); },
         [](Packet p) { return LinuxCookedFrame(0x86DD, p); }},
        {"Linux cooked v2", 276, 276, 20, [](Packet p) { return LinuxCooked2Frame(0x0800, p); },
         [](Packet p) { return LinuxCooked2Frame(0x86DD, p); }},
        raw("raw IP, LINKTYPE_RAW", 101, 12),
        raw("raw IP, DLT 12", 12, 12),
        raw("raw IP, DLT 14", 14, 14),
        {"LINKTYPE_IPV4", 228, 228, 0, [](Packet p) { return Frame(p.begin(), p.end()); }, nullptr},
        // AF_INET6 is 24, 28 or 30 depending on the BSD.
        loopback("BSD loopback, little-endian writer", 0, {2, 0, 0, 0}, {24, 0, 0, 0}),
        loopback("BSD loopback, big-endian writer", 0, {0, 0, 0, 2}, {0, 0, 0, 30}),
        loopback("OpenBSD loopback", 108, {0, 0, 0, 2}, {0, 0, 0, 24}),
    };
}

// One way of framing IPv6 packets, for every link type that carries them:
// the link type written into a capture file, the value libpcap reports for
// it, and the frame around a given IPv6 packet.
struct Ipv6Framing {
    std::string name;
    std::uint32_t fileLinkType;
    int reportedLinkType;
    std::size_t headerLength;
    std::function<Frame(Packet)> ipv6;
};

inline std::vector<Ipv6Framing> AllIpv6Framings()
{
    const auto ethernet = [](std::string name, std::vector<std::uint16_t> tags) {
        return Ipv6Framing{std::move(name), 1, 1, 14 + 4 * tags.size(),
                           [tags](Packet p) { return EthernetFrame(0x86DD, p, tags); }};
    };
    const auto bare = [](std::string name, std::uint32_t fileType, int reported) {
        return Ipv6Framing{std::move(name), fileType, reported, 0, [](Packet p) { return Frame(p.begin(), p.end()); }};
    };
    const auto loopback = [](std::string name, std::uint32_t type, Frame family) {
        return Ipv6Framing{std::move(name), type, static_cast<int>(type), 4,
                           [family](Packet p) { return Join(family, p); }};
    };
    std::vector<Ipv6Framing> framings = {
        ethernet("Ethernet", {}),
        ethernet("Ethernet 802.1Q", {0x8100}),
        ethernet("Ethernet 802.1ad over 802.1Q", {0x88A8, 0x8100}),
        {"Linux cooked v1", 113, 113, 16, [](Packet p) { return LinuxCookedFrame(0x86DD, p); }},
        {"Linux cooked v2", 276, 276, 20, [](Packet p) { return LinuxCooked2Frame(0x86DD, p); }},
        bare("raw IP, LINKTYPE_RAW", 101, 12),
        bare("raw IP, DLT 12", 12, 12),
        bare("raw IP, DLT 14", 14, 14),
        bare("LINKTYPE_IPV6", 229, 229),
    };
    // AF_INET6 is 24 (NetBSD, OpenBSD), 28 (FreeBSD) or 30 (macOS).
    for (const std::uint8_t family : {std::uint8_t{24}, std::uint8_t{28}, std::uint8_t{30}}) {
        const std::string number = std::to_string(family);
        framings.push_back(loopback("BSD loopback " + number + ", little-endian writer", 0, {family, 0, 0, 0}));
        framings.push_back(loopback("BSD loopback " + number + ", big-endian writer", 0, {0, 0, 0, family}));
        framings.push_back(loopback("OpenBSD loopback " + number, 108, {0, 0, 0, family}));
    }
    return framings;
}
