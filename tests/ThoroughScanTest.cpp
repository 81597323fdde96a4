// vexmora-scan --thorough on small captures built byte by byte: every link
// type that carries IPv6, connections that go on from one file to the next,
// the added patterns, and the output as the default mode gives it.

#include "CaptureWriter.h"
#include "ChildProcess.h"
#include "Compress.h"
#include "LinkFrames.h"
#include "PacketBuilder.h"
#include "ReadFile.h"
#include "TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

const std::string Program = VEXMORA_SCAN_PROGRAM;

const std::string A = "rtsp://media.example/vod/a.rmvb";
const std::string B = "mms://media.example/b.wmv";

// The request "PLAY `address` RTSP/1.0" cut after `cut` bytes into two IPv4
// segments of one connection.
std::vector<Frame> SplitRequest(const std::string& address, std::size_t cut)
{
    const std::string request = "PLAY " + address + " RTSP/1.0\r\n";
    const std::string first = request.substr(0, cut);
    const std::string second = request.substr(cut);
    return {EthernetFrame(0x0800, BuildPacket({.payload = first, .sequence = 5000})),
            EthernetFrame(0x0800, BuildPacket({.payload = second, .sequence = 5000 + static_cast<std::uint32_t>(cut)}))};
}

class ThoroughScan : public testing::Test {
protected:
    std::string Save(const std::string& name, const CaptureWriter& capture)
    {
        const fs::path path = folder / name;
        capture.Save(path);
        return path.string();
    }

    std::string Save(const std::string& name, const std::vector<Frame>& frames)
    {
        CaptureWriter capture(CaptureFormat::Pcap, 1);
        for (const auto& frame : frames)
            capture.Add(frame);
        return Save(name, capture);
    }

    TemporaryFolder folder{"vexmora-thorough-test"};
};

// An address split over two IPv6 segments, framed by each link type, in
// both file formats: found whole by the thorough scan; the default mode
// reads the file without complaint and finds nothing.
TEST_F(ThoroughScan, FindsAddressesInIpv6OfEveryLinkType)
{
    const std::string request = "DESCRIBE " + A + " RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    const std::size_t cut = 20;
    const Frame first = BuildIpv6Packet({.payload = std::string_view(request).substr(0, cut), .sequence = 7});
    const Frame second = BuildIpv6Packet({.payload = std::string_view(request).substr(cut), .sequence = 7 + cut});
    for (const auto& framing : AllIpv6Framings()) {
        for (const auto format : {CaptureFormat::Pcap, CaptureFormat::Pcapng}) {
            SCOPED_TRACE(framing.name + (format == CaptureFormat::Pcap ? " pcap" : " pcapng"));
            CaptureWriter capture(format, framing.fileLinkType);
            capture.Add(framing.ipv6(first)).Add(framing.ipv6(second));
            const std::string path = Save("ipv6.cap", capture);
            const ProgramRun thorough = RunProgram(Program, {"--thorough", path});
            EXPECT_EQ(thorough.output, A + "\r\n");
            EXPECT_EQ(thorough.exitStatus, 0);
            EXPECT_EQ(thorough.errors, "");
            const ProgramRun plain = RunProgram(Program, {path});
            EXPECT_EQ(plain.output, "");
            EXPECT_EQ(plain.exitStatus, 0);
        }
    }
}

// One scan follows a connection from one file into the next; separate runs
// see two halves.
TEST_F(ThoroughScan, ConnectionsGoOnAcrossFiles)
{
    const auto halves = SplitRequest(A, 18);
    const std::string first = Save("first.pcap", {halves[0]});
    const std::string second = Save("second.pcap", {halves[1]});
    EXPECT_EQ(RunProgram(Program, {"--thorough", first, second}).output, A + "\r\n");
    EXPECT_EQ(RunProgram(Program, {"--thorough", first}).output, "");
    EXPECT_EQ(RunProgram(Program, {"--thorough", second}).output, "");
}

TEST_F(ThoroughScan, AddedSchemesAndExtensionsAreLookedFor)
{
    const std::string rtmp = "rtmp://live.example/show/episode.flv";
    const std::string mkv = "mms://media.example/c.MKV";
    const std::string text = "GET /list HTTP/1.1\r\nX-Links: " + rtmp + " " + mkv + " " + B + "\r\n\r\n";
    const std::string path = Save("added.pcap", {EthernetFrame(0x0800, BuildPacket({.payload = text}))});
    struct Case {
        std::vector<std::string> options;
        std::string output;
    };
    const std::vector<Case> cases = {
        {{}, B + "\r\n"},
        {{"--extension", ".mkv"}, mkv + "\r\n" + B + "\r\n"},
        {{"--scheme", "rtmp", "--extension", ".flv"}, rtmp + "\r\n" + B + "\r\n"},
        {{"--scheme=RTMP:", "--extension=.FLV", "--extension", ".mkv"}, rtmp + "\r\n" + mkv + "\r\n" + B + "\r\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--thorough"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(path);
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ProgramRun run = RunProgram(Program, arguments);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.exitStatus, 0);
    }
}

// Each bound, given small, loses the address it guards; the defaults keep
// it. One capture per bound: two connections whose requests are each split
// (only one connection may be followed at once); a segment that arrives
// before the one it follows (it cannot be held); a gzip'ed HTTP body whose
// address lies past its first decoded kilobyte.
TEST_F(ThoroughScan, BoundsTakeEffect)
{
    const auto first = SplitRequest(A, 20);
    Frame other = SplitRequest(B, 12)[0];
    Frame otherRest = SplitRequest(B, 12)[1];
    for (Frame* frame : {&other, &otherRest})
        (*frame)[14 + 20 + 1] = 0xD3; // another source port: another connection
    const std::string interleaved = Save("interleaved.pcap", {first[0], other, first[1], otherRest});
    // The SYN tells where the stream begins, so that what comes first is
    // known to be ahead of it.
    Frame syn = EthernetFrame(0x0800, BuildPacket({.payload = "", .sequence = 4999}));
    syn[14 + 20 + 13] = 0x02;
    const std::string reordered = Save("reordered.pcap", {syn, first[1], first[0]});
    const std::string body = Compressed(Coding::Gzip, std::string(2000, '.') + " " + B + " ");
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string bodyFile = Save("body.pcap", {EthernetFrame(0x0800, BuildPacket({.payload = response}))});
    struct Case {
        std::string file;
        std::vector<std::string> options;
        std::string output;
    };
    const std::vector<Case> cases = {
        {interleaved, {}, A + "\r\n" + B + "\r\n"},
        {interleaved, {"--max-connections", "1"}, ""},
        {reordered, {}, A + "\r\n"},
        {reordered, {"--max-out-of-order=8"}, ""},
        {bodyFile, {}, B + "\r\n"},
        {bodyFile, {"--max-body", "1K"}, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"--thorough"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(c.file);
        SCOPED_TRACE(testing::PrintToString(arguments));
        const ProgramRun run = RunProgram(Program, arguments);
        EXPECT_EQ(run.output, c.output);
        EXPECT_EQ(run.exitStatus, 0);
    }
}

// The list's rule holds as in the default mode: an address already in the
// list, alone or inside a longer line, is not listed again.
TEST_F(ThoroughScan, ListsEachAddressOnce)
{
    const std::string longer = A + "?start=30";
    const std::string text = "<a href=\"" + longer + "\">x</a> <a href=\"" + A + "\">y</a> " + longer + ", " + B;
    const std::string path = Save("twice.pcap", {EthernetFrame(0x0800, BuildPacket({.payload = text}))});
    const ProgramRun run = RunProgram(Program, {"--thorough", path, path});
    EXPECT_EQ(run.output, longer + "\r\n" + B + "\r\n");
}

// A flood of unique long addresses fills the list's share of --max-memory:
// the run says so once, delivers what the list holds, and fails; the
// default bound takes them all.
TEST_F(ThoroughScan, AFullListIsKeptAndReported)
{
    std::vector<Frame> frames;
    std::vector<std::string> addresses;
    std::uint32_t sequence = 5000;
    for (int i = 0; i < 40; ++i) {
        addresses.push_back("rtsp://h/" + std::to_string(i) + std::string(1000, 'x') + ".rm");
        const std::string request = "PLAY " + addresses.back() + " RTSP/1.0\r\n";
        frames.push_back(EthernetFrame(0x0800, BuildPacket({.payload = request, .sequence = sequence})));
        sequence += static_cast<std::uint32_t>(request.size());
    }
    const std::string path = Save("flood.pcap", frames);
    std::string all;
    for (const auto& address : addresses)
        all += address + "\r\n";

    const ProgramRun bounded = RunProgram(Program, {"--thorough", "--max-memory", "6M", path});
    EXPECT_EQ(bounded.exitStatus, 1);
    EXPECT_THAT(bounded.errors, HasSubstr("the list of addresses is full"));
    EXPECT_EQ(bounded.errors.find("full"), bounded.errors.rfind("full")) << "said once";
    EXPECT_FALSE(bounded.output.empty());
    EXPECT_LT(bounded.output.size(), all.size());
    EXPECT_EQ(all.substr(0, bounded.output.size()), bounded.output);

    const fs::path saved = folder / "saved.txt";
    const ProgramRun toFile = RunProgram(Program, {"--thorough", "--max-memory=6M", "-o", saved.string(), path});
    EXPECT_EQ(toFile.exitStatus, 1);
    EXPECT_EQ(ReadFile(saved), bounded.output);

    const ProgramRun unbounded = RunProgram(Program, {"--thorough", path});
    EXPECT_EQ(unbounded.exitStatus, 0);
    EXPECT_EQ(unbounded.output, all);
}

// A live `tcpdump -w - | vexmora-scan --thorough -` shows each address as
// soon as the byte after it has passed, while the capture goes on.
TEST_F(ThoroughScan, ShowsEachAddressWhileTheInputStaysOpen)
{
    const auto halves = SplitRequest(A, 30);
    ChildProcess scanner(Program, {"--thorough", "-"});
    ASSERT_TRUE(scanner.Write(CaptureWriter(CaptureFormat::Pcap, 1).Add(halves[0]).Bytes()));
    const CaptureWriter second = CaptureWriter(CaptureFormat::Pcap, 1).Add(halves[1]);
    ASSERT_TRUE(scanner.Write(std::span(second.Bytes()).subspan(24)));
    EXPECT_EQ(scanner.Read(A.size() + 2), A + "\r\n");
    scanner.CloseInput();
    EXPECT_EQ(scanner.ReadAll(), "");
    EXPECT_EQ(scanner.Wait(), 0);
}

// An address that only the end of the input completes is written at the
// end; a reader gone by then ends it as a filter, quietly.
TEST_F(ThoroughScan, AReaderGoneAtTheEndEndsItAsAFilter)
{
    const Frame last = EthernetFrame(0x0800, BuildPacket({.payload = "PLAY " + A}));
    ChildProcess scanner(Program, {"--thorough", "-"});
    scanner.CloseOutput();
    scanner.Write(CaptureWriter(CaptureFormat::Pcap, 1).Add(last).Bytes());
    scanner.CloseInput();
    EXPECT_EQ(scanner.EndingSignal(), SIGPIPE);
    EXPECT_EQ(scanner.ErrorText(), "");
    EXPECT_EQ(RunProgram(Program, {"--thorough", Save("last.pcap", {last})}).output, A + "\r\n");
}

TEST_F(ThoroughScan, OutputFileAndDamageAsInTheDefaultMode)
{
    const auto halves = SplitRequest(A, 10);
    CaptureWriter whole(CaptureFormat::Pcap, 1);
    whole.Add(halves[0]).Add(halves[1]).Add(EthernetFrame(0x0800, BuildPacket({.payload = "x " + B + " y"})));
    const fs::path cut = folder / "cut.pcap";
    whole.Save(cut, whole.Bytes().size() - 5);
    const fs::path result = folder / "found.txt";
    const ProgramRun run = RunProgram(Program, {"--thorough", "-o", result.string(), cut.string()});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_THAT(run.errors, HasSubstr("cut.pcap: "));
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(ReadFile(result), A + "\r\n");
}

// The exit status once the process ends, or -1 when it still runs after
// `patience` (it is killed then): a guard against a hang, not a measure.
int WaitAtMost(ChildProcess& child, std::chrono::seconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(child.Pid(), &status, WNOHANG) == child.Pid())
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child.Signal(SIGKILL);
    return -1;
}

// A stop signal in the midst of decoding: one segment of bodies that each
// decode to a mebibyte of addresses, more work than minutes take. The
// decoding ends at once, and what was found is delivered.
TEST_F(ThoroughScan, AStopSignalEndsTheDecodingUnderWay)
{
    const std::string text = "mms://h/b.wmv ";
    const std::string body = Compressed(Coding::Brotli, text, (2 << 20) / text.size());
    const std::string first = "mms://h/first.wmv";
    std::string payload = "HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\n " + first + " ";
    const std::string bomb = "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body;
    while (payload.size() + bomb.size() < 60000)
        payload += bomb;
    CaptureWriter capture(CaptureFormat::Pcap, 1);
    capture.Add(EthernetFrame(0x0800, BuildPacket({.payload = payload, .sequence = 1})));
    ChildProcess scanner(Program, {"--thorough", Save("bombs.pcap", capture)});
    ASSERT_EQ(scanner.Read(first.size() + 2), first + "\r\n");
    scanner.Signal(SIGINT);
    EXPECT_EQ(WaitAtMost(scanner, std::chrono::seconds(5)), 128 + SIGINT);
}

} // namespace
