// The capture helper under the thorough rule, over a scripted socket layer:
// IPv4 and IPv6 segments through the engine, the window's Finish request,
// and the bounds.
#include "CaptureProtocol.h"
#include "Compress.h"
#include "HelperOptions.h"
#include "PacketBuilder.h"
#include "PacketExaminer.h"
#include "RunCapture.h"
#include "ScriptedSocketLayer.h"
#include "ThoroughExaminer.h"
#include "WindowEnd.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <sys/socket.h>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

ThoroughOptions Thorough()
{
    ThoroughOptions options;
    options.enabled = true;
    options.limits = DesktopThoroughLimits();
    return options;
}

// Collects what the examiner hands over.
class Collected final : public AddressSink {
public:
    bool Add(std::string_view address) override
    {
        addresses.emplace_back(address);
        return true;
    }
    std::vector<std::string> addresses;
};

std::vector<std::uint8_t> Ipv4(std::string_view payload, std::uint32_t sequence)
{
    return BuildPacket({.payload = payload, .sequence = sequence});
}

std::vector<std::uint8_t> Ipv6(std::string_view payload, std::uint32_t sequence)
{
    return BuildIpv6Packet({.payload = payload, .sequence = sequence});
}

// Runs the helper's work under the thorough rule on its own thread.
class ThoroughHelper {
public:
    explicit ThoroughHelper(ScriptedSocketLayer& layer, const ThoroughOptions& options = Thorough())
        : examiner(options)
    {
        run = std::async(std::launch::async,
                         [&] { return RunCapture(layer, channel.helper, [] { return 0; }, examiner); });
    }

    // Ends the helper as the window does, by closing its end; its status.
    int End()
    {
        channel.CloseWindow();
        if (run.wait_for(10s) != std::future_status::ready)
            return -1;
        return run.get();
    }

    WindowEnd channel;
    ThoroughExaminer examiner;
    std::future<int> run;
};

// An address split over two IPv4 segments, and a
// gzip'ed, chunked HTTP body over IPv6, each found whole; an address whose
// end has not arrived is held until the window asks for it.
TEST(ThoroughRelay, HandsOverWhatTheEngineFindsInIpv4AndIpv6)
{
    ScriptedSocketLayer layer;
    const std::string first = "DESCRIBE rtsp://split.example/fil";
    const std::string second = "m.rm RTSP/1.0\r\n\r\n";
    layer.QueuePacket(Ipv4(first, 0));
    layer.QueuePacket(Ipv4(second, static_cast<std::uint32_t>(first.size())));
    const std::string body = Compressed(Coding::Gzip, "<a href=\"mms://v6.example/page.wmv\">film</a>\n");
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                 std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
    layer.QueuePacket(Ipv6(response, 1000));
    layer.QueuePacket(Ipv4("PLAY rtsp://held.example/last.rm", static_cast<std::uint32_t>(first.size() + second.size())));

    ThoroughHelper helper(layer);
    EXPECT_EQ(helper.channel.Next(5s), "R");
    EXPECT_EQ(helper.channel.Next(5s), AddressMessage({"rtsp://split.example/film.rm", "mms://v6.example/page.wmv"}));
    EXPECT_EQ(helper.channel.Next(200ms), "") << "an address without its end must wait";
    ASSERT_TRUE(helper.channel.Send("F"));
    EXPECT_EQ(helper.channel.Next(5s), AddressMessage({"rtsp://held.example/last.rm"}));
    EXPECT_EQ(helper.channel.Next(5s), "D");
    // The capture goes on after a Finish, and a second one finds nothing.
    layer.QueuePacket(Ipv6("GET /mms://after.example/x.asf HTTP/1.0\r\n\r\n", 99));
    EXPECT_EQ(helper.channel.Next(5s), AddressMessage({"mms://after.example/x.asf"}));
    ASSERT_TRUE(helper.channel.Send("F"));
    EXPECT_EQ(helper.channel.Next(5s), "D");
    EXPECT_EQ(helper.End(), 0);
    EXPECT_EQ(layer.Calls().at(2), "Bind 1001 IPv6");
    EXPECT_TRUE(layer.OpenHandles().empty());
}

// The window may send only a lone 'F'; under either rule anything else
// ends the helper, and 'F' under the default rule is answered at once.
TEST(ThoroughRelay, TheWindowsRequestIsReadStrictly)
{
    struct Case {
        const char* what;
        bool thorough;
        std::string request;
        std::vector<std::string> answers; // before the helper ends or is ended
        bool endsByItself;
    };
    const std::vector<Case> cases = {
        {"default rule, Finish", false, "F", {"D"}, false},
        {"thorough rule, Finish", true, "F", {"D"}, false},
        {"another kind", true, "A", {}, true},
        {"Finish with more", true, "FF", {}, true},
        {"Finish in lower case", false, "f", {}, true},
        {"empty message", true, std::string(), {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSocketLayer layer;
        WindowEnd channel;
        ThoroughExaminer thorough(Thorough());
        auto run = std::async(std::launch::async, [&] {
            if (c.thorough)
                return RunCapture(layer, channel.helper, [] { return 0; }, thorough);
            return RunCapture(layer, channel.helper, [] { return 0; });
        });
        EXPECT_EQ(channel.Next(5s), "R");
        ASSERT_TRUE(channel.Send(c.request));
        for (const std::string& answer : c.answers)
            EXPECT_EQ(channel.Next(5s), answer);
        if (!c.endsByItself) {
            EXPECT_EQ(run.wait_for(300ms), std::future_status::timeout) << "the capture must go on";
            channel.CloseWindow();
        }
        ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(run.get(), 0);
        EXPECT_TRUE(layer.OpenHandles().empty());
    }
}

// Under the thorough rule a packet may cost a body's decoding, so the time
// is read after each one: a flood that never leaves the ring empty has the
// window's request answered once the look interval of work has passed, and
// its end noticed at the next look. The clock moves on 30 ms at each read.
TEST(ThoroughRelay, AFloodLooksAtTheWindowAfterEachIntervalOfWork)
{
    constexpr std::size_t Flood = 100;
    ScriptedSocketLayer layer;
    std::uint32_t sequence = 0;
    for (std::size_t i = 0; i < Flood; ++i, sequence += 10)
        layer.QueuePacket(Ipv4("0123456789", sequence));
    WindowEnd channel;
    ASSERT_TRUE(channel.Send("F"));
    shutdown(channel.window, SHUT_WR);
    RelayPace pace{.lookInterval = 100ms};
    std::chrono::steady_clock::time_point now;
    pace.clock = [&] { return now += 30ms; };
    ThoroughExaminer examiner(Thorough());
    EXPECT_EQ(RunCapture(layer, channel.helper, [] { return 0; }, examiner, pace), 0);
    EXPECT_EQ(layer.QueuedReceives(), Flood - 2 * 4) << "a look every fourth packet";
    EXPECT_THAT(channel.Messages(), ElementsAre("R", "D"));
}

// The window waits for Finish's answer: the bodies that segments held
// behind a hole bring are not decoded then, and the rest is read as usual.
TEST(ThoroughRelay, AFinishDecodesNoBody)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n"; // its body is lost
    const std::string text = "mms://h/a.wmv ";
    const std::string bomb = Compressed(Coding::Brotli, text, (1 << 20) / text.size());
    const std::string behind = "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: "
        + std::to_string(bomb.size()) + "\r\n\r\n" + bomb
        + "HTTP/1.1 302 Found\r\nLocation: mms://h/after.wmv\r\nContent-Length: 0\r\n\r\n";
    ThoroughExaminer examiner(Thorough());
    Collected found;
    ASSERT_TRUE(examiner.Examine(Ipv4(head, 0), found));
    ASSERT_TRUE(examiner.Examine(Ipv4(behind, static_cast<std::uint32_t>(head.size() + 5)), found));
    ASSERT_TRUE(examiner.Finish(found));
    EXPECT_THAT(found.addresses, ElementsAre("mms://h/after.wmv"));
    // The capture goes on, decoding again.
    const std::string later = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: ";
    const std::string coded = Compressed(Coding::Gzip, "mms://h/later.wmv ");
    ASSERT_TRUE(examiner.Examine(Ipv4(later + std::to_string(coded.size()) + "\r\n\r\n" + coded, 0), found));
    EXPECT_THAT(found.addresses, ElementsAre("mms://h/after.wmv", "mms://h/later.wmv"));
}

// Many connections that each hold the beginning of an address: the engine
// never keeps more than its memory bound, and what it drops to stay under
// it is handed over rather than lost.
TEST(ThoroughRelay, StaysUnderItsMemoryBound)
{
    ThoroughOptions options = Thorough();
    options.limits.totalBytes = 256 << 10;
    ThoroughExaminer examiner(options);
    Collected found;
    std::size_t most = 0;
    for (std::uint32_t connection = 0; connection < 3000; ++connection) {
        // Each sequence number starts a fresh stream of the one 4-tuple
        // only at a SYN, so connections differ by their IPv6 ports.
        auto packet = Ipv6("GET rtsp://open.example/" + std::to_string(connection) + ".rm", 7);
        packet[40] = static_cast<std::uint8_t>(connection >> 8);
        packet[41] = static_cast<std::uint8_t>(connection);
        ASSERT_TRUE(examiner.Examine(packet, found));
        most = std::max(most, examiner.BytesHeld());
    }
    EXPECT_LE(most, options.limits.totalBytes);
    EXPECT_GT(most, options.limits.totalBytes / 2) << "the bound was never approached";
    ASSERT_TRUE(examiner.Finish(found));
    EXPECT_EQ(examiner.BytesHeld(), 0u);
    EXPECT_EQ(found.addresses.size(), 3000u);
}

// The longest address one message entry holds is found; a longer one,
// which the window could not be handed, is not looked for.
TEST(ThoroughRelay, FindsNoAddressLongerThanAMessageEntryHolds)
{
    for (const std::size_t length : {LongestAddress, LongestAddress + 1}) {
        SCOPED_TRACE(length);
        ThoroughExaminer examiner(Thorough());
        Collected found;
        const std::string address = "rtsp://" + std::string(length - 10, 'x') + ".rm";
        const std::string text = "GET " + address + " HTTP/1.0\r\n\r\n";
        std::uint32_t sequence = 0;
        for (std::size_t at = 0; at < text.size(); at += 1400) {
            const std::string piece = text.substr(at, 1400);
            ASSERT_TRUE(examiner.Examine(Ipv4(piece, sequence), found));
            sequence += static_cast<std::uint32_t>(piece.size());
        }
        ASSERT_TRUE(examiner.Finish(found));
        if (length == LongestAddress)
            EXPECT_THAT(found.addresses, ElementsAre(address));
        else
            EXPECT_TRUE(found.addresses.empty());
    }
}

} // namespace
