#include "HostAddress.h"
#include "LinuxSocketLayer.h"
#include "PacketBuilder.h"
#include "PrivateNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr Ipv4Address BoundAddress{{192, 0, 2, 1}};
constexpr Ipv4Address PeerAddress{{192, 0, 2, 2}};

std::vector<std::uint8_t> TcpPacket(std::string_view payload)
{
    return BuildPacket({.payload = payload});
}

std::vector<std::uint8_t> UdpPacket(std::string_view payload)
{
    return BuildPacket({.payload = payload, .protocol = 17});
}

// Waits for the next packet the way the window does: try, and on EAGAIN wait
// until the wait handle is readable. Fails with EAGAIN once `timeout` passed.
int ReceiveWithin(SocketLayer& layer, int handle, std::span<std::uint8_t> buffer,
                  std::chrono::milliseconds timeout = 2s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const int result = layer.TryReceive(handle, buffer);
        if (result >= 0 || layer.LastError() != EAGAIN)
            return result;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return result;
        pollfd wait{layer.WaitHandle(handle), POLLIN, 0};
        poll(&wait, 1, static_cast<int>(left.count()));
    }
}

std::vector<std::uint8_t> Received(std::span<const std::uint8_t> buffer, int length)
{
    if (length < 0)
        return {};
    return {buffer.begin(), buffer.begin() + length};
}

// A list of interfaces as getifaddrs gives it, built from a table.
struct FakeInterface {
    unsigned flags;
    std::optional<Ipv4Address> address; // none: an entry without an IPv4 address
};

class FakeInterfaceList {
public:
    explicit FakeInterfaceList(const std::vector<FakeInterface>& table)
        : entries(table.size()), addresses(table.size())
    {
        for (std::size_t i = 0; i < table.size(); ++i) {
            entries[i].ifa_flags = table[i].flags;
            if (i + 1 < table.size())
                entries[i].ifa_next = &entries[i + 1];
            if (!table[i].address)
                continue;
            addresses[i].sin_family = AF_INET;
            std::memcpy(&addresses[i].sin_addr, table[i].address->octets.data(), 4);
            entries[i].ifa_addr = reinterpret_cast<sockaddr*>(&addresses[i]);
        }
    }
    const ifaddrs* Head() const { return entries.empty() ? nullptr : entries.data(); }

private:
    std::vector<ifaddrs> entries;
    std::vector<sockaddr_in> addresses;
};

TEST(FirstHostAddressIn, TakesTheFirstUpNonLoopbackIpv4AddressElseLoopbacks)
{
    constexpr Ipv4Address loopback{{127, 0, 0, 1}}, first{{192, 0, 2, 1}}, second{{198, 51, 100, 1}};
    struct Case {
        const char* what;
        std::vector<FakeInterface> interfaces;
        std::optional<Ipv4Address> expected;
    };
    const std::vector<Case> cases = {
        {"no interfaces", {}, std::nullopt},
        {"loopback only", {{IFF_UP | IFF_LOOPBACK, loopback}}, loopback},
        {"loopback down", {{IFF_LOOPBACK, loopback}}, std::nullopt},
        {"loopback listed first", {{IFF_UP | IFF_LOOPBACK, loopback}, {IFF_UP, first}}, first},
        {"first of two", {{IFF_UP, first}, {IFF_UP, second}}, first},
        {"down one skipped", {{0, first}, {IFF_UP, second}}, second},
        {"entry without address", {{IFF_UP, std::nullopt}, {IFF_UP, second}}, second},
        {"others down: loopback", {{0, first}, {IFF_UP | IFF_LOOPBACK, loopback}, {0, second}}, loopback},
        {"others without IPv4: loopback", {{IFF_UP, std::nullopt}, {IFF_UP | IFF_LOOPBACK, loopback}}, loopback},
        {"all down", {{0, first}, {0, second}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FakeInterfaceList list(c.interfaces);
        EXPECT_EQ(FirstHostAddressIn(list.Head()), c.expected);
    }
}

TEST(LinuxSocketLayer, StepsOnAHandleThatIsNotOpenFailWithEbadf)
{
    LinuxSocketLayer layer;
    std::array<std::uint8_t, 64> buffer{};
    const int notOpen = 1000;
    EXPECT_EQ(layer.Bind(notOpen, BoundAddress), -1);
    EXPECT_EQ(layer.LastError(), EBADF);
    EXPECT_EQ(layer.ReceiveAll(notOpen), -1);
    EXPECT_EQ(layer.TryReceive(notOpen, buffer), -1);
    EXPECT_EQ(layer.WaitHandle(notOpen), -1);
    EXPECT_EQ(layer.Close(-1), -1);
    EXPECT_EQ(layer.LastError(), EBADF);
    EXPECT_EQ(errno, EBADF);
}

TEST(LinuxSocketLayer, SocketWithoutRawRightsFailsWithEperm)
{
    const int code = RunInChild([] {
        if (geteuid() == 0 && setuid(65534) != 0)
            return 100;
        LinuxSocketLayer layer;
        return layer.Socket() == -1 ? layer.LastError() : 0;
    });
    EXPECT_EQ(code, EPERM);
}

// Runs inside a fresh network namespace with one tun interface up at
// 192.0.2.1/24; other interfaces are added by the tests that need them.
class InNamespace : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        space = std::make_unique<NetworkNamespace>();
        tun = std::make_unique<TunInterface>("vxa0", BoundAddress, 24);
    }

    // Socket, Bind to 192.0.2.1 and ReceiveAll, asserting each succeeds.
    int OpenCapture()
    {
        const int handle = layer.Socket();
        EXPECT_GE(handle, 0) << std::strerror(layer.LastError());
        EXPECT_EQ(layer.Bind(handle, BoundAddress), 0) << std::strerror(layer.LastError());
        EXPECT_EQ(layer.ReceiveAll(handle), 0) << std::strerror(layer.LastError());
        return handle;
    }

    std::unique_ptr<NetworkNamespace> space;
    std::unique_ptr<TunInterface> tun;
    LinuxSocketLayer layer;
    std::array<std::uint8_t, 65536> buffer{};
};

// An interface that holds IPv6 addresses only is passed over, whether an up
// IPv4 interface follows it or only loopback is left.
TEST_F(InNamespace, FirstHostAddressIsTheFirstUpIpv4InterfaceElseLoopback)
{
    tun->SetUp(false);
    const TunInterface ipv6Only("vxsix0", "2001:db8::1", 64);
    EXPECT_EQ(layer.FirstHostAddress(), (Ipv4Address{{127, 0, 0, 1}})) << std::strerror(layer.LastError());

    const TunInterface later("vxb0", {{198, 51, 100, 1}}, 24);
    const TunInterface last("vxc0", {{203, 0, 113, 1}}, 24);
    EXPECT_EQ(layer.FirstHostAddress(), (Ipv4Address{{198, 51, 100, 1}}));
}

// 127.0.1.1, which Debian names the host by, is listed by no interface, but
// the loopback interface answers it.
TEST_F(InNamespace, BindToAnyLoopbackNetworkAddressUsesTheLoopbackInterface)
{
    const int handle = layer.Socket();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(layer.Bind(handle, {{127, 0, 1, 1}}), 0) << std::strerror(layer.LastError());
    EXPECT_EQ(layer.Close(handle), 0);
}

TEST_F(InNamespace, BindToAnAddressNoInterfaceHoldsFails)
{
    const int handle = layer.Socket();
    ASSERT_GE(handle, 0);
    EXPECT_EQ(layer.Bind(handle, {{203, 0, 113, 9}}), -1);
    EXPECT_EQ(layer.LastError(), EADDRNOTAVAIL);
    EXPECT_EQ(layer.Close(handle), 0);
}

TEST_F(InNamespace, DeliversTheBoundInterfacesTcpPacketsWhole)
{
    const TunInterface other("vxb0", {{198, 51, 100, 1}}, 24);
    const int handle = OpenCapture();
    EXPECT_EQ(tun->Promiscuity(), 1);

    const std::string maximum(65535 - 40, 'x');
    const std::vector<std::vector<std::uint8_t>> packets = {
        TcpPacket("GET rtsp://192.0.2.2/film.rm RTSP/1.0\r\n"), TcpPacket(maximum)};
    other.Inject(TcpPacket("another interface's"));
    tun->Inject(UdpPacket("UDP, filtered out"));
    for (const auto& packet : packets)
        tun->Inject(packet);

    for (const auto& packet : packets) {
        SCOPED_TRACE(packet.size());
        const int length = ReceiveWithin(layer, handle, buffer);
        EXPECT_EQ(Received(buffer, length), packet);
    }
    EXPECT_EQ(ReceiveWithin(layer, handle, buffer, 50ms), -1);
    EXPECT_EQ(layer.LastError(), EAGAIN);

    tun->Inject(packets.front());
    EXPECT_EQ(ReceiveWithin(layer, handle, std::span(buffer).first(24)), 24);
    EXPECT_EQ(layer.Close(handle), 0);
    EXPECT_EQ(tun->Promiscuity(), 0);
}

// The capture helper gives up its rights after the set-up; the filter must
// stay as it was set up whatever runs in the process afterwards.
TEST_F(InNamespace, TheFilterCannotBeChangedOnceBound)
{
    const int handle = OpenCapture();
    const sock_fprog passAll = [] {
        static sock_filter accept[] = {BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF)};
        return sock_fprog{1, accept};
    }();
    const int off = 0;
    EXPECT_EQ(setsockopt(handle, SOL_SOCKET, SO_DETACH_FILTER, &off, sizeof off), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(setsockopt(handle, SOL_SOCKET, SO_ATTACH_FILTER, &passAll, sizeof passAll), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(setsockopt(handle, SOL_SOCKET, SO_LOCK_FILTER, &off, sizeof off), -1);
    EXPECT_EQ(errno, EPERM);

    tun->Inject(UdpPacket("UDP, still filtered out"));
    const auto packet = TcpPacket("TCP");
    tun->Inject(packet);
    EXPECT_EQ(Received(buffer, ReceiveWithin(layer, handle, buffer)), packet);
}

TEST_F(InNamespace, IsNotReadableWhileNothingWaits)
{
    const int handle = layer.Socket();
    ASSERT_GE(handle, 0);
    for (int i = 0; i < 10; ++i)
        tun->Inject(TcpPacket("before the bind"));
    ASSERT_EQ(layer.Bind(handle, BoundAddress), 0);
    ASSERT_EQ(layer.ReceiveAll(handle), 0);

    pollfd wait{layer.WaitHandle(handle), POLLIN, 0};
    EXPECT_EQ(poll(&wait, 1, 20), 0);
    EXPECT_EQ(layer.TryReceive(handle, buffer), -1);
    EXPECT_EQ(layer.LastError(), EAGAIN);
    EXPECT_EQ(errno, EAGAIN);
    layer.Close(handle);
}

// Six turns of the ring. While nobody reads, the kernel hands over a block
// every few milliseconds, however few packets it holds, so each burst takes
// a block of its own; a burst stays below the ring's block count, or a slow
// injection could fill the ring with part-filled blocks and lose packets.
TEST_F(InNamespace, DeliversEveryPacketInOrderAcrossManyRingTurns)
{
    const int handle = OpenCapture();
    constexpr int Bursts = 6 * static_cast<int>(PacketRing::BlockCount), PerBurst = 30;
    static_assert(PerBurst < PacketRing::BlockCount);
    const std::string filler(1100, '.');
    int expected = 0;
    for (int burst = 0; burst < Bursts; ++burst) {
        for (int i = 0; i < PerBurst; ++i)
            tun->Inject(TcpPacket(std::to_string(burst * PerBurst + i) + filler));
        for (int i = 0; i < PerBurst; ++i, ++expected) {
            const int length = ReceiveWithin(layer, handle, buffer);
            ASSERT_GT(length, 40) << "packet " << expected;
            const std::string payload(buffer.begin() + 40, buffer.begin() + length);
            ASSERT_EQ(payload, std::to_string(expected) + filler);
        }
    }
    layer.Close(handle);
}

TEST_F(InNamespace, ReceiveFailsWhenTheInterfaceGoesDown)
{
    const int handle = OpenCapture();
    tun->SetUp(false);
    EXPECT_EQ(ReceiveWithin(layer, handle, buffer), -1);
    EXPECT_EQ(layer.LastError(), ENETDOWN);
    layer.Close(handle);
}

// A listening TCP socket in the calling thread's namespace.
int Listen(Ipv4Address address, std::uint16_t port)
{
    const sockaddr_in at = SocketAddress(address, port);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
    EXPECT_EQ(listen(listener, 1), 0);
    return listener;
}

int ConnectAndSend(Ipv4Address address, std::uint16_t port, std::string_view text)
{
    const sockaddr_in at = SocketAddress(address, port);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);
    EXPECT_EQ(send(client, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    return client;
}

// Receives until nothing more comes and returns the packets that carry
// `payload`, checking that each packet starts with its IPv4 header and is
// whole.
std::vector<std::vector<std::uint8_t>> PacketsCarrying(SocketLayer& layer, int handle,
                                                       std::string_view payload)
{
    std::array<std::uint8_t, 65536> buffer{};
    std::vector<std::vector<std::uint8_t>> found;
    for (int length; (length = ReceiveWithin(layer, handle, buffer, 300ms)) >= 0;) {
        const auto packet = std::span(buffer).first(static_cast<std::size_t>(length));
        EXPECT_GE(length, 40);
        EXPECT_EQ(packet[0] >> 4, 4) << "starts with the IPv4 header";
        EXPECT_EQ(packet[9], IPPROTO_TCP);
        EXPECT_EQ((packet[2] << 8) | packet[3], length) << "whole, as its total length says";
        const std::size_t payloadAt = (packet[0] & 0x0Fu) * 4u + (packet[32] >> 4) * 4u;
        if (payloadAt <= packet.size() && std::ranges::equal(packet.subspan(payloadAt), payload))
            found.emplace_back(packet.begin(), packet.end());
    }
    EXPECT_EQ(layer.LastError(), EAGAIN);
    return found;
}

// A real TCP connection from 192.0.2.1 to a listener at 192.0.2.2 in a
// second namespace, joined by a wire: the capture sees what 192.0.2.1 sends.
TEST_F(InNamespace, DeliversWhatALocalTcpConnectionSends)
{
    const NetworkNamespace peerSpace;
    const TunInterface peer("vxb0", PeerAddress, 24);
    const int listener = Listen(PeerAddress, 8554);
    space->Enter();
    const TunWire wire(*tun, peer);
    const int handle = OpenCapture();

    const std::string request = "DESCRIBE rtsp://192.0.2.2/film.wmv RTSP/1.0\r\n\r\n";
    const int client = ConnectAndSend(PeerAddress, 8554, request);
    const auto found = PacketsCarrying(layer, handle, request);
    ASSERT_FALSE(found.empty());
    EXPECT_TRUE(std::equal(BoundAddress.octets.begin(), BoundAddress.octets.end(), found[0].begin() + 12))
        << "sent by us";
    close(client);
    close(listener);
    layer.Close(handle);
}

// Loopback hands each packet over both as sent and as received.
TEST_F(InNamespace, SeesEachLoopbackPacketOnce)
{
    constexpr Ipv4Address loopback{{127, 0, 0, 1}};
    const int handle = layer.Socket();
    ASSERT_EQ(layer.Bind(handle, loopback), 0) << std::strerror(layer.LastError());
    ASSERT_EQ(layer.ReceiveAll(handle), 0) << std::strerror(layer.LastError());
    const int listener = Listen(loopback, 8080);

    const std::string request = "GET /list.asx HTTP/1.0\r\n\r\n";
    const int client = ConnectAndSend(loopback, 8080, request);
    EXPECT_EQ(PacketsCarrying(layer, handle, request).size(), 1u);
    close(client);
    close(listener);
    layer.Close(handle);
}

} // namespace
