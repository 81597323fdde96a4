#include "Compress.h"
#include "HttpStream.h"
#include "TcpFlow.h"
#include "ThoroughScanner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Found = std::vector<std::string>;

const std::string Page = "<html><a href=\"rtsp://h/films/a.rm\">film</a> "
                         "<a href='MMS://h/b.WMV?t=1'>b</a></html>";
const Found PageAddresses = {"rtsp://h/films/a.rm", "MMS://h/b.WMV?t=1"};

struct CodingCase {
    const char* name;
    Coding coding;
};

const std::vector<CodingCase> Codings = {
    {"gzip", Coding::Gzip}, {"deflate", Coding::Zlib}, {"deflate", Coding::RawDeflate},
    {"br", Coding::Brotli}, {"zstd", Coding::Zstd},
};

std::string Chunked(const std::string& body, std::size_t piece)
{
    std::string chunked;
    char size[32];
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        std::snprintf(size, sizeof size, "%zX;ext=1\r\n", part.size());
        chunked.append(size).append(part).append("\r\n");
    }
    return chunked + "0\r\nTrailer: x\r\n\r\n";
}

std::string Response(const std::string& headers, const std::string& body,
                     const std::string& statusLine = "HTTP/1.1 200 OK")
{
    return statusLine + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The server's side of one connection, in pieces of `piece` bytes, after a
// request for it.
std::vector<TcpSegment> Exchange(TcpFlow& flow, const std::string& request, const std::string& response,
                                 std::size_t piece = 7)
{
    std::vector<TcpSegment> segments = flow.Pieces(Side::Client, request, 1000);
    for (const auto& segment : flow.Pieces(Side::Server, response, piece))
        segments.push_back(segment);
    return segments;
}

const std::string Get = "GET /page HTTP/1.1\r\nHost: h\r\n\r\n";

TEST(ThoroughHttp, CodedBodiesAreDecodedBeforeTheSearch)
{
    for (const auto& [name, coding] : Codings) {
        const std::string body = Compressed(coding, Page);
        const std::string encoding = std::string("Content-Encoding: ") + name + "\r\n";
        const std::string twice = Response(encoding, body) + Response(encoding, body);
        const std::vector<std::pair<const char*, std::string>> framings = {
            {"length", twice},
            {"chunked", "HTTP/1.1 200 OK\r\n" + encoding + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(body, 5) + twice},
            {"until close", "HTTP/1.0 200 OK\r\n" + encoding + "\r\n" + body},
        };
        for (const auto& [framing, response] : framings) {
            SCOPED_TRACE(testing::Message() << name << ", " << framing << ", coding " << static_cast<int>(coding));
            TcpFlow flow;
            const std::vector<TcpSegment> segments = Exchange(flow, Get + Get + Get, response);
            const std::size_t copies = std::string_view(framing) == "length" ? 2 : std::string_view(framing) == "chunked" ? 3 : 1;
            Found expected;
            for (std::size_t i = 0; i < copies; ++i)
                expected.insert(expected.end(), PageAddresses.begin(), PageAddresses.end());
            EXPECT_EQ(ScanSegments(segments), expected);
        }
    }
}

TEST(ThoroughHttp, StartLinesAndHeaderFieldsAreSearchedAsText)
{
    TcpFlow http(1);
    TcpFlow rtsp(2, 554);
    std::vector<TcpSegment> segments =
        Exchange(http, "GET /go?to=mms://h/c.wmv HTTP/1.1\r\nReferer: mms://h/d.wmv\r\n\r\n",
                 "HTTP/1.1 302 Found\r\nLocation: mms://h/e.wmv\r\nContent-Length: 0\r\n\r\n");
    for (const auto& segment :
         Exchange(rtsp, "DESCRIBE rtsp://h/f.rm RTSP/1.0\r\nCSeq: 1\r\n\r\n",
                  Response("CSeq: 1\r\nContent-Base: rtsp://h/f.rm/\r\n", "a=control:rtsp://h/g.rm", "RTSP/1.0 200 OK")))
        segments.push_back(segment);
    EXPECT_EQ(ScanSegments(segments),
              (Found{"mms://h/c.wmv", "mms://h/d.wmv", "mms://h/e.wmv", "rtsp://h/f.rm", "rtsp://h/g.rm"}));
}

// A chunked body's text ends where its framing takes over for good: at the
// trailer fields, or where the connection ends inside a chunk size.
TEST(ThoroughHttp, AChunkedBodyEndsBeforeTheFramingAfterIt)
{
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"trailer fields", head + Chunked("x mms://h/a.wmv", 4)},
        {"the end in a chunk size", head + "F\r\nx mms://h/a.wmv\r\n1"},
    };
    for (const auto& [name, response] : cases) {
        SCOPED_TRACE(name);
        TcpFlow flow;
        EXPECT_EQ(ScanSegments(Exchange(flow, Get, response)), Found{"mms://h/a.wmv"});
    }
}

// Responses without a body must not swallow the next response, whose coded
// body would then be searched as it stands and yield nothing.
TEST(ThoroughHttp, ResponsesWithoutABodyLeaveTheNextOneFramed)
{
    const std::string coded = Response("Content-Encoding: gzip\r\n", Compressed(Coding::Gzip, Page));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"HEAD / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"},
        {"GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5000\r\n\r\n"},
        {"GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", "HTTP/1.1 204 No Content\r\n\r\n"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 100 Continue\r\n\r\n\r\n"},
    };
    for (const auto& [requests, first] : cases) {
        SCOPED_TRACE(first);
        TcpFlow flow;
        EXPECT_EQ(ScanSegments(Exchange(flow, requests, first + coded)), PageAddresses);
    }
}

TEST(ThoroughHttp, OtherStreamsAreSearchedAsTheyStand)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"not a start line", "hello mms://h/a.wmv\n"},
        {"binary", std::string("\x16\x03\x01\x00\x05", 5) + "mms://h/a.wmv"},
        {"no version", "GET mms://h/a.wmv\r\n"},
        {"garbage after a message", Response("", "ok") + "\x01\x02 mms://h/a.wmv\n"},
        {"a broken header field", "HTTP/1.1 200 OK\r\nno colon mms://h/a.wmv\r\n\r\n"},
        {"a bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz mms://h/a.wmv\r\n"},
        {"a body that does not decode", Response("Content-Encoding: gzip\r\n", "mms://h/a.wmv ")},
        {"a coding we do not decode", Response("Content-Encoding: compress\r\n", "mms://h/a.wmv ")},
        {"after a switch of protocols", "HTTP/1.1 101 Switching\r\n\r\nmms://h/a.wmv\n"},
    };
    for (const auto& [name, response] : cases) {
        SCOPED_TRACE(name);
        TcpFlow flow;
        EXPECT_EQ(ScanSegments(Exchange(flow, Get, response, 3)), Found{"mms://h/a.wmv"});
    }
}

// A body that decodes to far more than the bound is cut there; nothing
// else on the connection is lost, and memory stays bounded throughout.
TEST(ThoroughHttp, ADecompressionBombIsCutAndTheConnectionGoesOn)
{
    struct Bomb {
        Coding coding;
        const char* name;
        std::size_t mebibytes; // of zeros before an address inside the body
        std::size_t decodedBytesPerBody;
        Found found;
    };
    const Found after = {"mms://h/after.wmv"};
    const Found both = {"mms://h/inside.wmv", "mms://h/after.wmv"};
    const std::vector<Bomb> bombs = {
        {Coding::Gzip, "gzip", 1024, 1 << 20, after},
        {Coding::Zstd, "zstd", 1024, 1 << 20, after},
        {Coding::Brotli, "br", 16, 1 << 20, after},
        {Coding::Gzip, "gzip", 4, 8 << 20, both},
    };
    const std::string zeros(1 << 20, '\0');
    for (const auto& bomb : bombs) {
        SCOPED_TRACE(testing::Message() << bomb.name << ", " << bomb.mebibytes << " MiB");
        ThoroughLimits limits;
        limits.decodedBytesPerBody = bomb.decodedBytesPerBody;
        limits.totalBytes = 32 << 20;
        const std::string body = Compressed(bomb.coding, zeros, bomb.mebibytes, " mms://h/inside.wmv ");
        const std::string response = Response("Content-Encoding: " + std::string(bomb.name) + "\r\n", body)
            + "HTTP/1.1 302 Found\r\nLocation: mms://h/after.wmv\r\nContent-Length: 0\r\n\r\n";
        TcpFlow flow;
        Found found;
        ThoroughScanner scanner(AddressPatterns::Default(), limits, KeptIn(found), ThoroughScanner::Places::Omitted);
        std::size_t peak = 0;
        for (const auto& segment : Exchange(flow, Get + Get, response, 1460)) {
            scanner.Segment(segment);
            peak = std::max(peak, scanner.BytesHeld());
        }
        EXPECT_EQ(found, bomb.found);
        EXPECT_LE(peak, limits.totalBytes);
    }
}

// Many bodies that each decode to much from little: each is cut once it
// decodes to 1000 times its coded bytes plus 1 MiB, far below --max-body,
// and the messages after them are still read. The addresses found count the
// decoded bytes searched.
TEST(ThoroughHttp, ManyBombsCostNoMoreThanTheirSize)
{
    const std::string text = "mms://h/a.wmv ";
    const std::string body = Compressed(Coding::Brotli, text, (4 << 20) / text.size());
    constexpr std::size_t Bombs = 10;
    std::string response;
    for (std::size_t i = 0; i < Bombs; ++i)
        response += Response("Content-Encoding: br\r\n", body);
    response += "HTTP/1.1 302 Found\r\nLocation: mms://h/after.wmv\r\nContent-Length: 0\r\n\r\n";
    TcpFlow flow;
    std::size_t found = 0;
    std::string last;
    // Reserves that leave the bodies' own bound to cut them.
    ThoroughLimits limits;
    limits.connectionDecodingReserve = limits.engineDecodingReserve = std::size_t{1} << 30;
    ThoroughScanner scanner(
        AddressPatterns::Default(), limits,
        [&](std::string_view a, const FoundPlace*) {
            ++found;
            last = a;
        },
        ThoroughScanner::Places::Omitted);
    for (const auto& segment : Exchange(flow, Get, response, 1460))
        scanner.Segment(segment);
    const std::size_t decodedBound = DecodedBytesPerCodedByte * body.size() + DecodedBytesFree;
    EXPECT_LE(found, Bombs * (decodedBound / text.size() + 1) + 1);
    EXPECT_GE(found, Bombs * (DecodedBytesFree / text.size()));
    EXPECT_EQ(last, "mms://h/after.wmv");
    EXPECT_EQ(scanner.Cuts().atBodyBound, Bombs);
    EXPECT_EQ(scanner.Cuts().forWantOfAllowance, 0u);
}

// Many tiny bodies that each stay within their own bound: the decoding they
// cost is bounded by what came in, on one connection and across many, and
// plain bytes received long before buy no more than the reserve. Every
// connection's message after the bodies is still read.
TEST(ThoroughHttp, ManySmallBombsCostWhatTheTrafficBrings)
{
    // One address a kilobyte, so that the addresses found count the decoded
    // kilobytes searched.
    const std::string text = std::string(1000, 'x') + " mms://h/a.wmv ";
    const std::string bomb = Response("Content-Encoding: br\r\n", Compressed(Coding::Brotli, text, (1 << 20) / text.size()));
    const std::string after = "HTTP/1.1 302 Found\r\nLocation: mms://h/after.wmv\r\nContent-Length: 0\r\n\r\n";
    const std::string plain = Response("", std::string(1 << 20, 'p'));
    constexpr std::size_t Bombs = 48;
    struct Case {
        const char* what;
        std::size_t connections;
        bool plainFirst; // a megabyte of plain body before the bombs
        std::size_t connectionReserve;
        std::size_t engineReserve;
    };
    const std::vector<Case> cases = {
        {"one connection", 1, false, 2 << 20, 64 << 20},
        {"plain bytes before", 1, true, 2 << 20, 64 << 20},
        {"many connections", Bombs, false, 8 << 20, 4 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TcpFlow> flows;
        for (std::size_t i = 0; i < c.connections; ++i)
            flows.emplace_back(static_cast<std::uint32_t>(i + 1));
        std::vector<TcpSegment> segments;
        std::size_t received = 0; // from the first bomb on
        for (std::size_t i = 0; i < c.connections; ++i) {
            std::string requests;
            std::string responses = c.plainFirst ? plain : "";
            for (std::size_t j = 0; j < Bombs / c.connections; ++j) {
                requests += Get;
                responses += bomb;
            }
            requests += Get + (c.plainFirst ? Get : "");
            responses += after;
            received += requests.size() + responses.size() - (c.plainFirst ? plain.size() : 0);
            for (const auto& segment : Exchange(flows[i], requests, responses, 1460))
                segments.push_back(segment);
        }
        ThoroughLimits limits;
        limits.connectionDecodingReserve = c.connectionReserve;
        limits.engineDecodingReserve = c.engineReserve;
        std::size_t found = 0;
        std::size_t afters = 0;
        ThoroughScanner scanner(
            AddressPatterns::Default(), limits,
            [&](std::string_view a, const FoundPlace*) { ++(a == "mms://h/after.wmv" ? afters : found); },
            ThoroughScanner::Places::Omitted);
        for (const TcpSegment& segment : segments)
            scanner.Segment(segment);
        scanner.Finish();
        const std::size_t reserve = std::min(c.connectionReserve * c.connections, c.engineReserve);
        EXPECT_LE(found * text.size(), reserve + DecodedBytesPerReceivedByte * received + c.connections * text.size());
        // Each body's ring buffer, about its decoded size, costs as much as
        // its output.
        EXPECT_GE(found * text.size(), reserve / 2 - c.connections * text.size()) << "the reserve is decoded";
        EXPECT_EQ(afters, c.connections);
        EXPECT_GT(scanner.Cuts().forWantOfAllowance, 0u);
    }
}

// Brotli fills its ring buffer, as large as the stream's window, before it
// hands anything out: a body whose buffer the allowance cannot cover is
// skipped before that work is done, and the messages after it are read.
TEST(ThoroughHttp, ABodyThatWouldBufferMoreThanTheAllowanceIsSkipped)
{
    const std::string zeros(1 << 20, '\0');
    const std::string bomb = Response("Content-Encoding: br\r\n", Compressed(Coding::Brotli, zeros, 4));
    const std::string small = Response("Content-Encoding: br\r\n", Compressed(Coding::Brotli, Page));
    const std::string response = bomb + bomb + small + "HTTP/1.1 302 Found\r\nLocation: mms://h/after.wmv\r\nContent-Length: 0\r\n\r\n";
    ThoroughLimits limits;
    limits.connectionDecodingReserve = 1 << 20;
    TcpFlow flow;
    Found found;
    ThoroughScanner scanner(AddressPatterns::Default(), limits, KeptIn(found), ThoroughScanner::Places::Omitted);
    for (const auto& segment : Exchange(flow, Get + Get + Get + Get, response, 1460))
        scanner.Segment(segment);
    // Had the bombs been decoded, their output would have spent what the
    // small page needs.
    EXPECT_EQ(found, (Found{PageAddresses[0], PageAddresses[1], "mms://h/after.wmv"}));
    EXPECT_EQ(scanner.Cuts().forWantOfAllowance, 2u);
}

// A stop request ends the decoding under way at its next piece, and no body
// is decoded after it; plain text is still searched.
TEST(ThoroughHttp, AStopRequestEndsTheDecodingUnderWay)
{
    const std::string text = "mms://h/a.wmv ";
    const std::string bomb = Compressed(Coding::Brotli, text, (1 << 20) / text.size());
    const std::string response = Response("Content-Encoding: br\r\n", bomb)
        + Response("Content-Encoding: gzip\r\n", Compressed(Coding::Gzip, Page))
        + "HTTP/1.1 302 Found\r\nLocation: mms://h/after.wmv\r\nContent-Length: 0\r\n\r\n";
    TcpFlow flow;
    std::atomic<bool> stop{false};
    Found found;
    ThoroughScanner scanner(
        AddressPatterns::Default(), {},
        [&](std::string_view a, const FoundPlace*) {
            found.emplace_back(a);
            stop = true;
        },
        ThoroughScanner::Places::Omitted, &stop);
    for (const auto& segment : Exchange(flow, Get + Get + Get, response, 1460))
        scanner.Segment(segment);
    scanner.Finish();
    // One decoded piece (16 KiB) at most after the first address.
    EXPECT_LT(found.size(), (16u << 10) / text.size() + 2);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back(), "mms://h/after.wmv");
    EXPECT_EQ(std::count(found.begin(), found.end(), PageAddresses.front()), 0);
}

// Leading zeros are legal in a chunk size and a Content-Length, however many
// there are; the coded body behind them is decoded only if the framing holds.
TEST(ThoroughHttp, NumbersWithLeadingZerosKeepTheFraming)
{
    const std::string coded = Compressed(Coding::Gzip, Page);
    char size[32];
    std::snprintf(size, sizeof size, "%zX", coded.size());
    const std::string zeros(20, '0');
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"Content-Length", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " + zeros
                               + std::to_string(coded.size()) + "\r\n\r\n" + coded},
        {"chunk size", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + zeros
                           + size + "\r\n" + coded + "\r\n" + zeros + "\r\n\r\n"},
    };
    for (const auto& [name, response] : cases) {
        SCOPED_TRACE(name);
        TcpFlow flow;
        const std::string next = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: "
            + std::to_string(coded.size()) + "\r\n\r\n" + coded;
        Found expected = PageAddresses;
        expected.insert(expected.end(), PageAddresses.begin(), PageAddresses.end());
        EXPECT_EQ(ScanSegments(Exchange(flow, Get + Get, response + next)), expected);
    }
}

// A client may pipeline more requests than are kept: the oldest are let go,
// and the responses pair with the newest 64 in order.
TEST(PendingRequests, KeepsTheNewest64InOrder)
{
    PendingRequests requests;
    const auto isHead = [](int request) { return request % 3 == 0; };
    for (int request = 0; request < 100; ++request)
        requests.Push(isHead(request));
    for (int request = 36; request < 100; ++request)
        EXPECT_EQ(requests.PopWasHead(), isHead(request)) << "request " << request;
    EXPECT_FALSE(requests.PopWasHead());
    requests.Push(true);
    EXPECT_TRUE(requests.PopWasHead());
}

// The framing after a header block, from the head alone.
TEST(ThoroughHttp, FramingFollowsTheHead)
{
    struct Case {
        const char* name;
        MessageHead head;
        bool answersHead;
        Framing framing;
    };
    const auto request = [](bool rtsp = false) {
        MessageHead head;
        head.request = true;
        head.rtsp = rtsp;
        return head;
    };
    const auto response = [](std::uint16_t status, bool rtsp = false) {
        MessageHead head;
        head.status = status;
        head.rtsp = rtsp;
        return head;
    };
    const auto with = [](MessageHead head, auto change) {
        change(head);
        return head;
    };
    const auto length = [](MessageHead& head) {
        head.hasLength = true;
        head.contentLength = 5;
    };
    const auto chunked = [](MessageHead& head) { head.chunked = true; };
    const auto otherTransfer = [](MessageHead& head) { head.otherTransfer = true; };
    const std::vector<Case> cases = {
        {"a request without a body", request(), false, Framing::None},
        {"a request with a length", with(request(), length), false, Framing::Length},
        {"a chunked request", with(with(request(), length), chunked), false, Framing::Chunked},
        {"CONNECT", with(request(), [](MessageHead& head) { head.connectMethod = true; }), false, Framing::Tunnel},
        {"an RTSP request knows no chunks", with(request(true), chunked), false, Framing::None},
        {"an RTSP request with a length", with(request(true), length), false, Framing::Length},
        {"100", with(response(100), length), false, Framing::None},
        {"101", response(101), false, Framing::Tunnel},
        {"an RTSP 101", response(101, true), false, Framing::None},
        {"204", with(response(204), length), false, Framing::None},
        {"304", with(response(304), chunked), false, Framing::None},
        {"an answer to HEAD", with(response(200), length), true, Framing::None},
        {"chunked before a length", with(with(response(200), length), chunked), false, Framing::Chunked},
        {"another transfer coding", with(with(response(200), length), otherTransfer), false, Framing::UntilClose},
        {"a length", with(response(200), length), false, Framing::Length},
        {"neither", response(200), false, Framing::UntilClose},
        {"an RTSP response without a length", with(response(200, true), chunked), false, Framing::None},
        {"an RTSP response with a length", with(response(200, true), length), false, Framing::Length},
    };
    for (const auto& [name, head, answersHead, framing] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FramingOf(head, answersHead), framing);
    }
}

TEST(ThoroughHttp, ALostSegmentInsideABodyKeepsTheFraming)
{
    TcpFlow flow;
    const std::string plain = Response("", std::string(100, 'x'));
    const std::string coded = Response("Content-Encoding: br\r\n", Compressed(Coding::Brotli, Page));
    const std::string response = plain + coded;
    const std::size_t hole = plain.size() - 50;
    std::vector<TcpSegment> segments = {flow.Data(Side::Client, 0, Get + Get), flow.Data(Side::Server, 0, response.substr(0, hole)),
                                        flow.Data(Side::Server, hole + 10, response.substr(hole + 10))};
    ThoroughLimits limits;
    limits.outOfOrderBytesPerDirection = 0;
    EXPECT_EQ(ScanSegments(segments, limits), PageAddresses);
}

// Once the framing breaks, every line is searched as it stands and tried as
// a start line; the coded body after one is decoded again.
TEST(ThoroughHttp, TheFramingIsFoundAgainAtALaterStartLine)
{
    const std::string coded = Response("Content-Encoding: gzip\r\n", Compressed(Coding::Gzip, Page));
    const std::string plain = Response("Server: x\r\n", "<p>mms://h/plain.wmv</p>\n");
    const std::string plainAddress = "mms://h/plain.wmv";
    struct Case {
        const char* name;
        std::string response;
        std::size_t holeAt;
        std::size_t holeSize;
        Found found;
    };
    Found afterPlain = {plainAddress};
    afterPlain.insert(afterPlain.end(), PageAddresses.begin(), PageAddresses.end());
    const std::vector<Case> cases = {
        {"a garbage line between messages", plain + "\x01\x02 junk\r\n" + coded, 0, 0, afterPlain},
        {"a bad header field", "HTTP/1.1 200 OK\r\nbad field\r\n\r\n" + plain + coded, 0, 0, afterPlain},
        {"a segment lost in a header block", plain + coded, 20, 6, afterPlain},
    };
    for (const auto& [name, response, holeAt, holeSize, found] : cases) {
        SCOPED_TRACE(name);
        TcpFlow flow;
        std::vector<TcpSegment> segments = {flow.Data(Side::Client, 0, Get + Get + Get)};
        const std::size_t cut = holeSize == 0 ? response.size() : holeAt;
        segments.push_back(flow.Data(Side::Server, 0, response.substr(0, cut)));
        if (holeSize != 0)
            segments.push_back(flow.Data(Side::Server, cut + holeSize, response.substr(cut + holeSize)));
        ThoroughLimits limits;
        limits.outOfOrderBytesPerDirection = 0;
        EXPECT_EQ(ScanSegments(segments, limits), found);
    }
}

TEST(ThoroughHttp, RtspInterleavedFramesAreSteppedOver)
{
    TcpFlow flow(1, 554);
    const std::string frame = std::string("$\x01\x00\x04", 4) + "RTSP";
    const std::string response = "RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n" + frame
        + Response("", "", "RTSP/1.0 200 OK") + frame
        + Response("Content-Encoding: gzip\r\n", Compressed(Coding::Gzip, Page), "RTSP/1.0 200 OK");
    EXPECT_EQ(ScanSegments(Exchange(flow, "PLAY rtsp://h/x RTSP/1.0\r\n\r\n", response)), PageAddresses);
}

} // namespace

struct Placed {
    std::string address;
    FoundPlace place;
};

std::vector<Placed> ScanPlaces(const std::vector<TcpSegment>& segments, ThoroughLimits limits = {})
{
    std::vector<Placed> found;
    ThoroughScanner scanner(
        AddressPatterns::Default(), limits,
        [&](std::string_view address, const FoundPlace* place) { found.push_back({std::string(address), *place}); },
        ThoroughScanner::Places::Described);
    for (const TcpSegment& segment : segments)
        scanner.Segment(segment);
    scanner.Finish();
    EXPECT_EQ(scanner.BytesHeld(), 0u);
    return found;
}

// What a place says, flattened so that a table can hold it:
// in|protocol|header|status|method|host|target|referer.
std::string Summary(const FoundPlace& place)
{
    static const char* const In[] = {"request-line", "status-line", "header", "body", "stream"};
    return std::string(In[static_cast<int>(place.in)]) + "|" + (place.rtsp ? "rtsp" : "http") + "|" + place.header
        + "|" + std::to_string(place.status) + "|" + place.request.method.text + "|" + place.request.host.text + "|"
        + place.request.target.text + "|" + place.request.referer.text;
}

TEST(ThoroughHttp, EachAddressSaysWhereItWasFound)
{
    const std::string page = "GET /page HTTP/1.1\r\nHost: h\r\nReferer: http://r/\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        std::string response;
        Side from;     // the side that sent it
        std::string summary;
    };
    const std::vector<Case> cases = {
        {"a request line", "GET /go?to=mms://h/c.wmv HTTP/1.1\r\nHost: h\r\n\r\n", "", Side::Client,
         "request-line|http||0|GET||/go?to=mms://h/c.wmv|"},
        {"a Referer field", "GET /x HTTP/1.1\r\nHost: h\r\nReferer: mms://h/d.wmv\r\n\r\n", "", Side::Client,
         "header|http|Referer|0|GET|h|/x|mms://h/d.wmv"},
        {"a Location field", page, "HTTP/1.1 302 Found\r\nLocation: mms://h/e.wmv\r\nContent-Length: 0\r\n\r\n",
         Side::Server, "header|http|Location|302|GET|h|/page|http://r/"},
        {"a gzip body", page, Response("Content-Encoding: gzip\r\n", Compressed(Coding::Gzip, "x mms://h/f.wmv")),
         Side::Server, "body|http||200|GET|h|/page|http://r/"},
        {"a chunked body at its end", page,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked("x mms://h/g.wmv", 4), Side::Server,
         "body|http||200|GET|h|/page|http://r/"},
        {"a body to the end of the direction", page, "HTTP/1.0 200 OK\r\n\r\nx mms://h/h.wmv", Side::Server,
         "body|http||200|GET|h|/page|http://r/"},
        {"an RTSP answer", "DESCRIBE rtsp://h/f.rm RTSP/1.0\r\nCSeq: 1\r\n\r\n",
         Response("CSeq: 1\r\n", "a=control:mms://h/i.wmv", "RTSP/1.0 200 OK"), Side::Server,
         "body|rtsp||200|DESCRIBE||rtsp://h/f.rm|"},
        {"a raw stream", "", std::string("\x16\x03\x01 mms://h/j.wmv\n", 18), Side::Server, "stream|http||0||||"},
        {"a status line", page, "HTTP/1.1 302 see mms://h/l.wmv\r\nContent-Length: 0\r\n\r\n", Side::Server,
         "status-line|http||302|GET|h|/page|http://r/"},
        {"a trailer field", page,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Film: mms://h/m.wmv\r\n\r\n", Side::Server,
         "header|http|X-Film|200|GET|h|/page|http://r/"},
        {"an RTSP interleaved frame", "PLAY rtsp://h/f.rm RTSP/1.0\r\nCSeq: 2\r\n\r\n",
         std::string("RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n$\x00\x00\x0Fmms://h/n.wmv x", 47), Side::Server,
         "stream|http||0||||"},
        {"a broken header field", page, "HTTP/1.1 200 OK\r\nno colon mms://h/k.wmv\r\n\r\n", Side::Server,
         "stream|http||0||||"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TcpFlow flow;
        const std::vector<Placed> found = ScanPlaces(Exchange(flow, test.request, test.response, 5));
        ASSERT_FALSE(found.empty());
        const Placed& last = found.back();
        const FoundPlace& place = last.place;
        EXPECT_EQ(Summary(place), test.summary);
        const TcpSegment sent = flow.Data(test.from, 0, "");
        EXPECT_EQ(place.endpoints.source, sent.source);
        EXPECT_EQ(place.endpoints.destination, sent.destination);
        EXPECT_EQ(place.endpoints.sourcePort, sent.sourcePort);
        EXPECT_EQ(place.endpoints.destinationPort, sent.destinationPort);
    }
}

// The endpoints are the connection's own, whichever record completed the
// address: an IPv6 connection's, and a dropped connection's, whose report
// waits until the segment of another connection that dropped it is done.
TEST(ThoroughHttp, EachAddressNamesItsOwnConnectionsDirection)
{
    TcpFlow ipv6(7, 41000, true);
    const std::vector<Placed> found = ScanPlaces(Exchange(ipv6, Get, "HTTP/1.1 302 Found\r\nLocation: mms://h/a.wmv\r\n\r\n"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].place.endpoints.source, ipv6.Data(Side::Server, 0, "").source);
    EXPECT_EQ(found[0].place.endpoints.source.length, 16);
    EXPECT_EQ(found[0].place.endpoints.destinationPort, 41000);

    ThoroughLimits limits;
    limits.connections = 1;
    std::vector<Placed> placed;
    ThoroughScanner scanner(
        AddressPatterns::Default(), limits,
        [&](std::string_view address, const FoundPlace* place) { placed.push_back({std::string(address), *place}); },
        ThoroughScanner::Places::Described);
    TcpFlow dropped(1, 40001), newcomer(2, 40002);
    for (const TcpSegment& segment : dropped.Pieces(Side::Client, Get, 100))
        scanner.Segment(segment);
    scanner.Segment(dropped.Data(Side::Server, 0, "HTTP/1.1 302 Found\r\nLocation: mms://h/b.wmv"));
    EXPECT_TRUE(placed.empty());
    const TcpSegment other = newcomer.Data(Side::Client, 0, "GET /mms://h/c.wmv");
    scanner.Segment(other);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].address, "mms://h/b.wmv");
    EXPECT_EQ(Summary(placed[0].place), "header|http|Location|302|GET|h|/page|");
    const TcpSegment sent = dropped.Data(Side::Server, 0, "");
    EXPECT_EQ(placed[0].place.endpoints.source, sent.source);
    EXPECT_EQ(placed[0].place.endpoints.destination, sent.destination);
    EXPECT_EQ(placed[0].place.endpoints.sourcePort, 80);
    EXPECT_EQ(placed[0].place.endpoints.destinationPort, 40001);
    scanner.Finish();
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[1].place.endpoints.sourcePort, 40002);
    EXPECT_EQ(scanner.BytesHeld(), 0u);
}

// A request's fields are kept whole up to a bound, the cut marked, and
// counted in the run's memory, which they leave once the run ends.
TEST(ThoroughHttp, ARequestsFieldsAreBounded)
{
    const std::string target = "/" + std::string(5000, 't');
    TcpFlow flow;
    const std::vector<Placed> found = ScanPlaces(Exchange(
        flow, "GET " + target + " HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 302 Found\r\nLocation: mms://h/a.wmv\r\n\r\n"));
    ASSERT_EQ(found.size(), 1u);
    const HeadField& kept = found[0].place.request.target;
    EXPECT_EQ(kept.text, target.substr(0, HeadField::FieldBytes));
    EXPECT_TRUE(kept.cut);
    EXPECT_FALSE(found[0].place.request.host.cut);
}
