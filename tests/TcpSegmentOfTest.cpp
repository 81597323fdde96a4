#include "TcpSegmentOf.h"

#include "PacketBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string Payload = "GET rtsp://example.test/a.rm RTSP/1.0\r\n";

std::string PayloadOf(const TcpSegment& segment)
{
    return {segment.payload.begin(), segment.payload.end()};
}

// The packet in a heap block of exactly its size, so that a read past its
// end is a sanitizer finding.
std::optional<TcpSegment> Decode(NetworkFamily family, const Bytes& packet, Bytes& exact)
{
    exact = packet;
    exact.shrink_to_fit();
    return TcpSegmentOf(family, exact);
}

TEST(TcpSegmentOf, ReadsTheFieldsOfAnIpv4Segment)
{
    Bytes packet = BuildPacket({.payload = Payload});
    const std::uint8_t sequence[] = {0x89, 0xAB, 0xCD, 0xEF};
    std::copy(std::begin(sequence), std::end(sequence), packet.begin() + 24);
    packet[20 + 13] = 0x07; // FIN, SYN, RST
    Bytes exact;
    const auto segment = Decode(NetworkFamily::Ipv4, packet, exact);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->source.length, 4);
    EXPECT_EQ((std::vector<std::uint8_t>(segment->source.bytes.begin(), segment->source.bytes.begin() + 4)),
              (std::vector<std::uint8_t>{192, 0, 2, 1}));
    EXPECT_EQ(segment->destination.bytes[3], 2);
    EXPECT_EQ(segment->sourcePort, 1234);
    EXPECT_EQ(segment->destinationPort, 554);
    EXPECT_EQ(segment->sequence, 0x89ABCDEFu);
    EXPECT_TRUE(segment->syn && segment->fin && segment->rst);
    EXPECT_EQ(PayloadOf(*segment), Payload);
}

TEST(TcpSegmentOf, ReadsTheFieldsOfAnIpv6Segment)
{
    Bytes exact;
    const auto segment = Decode(NetworkFamily::Ipv6, BuildIpv6Packet({.payload = Payload, .sequence = 77}), exact);
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->source.length, 16);
    EXPECT_EQ(segment->source.bytes[0], 0x20);
    EXPECT_EQ(segment->source.bytes[15], 1);
    EXPECT_EQ(segment->destination.bytes[15], 2);
    EXPECT_FALSE(segment->source == segment->destination);
    EXPECT_EQ(segment->sequence, 77u);
    EXPECT_FALSE(segment->syn || segment->fin || segment->rst);
    EXPECT_EQ(PayloadOf(*segment), Payload);
}

struct Change {
    const char* name;
    std::function<void(Bytes&)> apply;
    std::optional<std::string> payload; // none: the packet yields no segment
};

void Put16(Bytes& packet, std::size_t at, std::size_t value)
{
    packet[at] = static_cast<std::uint8_t>(value >> 8);
    packet[at + 1] = static_cast<std::uint8_t>(value);
}

void CheckChanges(NetworkFamily family, const Bytes& good, const std::vector<Change>& changes)
{
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        Bytes packet = good;
        change.apply(packet);
        Bytes exact;
        const auto segment = Decode(family, packet, exact);
        ASSERT_EQ(segment.has_value(), change.payload.has_value());
        if (segment) {
            EXPECT_EQ(PayloadOf(*segment), *change.payload);
        }
    }
}

TEST(TcpSegmentOf, Ipv4HeadersAreCheckedOneFieldAtATime)
{
    const Bytes good = BuildPacket({.payload = Payload});
    const std::size_t total = good.size();
    const std::vector<Change> changes = {
        {"unchanged", [](Bytes&) {}, Payload},
        {"version 6", [](Bytes& p) { p[0] = 0x65; }, std::nullopt},
        {"IHL 4", [](Bytes& p) { p[0] = 0x44; }, std::nullopt},
        {"IHL 6 with an option", [](Bytes& p) { p[0] = 0x46; p.insert(p.begin() + 20, {1, 1, 1, 0}); Put16(p, 2, p.size()); },
         Payload},
        {"IHL beyond the packet", [](Bytes& p) { p.resize(30); p[0] = 0x4F; }, std::nullopt},
        {"UDP", [](Bytes& p) { p[9] = 17; }, std::nullopt},
        {"don't fragment", [](Bytes& p) { p[6] = 0x40; }, Payload},
        {"more fragments", [](Bytes& p) { p[6] = 0x20; }, std::nullopt},
        {"a later fragment", [](Bytes& p) { p[7] = 0x01; }, std::nullopt},
        {"Ethernet padding after the datagram", [](Bytes& p) { p.insert(p.end(), 6, 0); }, Payload},
        {"total length longer than captured", [total](Bytes& p) { Put16(p, 2, total + 100); }, Payload},
        {"total length 0, as offload leaves it", [](Bytes& p) { Put16(p, 2, 0); }, Payload},
        {"total length inside the header", [](Bytes& p) { Put16(p, 2, 12); }, Payload},
        {"total length cuts the payload", [total](Bytes& p) { Put16(p, 2, total - 10); },
         Payload.substr(0, Payload.size() - 10)},
        {"cut inside the IPv4 header", [](Bytes& p) { p.resize(19); }, std::nullopt},
        {"cut inside the TCP header", [](Bytes& p) { p.resize(39); }, std::nullopt},
        {"no payload", [](Bytes& p) { p.resize(40); }, ""},
        {"data offset 4", [](Bytes& p) { p[32] = 0x40; }, std::nullopt},
        {"data offset beyond the packet", [](Bytes& p) { p.resize(50); p[32] = 0xF0; }, std::nullopt},
        {"data offset 6", [](Bytes& p) { p[32] = 0x60; }, Payload.substr(4)},
    };
    CheckChanges(NetworkFamily::Ipv4, good, changes);
}

ExtensionHeader Options(std::uint8_t type, std::uint8_t eightByteUnitsAfterFirst)
{
    Bytes bytes((eightByteUnitsAfterFirst + 1u) * 8u, 0);
    bytes[1] = eightByteUnitsAfterFirst;
    return {type, bytes};
}

ExtensionHeader Fragment(std::uint16_t offsetAndFlags)
{
    return {44, {0, 0, static_cast<std::uint8_t>(offsetAndFlags >> 8), static_cast<std::uint8_t>(offsetAndFlags), 0, 0, 0, 9}};
}

// An authentication header's length counts 4-byte units, less 2 (RFC 4302).
ExtensionHeader Authentication(std::uint8_t units)
{
    Bytes bytes((units + 2u) * 4u, 0);
    bytes[1] = units;
    return {51, bytes};
}

// Each case builds one IPv6 packet: the chain of extension headers in front
// of TCP decides whether TCP is reached.
TEST(TcpSegmentOf, Ipv6ExtensionHeaderChains)
{
    struct Chain {
        const char* name;
        std::vector<ExtensionHeader> extensions;
        std::uint8_t finalHeader;
        bool reachesTcp;
    };
    const std::vector<Chain> chains = {
        {"no extension header", {}, 6, true},
        {"hop-by-hop", {Options(0, 0)}, 6, true},
        {"routing, 24 bytes", {Options(43, 2)}, 6, true},
        {"destination options", {Options(60, 1)}, 6, true},
        {"first fragment, more to come", {Fragment(0x0001)}, 6, true},
        {"later fragment", {Fragment(0x0008)}, 6, false},
        {"later fragment, the last", {Fragment(0x00F0)}, 6, false},
        {"authentication header, 4 units", {Authentication(4)}, 6, true},
        {"authentication header, odd units", {Authentication(3)}, 6, true},
        {"all of them in order",
         {Options(0, 0), Options(60, 0), Options(43, 1), Fragment(0), Authentication(4), Options(60, 0)}, 6, true},
        {"UDP", {}, 17, false},
        {"UDP behind hop-by-hop", {Options(0, 0)}, 17, false},
        {"ESP hides what follows", {}, 50, false},
        {"no next header", {Options(60, 0)}, 59, false},
        {"unknown extension", {{253, {0, 0, 0, 0, 0, 0, 0, 0}}}, 6, false},
    };
    for (const auto& chain : chains) {
        SCOPED_TRACE(chain.name);
        Bytes exact;
        const auto segment = Decode(NetworkFamily::Ipv6,
                                    BuildIpv6Packet({.payload = Payload, .extensions = chain.extensions,
                                                     .finalHeader = chain.finalHeader}),
                                    exact);
        ASSERT_EQ(segment.has_value(), chain.reachesTcp);
        if (segment) {
            EXPECT_EQ(PayloadOf(*segment), Payload);
        }
    }
}

TEST(TcpSegmentOf, Ipv6HeadersAreCheckedOneFieldAtATime)
{
    const Bytes good = BuildIpv6Packet({.payload = Payload, .extensions = {Options(60, 1)}});
    const std::size_t payloadLength = good.size() - 40;
    const std::vector<Change> changes = {
        {"unchanged", [](Bytes&) {}, Payload},
        {"version 4", [](Bytes& p) { p[0] = 0x40; }, std::nullopt},
        {"padding after the packet", [](Bytes& p) { p.insert(p.end(), 6, 0); }, Payload},
        {"payload length longer than captured", [payloadLength](Bytes& p) { Put16(p, 4, payloadLength + 50); }, Payload},
        {"payload length 0, as offload leaves it", [](Bytes& p) { Put16(p, 4, 0); }, Payload},
        {"payload length cuts the payload", [payloadLength](Bytes& p) { Put16(p, 4, payloadLength - 3); },
         Payload.substr(0, Payload.size() - 3)},
        {"payload length ends inside the extension header", [](Bytes& p) { Put16(p, 4, 8); }, std::nullopt},
        {"extension header longer than the packet", [](Bytes& p) { p[41] = 200; }, std::nullopt},
        {"cut inside the IPv6 header", [](Bytes& p) { p.resize(39); }, std::nullopt},
        {"cut inside the extension header", [](Bytes& p) { p.resize(41); }, std::nullopt},
        {"cut inside the TCP header", [](Bytes& p) { p.resize(40 + 16 + 19); }, std::nullopt},
    };
    CheckChanges(NetworkFamily::Ipv6, good, changes);
}

} // namespace
