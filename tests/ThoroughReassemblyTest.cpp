#include "FlowTable.h"
#include "TcpFlow.h"
#include "ThoroughScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Found = std::vector<std::string>;

const std::string Text = "x mms://h/a.wmv y RTSP://h/b.rm\n";
const Found Both = {"mms://h/a.wmv", "RTSP://h/b.rm"};

struct Ordering {
    const char* name;
    std::function<std::vector<TcpSegment>(TcpFlow&)> segments;
};

TEST(ThoroughReassembly, EveryOrderingFindsEachAddressOnce)
{
    const std::vector<Ordering> orderings = {
        {"in order", [](TcpFlow& flow) { return flow.Pieces(Side::Client, Text, 5); }},
        {"a byte at a time, reversed, after the SYN",
         [](TcpFlow& flow) {
             auto pieces = flow.Pieces(Side::Client, Text, 1);
             std::reverse(pieces.begin(), pieces.end());
             pieces.insert(pieces.begin(), flow.Syn(Side::Client));
             return pieces;
         }},
        {"every segment twice",
         [](TcpFlow& flow) {
             std::vector<TcpSegment> twice;
             for (const auto& piece : flow.Pieces(Side::Client, Text, 4)) {
                 twice.push_back(piece);
                 twice.push_back(piece);
             }
             return twice;
         }},
        {"overlapping pieces, later first",
         [](TcpFlow& flow) {
             std::vector<TcpSegment> pieces;
             for (std::size_t at = 0; at < Text.size(); at += 5)
                 pieces.push_back(flow.Data(Side::Client, at, std::string_view(Text).substr(at, 9)));
             std::swap(pieces[1], pieces[3]);
             return pieces;
         }},
        {"a longer retransmission over a shorter one",
         [](TcpFlow& flow) {
             return std::vector<TcpSegment>{flow.Data(Side::Client, 0, Text.substr(0, 6)), flow.Data(Side::Client, 3, Text.substr(3, 10)),
                                            flow.Data(Side::Client, 0, Text.substr(0, 20)), flow.Data(Side::Client, 20, Text.substr(20))};
         }},
        {"sequence numbers wrapping past 2^32", [](TcpFlow& flow) { return flow.Pieces(Side::Server, Text, 3); }},
        {"after a SYN, a SYN sent again",
         [](TcpFlow& flow) {
             auto pieces = flow.Pieces(Side::Client, Text, 6);
             pieces.insert(pieces.begin(), flow.Syn(Side::Client));
             pieces.insert(pieces.begin() + 2, flow.Syn(Side::Client));
             return pieces;
         }},
        {"data on the SYN",
         [](TcpFlow& flow) {
             TcpSegment syn = flow.Data(Side::Client, 0, Text.substr(0, 8));
             syn.sequence -= 1;
             syn.syn = true;
             return std::vector<TcpSegment>{syn, flow.Data(Side::Client, 8, Text.substr(8))};
         }},
        {"no SYN seen: the stream starts at its first segment seen",
         [](TcpFlow& flow) {
             return std::vector<TcpSegment>{flow.Data(Side::Client, 100, Text), flow.Data(Side::Client, 90, "mms://h/old.wmv ")};
         }},
    };
    for (const bool ipv6 : {false, true}) {
        for (const auto& ordering : orderings) {
            SCOPED_TRACE(testing::Message() << ordering.name << (ipv6 ? ", IPv6" : ", IPv4"));
            TcpFlow flow(1, 40000, ipv6);
            EXPECT_EQ(ScanSegments(ordering.segments(flow)), Both);
        }
    }
}

TEST(ThoroughReassembly, DirectionsAndConnectionsAreSeparateTexts)
{
    TcpFlow first(1);
    TcpFlow second(2);
    TcpFlow sameHostOtherPort(1, 40001);
    const std::vector<TcpSegment> segments = {
        first.Data(Side::Client, 0, "mms://h/"),  second.Data(Side::Client, 0, "rtsp://h/x/"),
        first.Data(Side::Server, 0, "one.wmv "),  sameHostOtherPort.Data(Side::Client, 0, "b.rm "),
        first.Data(Side::Client, 8, "a.wmv "),    second.Data(Side::Client, 11, "c.rm "),
    };
    EXPECT_EQ(ScanSegments(segments), (Found{"mms://h/a.wmv", "rtsp://h/x/c.rm"}));
}

TEST(ThoroughReassembly, ALostSegmentIsNotBridged)
{
    TcpFlow flow;
    const std::string text = "mms://h/a.wmv mms://h/long-name.wmv mms://h/c.wmv";
    const std::size_t hole = text.find("long") + 2; // 4 bytes inside the second address are never seen
    const std::vector<TcpSegment> segments = {flow.Data(Side::Client, 0, text.substr(0, hole)),
                                              flow.Data(Side::Client, hole + 4, text.substr(hole + 4))};
    EXPECT_EQ(ScanSegments(segments), (Found{"mms://h/a.wmv", "mms://h/c.wmv"}));
}

// Bytes behind a hole wait until the waiting bound is reached; then the hole
// counts as lost and what waited is searched at once.
TEST(ThoroughReassembly, TheWaitingBoundGivesUpAHole)
{
    TcpFlow flow;
    ThoroughLimits limits;
    limits.outOfOrderBytesPerDirection = 300; // two segments of about 15 bytes, at 128 bytes of upkeep each
    Found found;
    ThoroughScanner scanner(AddressPatterns::Default(), limits, KeptIn(found), ThoroughScanner::Places::Omitted);
    scanner.Segment(flow.Data(Side::Client, 0, "GET "));
    scanner.Segment(flow.Data(Side::Client, 10, " mms://h/a.wmv "));
    scanner.Segment(flow.Data(Side::Client, 25, "mms://h/b.wmv "));
    EXPECT_TRUE(found.empty()); // two segments wait
    scanner.Segment(flow.Data(Side::Client, 39, "mms://h/c.wmv "));
    EXPECT_EQ(found, (Found{"mms://h/a.wmv", "mms://h/b.wmv", "mms://h/c.wmv"}));
    scanner.Segment(flow.Data(Side::Client, 4, "mms://h/late.wmv "));
    scanner.Finish();
    EXPECT_EQ(found.size(), 3u);
}

TEST(ThoroughReassembly, FinResetAndFinishEndTheText)
{
    TcpFlow flow;
    Found found;
    ThoroughScanner scanner(AddressPatterns::Default(), {}, KeptIn(found), ThoroughScanner::Places::Omitted);
    scanner.Segment(flow.Data(Side::Client, 0, "mms://h/a.wmv"));
    scanner.Segment(flow.Fin(Side::Client, 13));
    EXPECT_EQ(found, Found{"mms://h/a.wmv"});
    scanner.Segment(flow.Data(Side::Server, 0, "mms://h/b.wmv"));
    scanner.Segment(flow.Data(Side::Server, 20, "mms://h/c.wmv"));
    TcpSegment reset = flow.Data(Side::Client, 14, {});
    reset.rst = true;
    scanner.Segment(reset);
    EXPECT_EQ(found, (Found{"mms://h/a.wmv", "mms://h/b.wmv", "mms://h/c.wmv"}));
    // A new connection between the same ports starts afresh.
    scanner.Segment(flow.Syn(Side::Client));
    scanner.Segment(flow.Data(Side::Client, 0, "mms://h/d.wmv"));
    scanner.Finish();
    EXPECT_EQ(found.back(), "mms://h/d.wmv");
    EXPECT_EQ(scanner.BytesHeld(), 0u);
}

TEST(ThoroughReassembly, TheLeastRecentlyUsedConnectionMakesRoom)
{
    ThoroughLimits limits;
    limits.connections = 2;
    Found found;
    ThoroughScanner scanner(AddressPatterns::Default(), limits, KeptIn(found), ThoroughScanner::Places::Omitted);
    TcpFlow one(1), two(2), three(3);
    scanner.Segment(one.Data(Side::Client, 0, "mms://h/1.wmv"));
    scanner.Segment(two.Data(Side::Client, 0, "mms://h/2.wmv"));
    scanner.Segment(one.Data(Side::Client, 13, "?x"));
    EXPECT_TRUE(found.empty());
    // Two was used least recently: dropping it searches what it holds.
    scanner.Segment(three.Data(Side::Client, 0, "mms://h/3.wmv"));
    EXPECT_EQ(found, Found{"mms://h/2.wmv"});
    scanner.Finish();
    EXPECT_EQ(found, (Found{"mms://h/2.wmv", "mms://h/1.wmv?x", "mms://h/3.wmv"}));
}

TEST(ThoroughReassembly, AHundredThousandOpenConnectionsFitTheDefaultBounds)
{
    constexpr std::uint32_t count = 100000;
    std::size_t found = 0;
    ThoroughScanner scanner(AddressPatterns::Default(), {}, [&](std::string_view, const FoundPlace*) { ++found; },
                            ThoroughScanner::Places::Omitted);
    std::vector<TcpFlow> flows;
    flows.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        flows.emplace_back(i + 1, static_cast<std::uint16_t>(1024 + i % 60000));
        scanner.Segment(flows.back().Syn(Side::Client));
        scanner.Segment(flows.back().Data(Side::Client, 0, "GET /a HTTP/1.1\r\nHost: h\r\n\r\n"));
        scanner.Segment(flows.back().Syn(Side::Server));
        scanner.Segment(flows.back().Data(Side::Server, 0, "HTTP/1.1 302 Found\r\nLocation: mms://h/"));
    }
    const std::size_t perConnection = scanner.BytesHeld() / count;
    RecordProperty("BytesPerConnection", static_cast<int>(perConnection));
    EXPECT_LT(perConnection, 1024u);
    for (auto& flow : flows)
        scanner.Segment(flow.Data(Side::Server, 38, "a.wmv\r\n"));
    EXPECT_EQ(found, count); // no connection was dropped
}

// Connections dropped to make room while each still holds an address that
// its next byte would end, in a start line or header line being collected
// (searched only once complete). Newcomers that hold nothing then push
// them all out: each
// newcomer drops one connection, whose address is reported then, and the run
// stays within its bound. Many connections once made these drops nest until
// the stack ran out.
TEST(ThoroughReassembly, DroppedConnectionsReportTheAddressesTheyHeld)
{
    struct Case {
        std::size_t totalBytes;
        std::uint32_t connections;
    };
    for (const Case& test : {Case{64 << 10, 200}, Case{32 << 20, 100000}}) {
        SCOPED_TRACE(test.connections);
        ThoroughLimits limits;
        limits.totalBytes = test.totalBytes;
        Found found;
        ThoroughScanner scanner(AddressPatterns::Default(), limits, KeptIn(found), ThoroughScanner::Places::Omitted);
        std::vector<TcpFlow> flows;
        flows.reserve(2 * std::size_t{test.connections});
        Found expected;
        std::size_t peak = 0;
        for (std::uint32_t i = 0; i < 2 * test.connections; ++i) {
            flows.emplace_back(i + 1, static_cast<std::uint16_t>(1024 + i / 60000));
            const std::size_t before = found.size();
            if (i >= test.connections) {
                scanner.Segment(flows.back().Syn(Side::Client));
                EXPECT_LE(found.size() - before, 1u);
            } else {
                expected.push_back("mms://h/" + std::to_string(i) + ".wmv");
                const std::string text = i % 2 == 0 ? "HTTP/1.1 302 Found\r\nLocation: " + expected.back()
                                                    : "DESCRIBE " + expected.back();
                scanner.Segment(flows.back().Data(Side::Server, 0, text));
            }
            peak = std::max(peak, scanner.BytesHeld());
        }
        EXPECT_EQ(found, expected); // oldest first
        EXPECT_LE(peak, limits.totalBytes);
        scanner.Finish();
        EXPECT_EQ(found.size(), expected.size());
        EXPECT_EQ(scanner.BytesHeld(), 0u);
    }
}

// A connection dropped to make room for another's work reports what it held
// once that work is done, not in the midst of it: here the second header
// line of A takes room that only dropping B frees.
TEST(ThoroughReassembly, ADroppedConnectionReportsAfterTheSegmentThatDroppedIt)
{
    ThoroughLimits limits;
    limits.totalBytes = 2 * FlowTable::ConnectionCost + 64 + 64 + 32;
    Found found;
    ThoroughScanner scanner(AddressPatterns::Default(), limits, KeptIn(found), ThoroughScanner::Places::Omitted);
    TcpFlow a(1), b(2);
    scanner.Segment(b.Data(Side::Client, 0, "DESCRIBE mms://h/b.wmv"));
    scanner.Segment(a.Data(Side::Client, 0, "DESCRIBE mms://h/a1.wmv RTSP/1.0\r\nX-Long: " + std::string(60, 'x')
                                             + " mms://h/a2.wmv\r\n"));
    EXPECT_EQ(found, (Found{"mms://h/a1.wmv", "mms://h/a2.wmv", "mms://h/b.wmv"}));
    EXPECT_LE(scanner.BytesHeld(), limits.totalBytes);
    scanner.Finish();
    EXPECT_EQ(scanner.BytesHeld(), 0u);
}

// However the traffic runs, what the run keeps never passes its bound, and
// a connection that stays in order still has its addresses found.
TEST(ThoroughReassembly, TheRunStaysWithinItsMemoryBound)
{
    ThoroughLimits limits;
    limits.totalBytes = 96 << 10;
    limits.outOfOrderBytesPerDirection = 16 << 10;
    Found found;
    ThoroughScanner scanner(AddressPatterns::Default(), limits, KeptIn(found), ThoroughScanner::Places::Omitted);
    TcpFlow steady(1);
    std::vector<TcpFlow> holes;
    const std::string filler(1000, 'x');
    std::size_t steadyAt = 0;
    std::size_t peak = 0;
    for (std::uint32_t round = 0; round < 200; ++round) {
        holes.emplace_back(round + 10);
        for (std::size_t piece = 1; piece <= 10; ++piece)
            scanner.Segment(holes.back().Data(Side::Client, piece * 1000, filler)); // byte 0..999 never come
        const std::string line = "mms://h/" + std::to_string(round) + ".wmv\n";
        scanner.Segment(steady.Data(Side::Client, steadyAt, line));
        steadyAt += line.size();
        peak = std::max(peak, scanner.BytesHeld());
    }
    EXPECT_LE(peak, limits.totalBytes);
    EXPECT_EQ(found.size(), 200u);
    scanner.Finish();
    EXPECT_EQ(scanner.BytesHeld(), 0u);
}

} // namespace

namespace {

// Connections whose requests carry long fields, each answered with an
// address its next byte would end, under a tight bound, with and without
// places.
struct DescribedRun {
    std::size_t heldAfterFirstRequest = 0;
    std::size_t peak = 0;
    std::size_t found = 0;
    bool placesRight = true;
};

DescribedRun RunWithLongRequests(const ThoroughLimits& limits, bool places, std::uint32_t connections)
{
    DescribedRun run;
    std::vector<TcpFlow> flows;
    flows.reserve(connections);
    const auto check = [&](std::string_view, const FoundPlace* place) {
        ++run.found;
        run.placesRight = run.placesRight
            && (places ? place != nullptr && place->endpoints.sourcePort == 80 && place->request.target.cut
                             && place->request.method.text == "GET"
                       : place == nullptr);
    };
    ThoroughScanner scanner(AddressPatterns::Default(), limits, check,
                            places ? ThoroughScanner::Places::Described : ThoroughScanner::Places::Omitted);
    const std::string field(2000, 'f');
    for (std::uint32_t i = 0; i < connections; ++i) {
        flows.emplace_back(i + 1);
        scanner.Segment(flows.back().Data(Side::Client, 0, "GET /" + field + " HTTP/1.1\r\nHost: " + field
                                                               + "\r\nReferer: " + field + "\r\n\r\n"));
        if (i == 0)
            run.heldAfterFirstRequest = scanner.BytesHeld();
        scanner.Segment(flows.back().Data(Side::Server, 0, "HTTP/1.1 302 Found\r\nLocation: mms://h/"
                                                               + std::to_string(i) + ".wmv"));
        run.peak = std::max(run.peak, scanner.BytesHeld());
    }
    scanner.Finish();
    EXPECT_EQ(scanner.BytesHeld(), 0u);
    return run;
}

} // namespace

// The fields kept to describe places count in the run's bound, which holds
// while dropped connections' places wait to be reported; everything is given
// back at the end.
TEST(ThoroughReassembly, DescribedPlacesCountInTheMemoryBound)
{
    ThoroughLimits limits;
    limits.totalBytes = 256 << 10;
    const DescribedRun plain = RunWithLongRequests(limits, false, 10);
    const DescribedRun described = RunWithLongRequests(limits, true, 10);
    EXPECT_GE(described.heldAfterFirstRequest, plain.heldAfterFirstRequest + 3 * HeadField::FieldBytes);
    EXPECT_EQ(described.found, 10u);
    EXPECT_TRUE(described.placesRight);

    limits.totalBytes = 64 << 10;
    const DescribedRun tight = RunWithLongRequests(limits, true, 500);
    EXPECT_LE(tight.peak, limits.totalBytes);
    EXPECT_EQ(tight.found, 500u);
    EXPECT_TRUE(tight.placesRight);
}
