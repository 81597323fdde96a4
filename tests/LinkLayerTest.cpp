#include "LinkLayer.h"

#include "LinkFrames.h"
#include "PacketBuilder.h"

#include <gtest/gtest.h>

namespace {

const Frame GoodPacket = BuildPacket({.payload = "GET mms://example.test/a.wmv"});

// A copy of the first `count` bytes in a buffer of exactly that size, so
// that a read past the end is a sanitizer finding.
Frame Prefix(const Frame& frame, std::size_t count)
{
    return Frame(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(count));
}

TEST(LinkLayer, FindsTheIpv4PacketRightAfterEachHeader)
{
    for (const auto& framing : AllLinkFramings()) {
        SCOPED_TRACE(framing.name);
        const Frame frame = framing.ipv4(GoodPacket);
        ASSERT_TRUE(IsSupportedLinkType(framing.reportedLinkType));
        const auto packet = Ipv4PacketOf(framing.reportedLinkType, frame);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->data(), frame.data() + framing.headerLength);
        EXPECT_EQ(packet->size(), GoodPacket.size());
    }
}

TEST(LinkLayer, SkipsFramesOfOtherProtocols)
{
    for (const auto& framing : AllLinkFramings()) {
        if (!framing.other)
            continue;
        SCOPED_TRACE(framing.name);
        EXPECT_FALSE(Ipv4PacketOf(framing.reportedLinkType, framing.other(GoodPacket)));
    }
}

TEST(LinkLayer, FramesCutShortInTheHeaderYieldNothing)
{
    for (const auto& framing : AllLinkFramings()) {
        const Frame frame = framing.ipv4(GoodPacket);
        for (std::size_t count = 0; count < framing.headerLength; ++count) {
            SCOPED_TRACE(framing.name + ", " + std::to_string(count) + " bytes");
            EXPECT_FALSE(Ipv4PacketOf(framing.reportedLinkType, Prefix(frame, count)));
        }
    }
}

TEST(LinkLayer, AHeaderWithNothingBehindItIsAnEmptyPacket)
{
    for (const auto& framing : AllLinkFramings()) {
        if (framing.headerLength == 0)
            continue;
        SCOPED_TRACE(framing.name);
        const auto packet = Ipv4PacketOf(framing.reportedLinkType, Prefix(framing.ipv4(GoodPacket), framing.headerLength));
        ASSERT_TRUE(packet.has_value());
        EXPECT_TRUE(packet->empty());
    }
}

TEST(LinkLayer, EthernetOnlyTakesIpv4BehindItsTags)
{
    struct Case {
        const char* name;
        std::uint16_t etherType;
        std::vector<std::uint16_t> tags;
    };
    const Case cases[] = {
        {"ARP", 0x0806, {}},
        {"IEEE 802.3 length field", 0x002E, {}},
        {"ARP behind a VLAN tag", 0x0806, {0x8100}},
        {"IPv6 behind two tags", 0x86DD, {0x88A8, 0x8100}},
        {"unknown TPID is no tag", 0x0800, {0x8101}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Ipv4PacketOf(LinkType::Ethernet, EthernetFrame(c.etherType, GoodPacket, c.tags)));
    }
}

TEST(LinkLayer, OpenBsdLoopbackFamilyIsInNetworkOrderOnly)
{
    EXPECT_FALSE(Ipv4PacketOf(LinkType::Loop, Join({2, 0, 0, 0}, GoodPacket)));
    EXPECT_TRUE(Ipv4PacketOf(LinkType::Null, Join({2, 0, 0, 0}, GoodPacket)));
    EXPECT_FALSE(Ipv4PacketOf(LinkType::Null, Join({0, 2, 0, 0}, GoodPacket)));
}

// Every link type that carries IPv6 hands it over, right after its header,
// as IPv6; the window's IPv4-only view still sees nothing there.
TEST(LinkLayer, FindsTheIpv6PacketRightAfterEachHeader)
{
    const Frame packet = BuildIpv6Packet({.payload = "GET mms://example.test/a.wmv"});
    for (const auto& framing : AllIpv6Framings()) {
        SCOPED_TRACE(framing.name);
        const Frame frame = framing.ipv6(packet);
        ASSERT_TRUE(IsSupportedLinkType(framing.reportedLinkType));
        const auto found = NetworkPacketOf(framing.reportedLinkType, frame);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->family, NetworkFamily::Ipv6);
        EXPECT_EQ(found->bytes.data(), frame.data() + framing.headerLength);
        EXPECT_EQ(found->bytes.size(), packet.size());
        EXPECT_FALSE(Ipv4PacketOf(framing.reportedLinkType, frame));
        for (std::size_t count = 0; count < framing.headerLength; ++count)
            EXPECT_FALSE(NetworkPacketOf(framing.reportedLinkType, Prefix(frame, count))) << count << " bytes";
    }
}

TEST(LinkLayer, Ipv4FramesAreIpv4ForBothViews)
{
    for (const auto& framing : AllLinkFramings()) {
        SCOPED_TRACE(framing.name);
        const Frame frame = framing.ipv4(GoodPacket);
        const auto found = NetworkPacketOf(framing.reportedLinkType, frame);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->family, NetworkFamily::Ipv4);
        EXPECT_EQ(found->bytes.data(), Ipv4PacketOf(framing.reportedLinkType, frame)->data());
    }
}

TEST(LinkLayer, FramesOfNeitherVersionYieldNothing)
{
    const Frame packet = BuildIpv6Packet({.payload = "GET mms://example.test/a.wmv"});
    struct Case {
        const char* name;
        int linkType;
        Frame frame;
    };
    Frame version5 = packet;
    version5[0] = 0x50;
    const Case cases[] = {
        {"raw IP version 5", LinkType::Raw, version5},
        {"OpenBSD loopback, family 24 little-endian", LinkType::Loop, Join({24, 0, 0, 0}, packet)},
        {"BSD loopback, family 26", LinkType::Null, Join({26, 0, 0, 0}, packet)},
        {"Ethernet ARP", LinkType::Ethernet, EthernetFrame(0x0806, packet)},
        {"Linux cooked, IPX", LinkType::LinuxSll, LinuxCookedFrame(0x8137, packet)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(NetworkPacketOf(c.linkType, c.frame));
    }
}

TEST(LinkLayer, UnsupportedLinkTypesYieldNothing)
{
    for (const int linkType : {-1, 2, 9, 105, 127, 147, 230, 277}) {
        SCOPED_TRACE(linkType);
        EXPECT_FALSE(IsSupportedLinkType(linkType));
        EXPECT_FALSE(Ipv4PacketOf(linkType, GoodPacket));
        EXPECT_FALSE(NetworkPacketOf(linkType, GoodPacket));
    }
}

} // namespace
