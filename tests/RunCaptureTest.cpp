// The capture helper's work over a scripted socket layer, and the rights it
// gives up.
#include "CaptureProtocol.h"
#include "Confinement.h"
#include "PacketBuilder.h"
#include "RunCapture.h"
#include "ScriptedSocketLayer.h"
#include "WindowEnd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using Step = ScriptedSocketLayer::Step;

std::vector<std::uint8_t> Carrying(const std::string& address)
{
    return BuildPacket({.payload = "DESCRIBE " + address + " RTSP/1.0\r\n\r\n"});
}

// The Address message of `addresses`.
std::string Batch(std::initializer_list<std::string_view> addresses)
{
    std::string message(1, CaptureMessage::Address);
    for (const std::string_view address : addresses)
        AppendAddress(message, address);
    return message;
}

// An address of exactly `size` bytes, which a packet holding nothing else
// yields whole.
std::string AddressOfSize(std::size_t size)
{
    return "rtsp://" + std::string(size - 10, 'x') + ".rm";
}

int SendBufferSize(int socket)
{
    int size = 0;
    socklen_t length = sizeof size;
    EXPECT_EQ(getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, &length), 0);
    return size;
}

const std::vector<std::string> SetUpCalls = {"Socket 1001", "FirstHostAddress", "Bind 1001", "ReceiveAll 1001"};

std::vector<std::string> SetUpCallsThen(std::initializer_list<std::string> more)
{
    std::vector<std::string> calls = SetUpCalls;
    calls.insert(calls.end(), more);
    return calls;
}

TEST(RunCapture, AFailedStepSendsItsCodeAndEnds)
{
    struct Case {
        const char* what;
        Step step;
        int code;
        std::vector<std::string> calls;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"socket", Step::Socket, EPERM, {"Socket -1"}, {"E1"}},
        {"interface listing", Step::FirstHostAddress, EADDRNOTAVAIL,
         {"Socket 1001", "FirstHostAddress", "Close 1001"}, {"E99"}},
        {"bind", Step::Bind, ENODEV, {"Socket 1001", "FirstHostAddress", "Bind 1001", "Close 1001"}, {"E19"}},
        {"Ioctl, code sent unsigned", Step::ReceiveAll, -2, SetUpCallsThen({"Close 1001"}), {"E4294967294"}},
        {"recv", Step::Receive, ENETDOWN, SetUpCallsThen({"TryReceive 1001", "TryReceive 1001", "Close 1001"}),
         {"R", Batch({"rtsp://a/before.rm"}), "E100"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSocketLayer layer;
        WindowEnd channel;
        if (c.step == Step::Receive) {
            layer.QueuePacket(Carrying("rtsp://a/before.rm"));
            layer.QueueFailure(c.code);
            layer.QueuePacket(Carrying("rtsp://a/after.rm"));
        } else {
            layer.FailNext(c.step, c.code);
        }
        int confined = 0;
        EXPECT_EQ(RunCapture(layer, channel.helper, [&] { return ++confined, 0; }), 1);
        EXPECT_EQ(confined, c.step == Step::Receive ? 1 : 0);
        EXPECT_EQ(layer.Calls(), c.calls);
        EXPECT_TRUE(layer.OpenHandles().empty());
        EXPECT_EQ(channel.Messages(), c.messages);
    }
}

// The rights are given up once the set-up is done and before anything is
// received; failing to give them up is a failed step. The channel's send
// buffer is enlarged before, as confinement forbids setsockopt.
TEST(RunCapture, ConfinesItselfBetweenSetUpAndCapture)
{
    for (const int code : {0, EPERM}) {
        SCOPED_TRACE(code);
        ScriptedSocketLayer layer;
        WindowEnd channel;
        layer.QueueFailure(ENETDOWN);
        std::vector<std::string> callsWhenConfined;
        const int bufferBefore = SendBufferSize(channel.helper);
        int bufferWhenConfined = 0;
        RunCapture(layer, channel.helper, [&] {
            callsWhenConfined = layer.Calls();
            bufferWhenConfined = SendBufferSize(channel.helper);
            return code;
        });
        EXPECT_EQ(callsWhenConfined, SetUpCalls);
        EXPECT_GT(bufferWhenConfined, bufferBefore);
        if (code == 0) {
            EXPECT_THAT(channel.Messages(), ElementsAre("R", "E100"));
        } else {
            EXPECT_THAT(channel.Messages(), ElementsAre("E1"));
            EXPECT_EQ(layer.Calls(), SetUpCallsThen({"Close 1001"}));
        }
    }
}

// Each packet that yields an address, in order, repeats included (the window
// keeps the list); nothing for any other packet. The addresses of packets
// that arrive back to back share a message, sent when no more are ready or
// before a failure.
TEST(RunCapture, HandsOverTheAddressOfEachPacketInOrder)
{
    ScriptedSocketLayer layer;
    WindowEnd channel;
    const std::string longest = AddressOfSize(65535 - 40);
    layer.QueuePacket(Carrying("mms://a/1.wmv"));
    layer.QueuePacket(BuildPacket({.payload = "rtsp://udp/ignored.rm", .protocol = 17}));
    layer.QueuePacket(BuildPacket({.payload = "GET / HTTP/1.0\r\n\r\n"}));
    layer.QueuePacket(Carrying("rtsp://a/2.rmvb"));
    layer.QueueNoneReady();
    layer.QueuePacket(Carrying("mms://a/1.wmv"));
    layer.QueuePacket(BuildPacket({.payload = "mms://cut/short.wm"}));
    layer.QueuePacket(BuildPacket({.payload = longest}));
    layer.QueuePacket(Carrying("rtsp://a/2.rm"));
    layer.QueueFailure(ENETDOWN);

    EXPECT_EQ(RunCapture(layer, channel.helper, [] { return 0; }), 1);
    EXPECT_THAT(channel.Messages(), ElementsAre("R", Batch({"mms://a/1.wmv", "rtsp://a/2.rmvb"}),
                                                Batch({"mms://a/1.wmv", longest, "rtsp://a/2.rm"}), "E100"));
    EXPECT_EQ(layer.QueuedReceives(), 0u);
}

// A message is filled up to LargestCaptureMessage and never beyond.
TEST(RunCapture, SplitsAddressesThatOneMessageCannotHold)
{
    const std::size_t twoEntries = LargestCaptureMessage - 1 - 4;
    for (const std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
        SCOPED_TRACE(extra);
        ScriptedSocketLayer layer;
        WindowEnd channel;
        const std::string first = AddressOfSize(twoEntries / 2);
        const std::string second = AddressOfSize(twoEntries - first.size() + extra);
        layer.QueuePacket(BuildPacket({.payload = first}));
        layer.QueuePacket(BuildPacket({.payload = second}));
        layer.QueueFailure(ENETDOWN);

        RunCapture(layer, channel.helper, [] { return 0; });
        if (extra == 0) {
            EXPECT_THAT(channel.Messages(), ElementsAre("R", Batch({first, second}), "E100"));
        } else {
            EXPECT_THAT(channel.Messages(), ElementsAre("R", Batch({first}), Batch({second}), "E100"));
        }
    }
}

// Plain packets forever, after one that carries `address`: a flood that
// never leaves the ring empty. Each step succeeds.
class EndlessFlood final : public SocketLayer {
public:
    explicit EndlessFlood(const std::string& address)
        : carrier(Carrying(address)), plain(BuildPacket({.payload = "GET / HTTP/1.0\r\n\r\n"}))
    {
    }

    int Socket() override { return 7; }
    std::optional<Ipv4Address> FirstHostAddress() override { return Ipv4Address{{192, 0, 2, 1}}; }
    int BindIpv4AndIpv6(int, Ipv4Address) override { return 0; }
    int Bind(int, Ipv4Address) override { return 0; }
    int ReceiveAll(int) override { return 0; }
    int TryReceive(int, std::span<std::uint8_t> buffer) override
    {
        const auto& packet = received++ == 0 ? carrier : plain;
        std::copy(packet.begin(), packet.end(), buffer.begin());
        return static_cast<int>(packet.size());
    }
    int WaitHandle(int) override { return -1; }
    int Close(int) override { return 0; }
    int LastError() const override { return 0; }

    std::atomic<long> received = 0;

private:
    std::vector<std::uint8_t> carrier;
    std::vector<std::uint8_t> plain;
};

// An address is not held back for long while packets keep coming: the
// window gets it in the middle of the flood.
TEST(RunCapture, SendsAnAddressSoonDuringAFlood)
{
    EndlessFlood layer("rtsp://a/1.rm");
    WindowEnd channel;
    auto helper = std::async(std::launch::async, [&] { return RunCapture(layer, channel.helper, [] { return 0; }); });
    EXPECT_EQ(channel.Next(5s), "R");
    EXPECT_EQ(channel.Next(5s), Batch({"rtsp://a/1.rm"}));
    channel.CloseWindow();
    ASSERT_EQ(helper.wait_for(5s), std::future_status::ready) << "the helper did not notice";
    EXPECT_GT(layer.received, 1);
}

// What arrived is sent as soon as nothing more is ready; the window's end
// closing ends the helper while it waits, without a packet to wake it.
TEST(RunCapture, SendsWhatArrivedAndEndsWhenTheWindowGoesAwayWhileNothingMoreArrives)
{
    ScriptedSocketLayer layer;
    WindowEnd channel;
    layer.QueuePacket(Carrying("rtsp://a/1.rm"));
    auto helper = std::async(std::launch::async, [&] { return RunCapture(layer, channel.helper, [] { return 0; }); });
    EXPECT_EQ(channel.Next(5s), "R");
    EXPECT_EQ(channel.Next(5s), Batch({"rtsp://a/1.rm"}));
    channel.CloseWindow();
    ASSERT_EQ(helper.wait_for(5s), std::future_status::ready) << "the helper did not notice";
    EXPECT_EQ(helper.get(), 0);
    EXPECT_TRUE(layer.OpenHandles().empty());
}

// A flood that never leaves the ring empty must not keep a helper whose
// window is gone: it looks at the channel once the look interval has passed
// on its clock, which the default rule reads every 64 packets. The clock
// here moves on by `step` at each read.
TEST(RunCapture, EndsWhenTheWindowGoesAwayDuringAFlood)
{
    struct Case {
        const char* what;
        std::chrono::milliseconds step;
        std::size_t examined; // before the look that finds the window gone
    };
    constexpr std::size_t Flood = 20000;
    const std::vector<Case> cases = {
        {"30 ms a read: the fourth read after the start", 30ms, 4 * 64},
        {"a read past the interval: the first", 1s, 64},
        {"no time passes: only once the ring is empty", 0ms, Flood},
    };
    const auto plain = BuildPacket({.payload = "GET / HTTP/1.0\r\n\r\n"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSocketLayer layer;
        WindowEnd channel;
        for (std::size_t i = 0; i < Flood; ++i)
            layer.QueuePacket(plain);
        // The window reads on but will send nothing more: the channel reads
        // as ended, as a closed one does.
        shutdown(channel.window, SHUT_WR);
        RelayPace pace{.lookInterval = 100ms};
        std::chrono::steady_clock::time_point now;
        pace.clock = [&] { return now += c.step; };
        EXPECT_EQ(RunCapture(layer, channel.helper, [] { return 0; }, pace), 0);
        EXPECT_EQ(layer.QueuedReceives(), Flood - c.examined);
        EXPECT_THAT(channel.Messages(), ElementsAre("R"));
        EXPECT_TRUE(layer.OpenHandles().empty());
    }
}

std::map<std::string, std::string> StatusFields()
{
    std::map<std::string, std::string> fields;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        const auto colon = line.find(':');
        const auto value = line.find_first_not_of(" \t", colon + 1);
        if (colon != std::string::npos && value != std::string::npos)
            fields[line.substr(0, colon)] = line.substr(value);
    }
    return fields;
}

// In a child process, since the rights are given up for good. As root the
// child starts with every capability, so the test shows them all go.
TEST(GiveUpRights, LeavesNoCapabilityAndNoWayBack)
{
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        int failures = GiveUpRights() == 0 ? 0 : 1;
        auto fields = StatusFields();
        for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"})
            failures += fields[set] == "0000000000000000" ? 0 : 2;
        failures += fields["NoNewPrivs"] == "1" ? 0 : 4;
        failures += socket(AF_PACKET, SOCK_DGRAM, 0) == -1 && errno == EPERM ? 0 : 8;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: failed, 2: a capability left, 4: new rights possible, "
                                         "8: a packet socket still allowed";
}

} // namespace
