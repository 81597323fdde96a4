#include "CaptureFileScanner.h"
#include "CaptureWriter.h"
#include "ChildProcess.h"
#include "ListingFormat.h"
#include "MemoryOutput.h"
#include "MemoryResultList.h"
#include "PacketBuilder.h"
#include "ResultOutput.h"
#include "TemporaryFolder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

const std::string Program = VEXMORA_SCAN_PROGRAM;
constexpr std::uint32_t RAW_IP = 101;
constexpr int TimedOut = 124; // timeout(1)'s exit status

const std::vector<std::string> Addresses = {
    "mms://media.example/a.wmv", "rtsp://media.example/b.rm", "MMST://media.example/c.asf"};

Bytes Carrying(const std::string& address, std::size_t padding = 0)
{
    const std::string payload = address + std::string(padding, ' ');
    return BuildPacket({.payload = payload});
}

std::string Lines(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += Addresses[i] + "\r\n";
    return text;
}

void PutLittle32(Bytes& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void Append(Bytes& bytes, const Bytes& more)
{
    bytes.insert(bytes.end(), more.begin(), more.end());
}

// A pcap record header claiming `captured` bytes, without the bytes.
Bytes PcapRecordHeader(std::uint32_t captured)
{
    Bytes header;
    PutLittle32(header, 1700000000);
    PutLittle32(header, 0);
    PutLittle32(header, captured);
    PutLittle32(header, captured);
    return header;
}

// A pcapng block of `type` around `body`, its length fields saying `length`
// (the true length when 0).
Bytes PcapngBlock(std::uint32_t type, const Bytes& body, std::uint32_t length = 0)
{
    const auto trueLength = static_cast<std::uint32_t>(12 + body.size());
    Bytes block;
    PutLittle32(block, type);
    PutLittle32(block, length ? length : trueLength);
    Append(block, body);
    PutLittle32(block, length ? length : trueLength);
    return block;
}

// The file `capture` holds up to a record, then `damage`, then the records after.
Bytes Spliced(CaptureFormat format, std::uint32_t snapLength, const Bytes& damage, bool recordsAfter = true)
{
    CaptureWriter before(format, RAW_IP, snapLength);
    before.Add(Carrying(Addresses[0]));
    Bytes file = before.Bytes();
    Append(file, damage);
    if (recordsAfter) {
        CaptureWriter after(format, RAW_IP, snapLength);
        after.Add(Carrying(Addresses[1])).Add(Carrying(Addresses[2]));
        const std::size_t headerSize = format == CaptureFormat::Pcap ? 24 : 48;
        file.insert(file.end(), after.Bytes().begin() + static_cast<std::ptrdiff_t>(headerSize), after.Bytes().end());
    }
    return file;
}

class DamagedCapture : public testing::Test {
protected:
    // Scans `bytes` as the file `name`, bounded so that a hang fails the test.
    ProgramRun Scan(const std::string& name, std::span<const std::uint8_t> bytes)
    {
        const fs::path path = folder / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return RunProgram("/usr/bin/timeout", {"10", Program, path.string()});
    }

    // A damaged file: exit status 1, a message naming the file, and the
    // addresses of the records before the damage.
    void ExpectDamage(const ProgramRun& run, const std::string& name, const std::string& kept)
    {
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_THAT(run.errors, HasSubstr("vexmora-scan: " + (folder / name).string() + ": "));
        EXPECT_EQ(run.output, kept);
    }

    TemporaryFolder folder{"vexmora-damage-test"};
};

// Every prefix of a small file: one that ends where a record ends is a
// complete file; any other is damage after the records it holds whole. Each
// prefix goes through the scanner's reading code; those one byte short of a
// record's end go through the program too.
TEST_F(DamagedCapture, CutAtEveryByte)
{
    for (const auto format : {CaptureFormat::Pcap, CaptureFormat::Pcapng}) {
        CaptureWriter capture(format, RAW_IP);
        std::vector<std::size_t> recordEnds = {capture.Bytes().size()};
        for (const auto& address : Addresses)
            recordEnds.push_back(capture.Add(Carrying(address)).Bytes().size());
        const std::string name = format == CaptureFormat::Pcap ? "cut.pcap" : "cut.pcapng";
        const std::string path = (folder / name).string();
        const auto text = ListingFor(ListingFormat::Text);
        for (std::size_t cut = 0; cut <= capture.Bytes().size(); ++cut) {
            SCOPED_TRACE(name + " cut after " + std::to_string(cut) + " bytes");
            const auto whole = std::ranges::count_if(recordEnds, [cut](std::size_t end) { return end <= cut; });
            const std::string kept = Lines(static_cast<std::size_t>(whole > 0 ? whole - 1 : 0));
            const bool complete = std::ranges::find(recordEnds, cut) != recordEnds.end();
            capture.Save(path, cut);

            MemoryResultList results;
            MemoryOutput output;
            const FileScanResult result = CaptureFileScanner(results, output, *text).ScanFile(path);
            EXPECT_EQ(output.written, kept);
            if (complete) {
                EXPECT_EQ(result.status, FileScanResult::Status::Complete) << result.message;
            } else {
                EXPECT_EQ(result.status, FileScanResult::Status::FileFailed);
                EXPECT_THAT(result.message, testing::StartsWith(path + ": "));
            }
            if (std::ranges::find(recordEnds, cut + 1) != recordEnds.end())
                ExpectDamage(Scan(name, std::span(capture.Bytes()).first(cut)), name, kept);
            if (HasFailure())
                return;
        }
    }
}

struct DamageCase {
    const char* name;
    Bytes file;
    int exitStatus;
    std::size_t linesFound;
    const char* cause; // part of the message, for a damaged file
};

TEST_F(DamagedCapture, DamagedRecordsAndBlocks)
{
    using enum CaptureFormat;
    // libpcap keeps the first snap-length bytes of a longer record, so an
    // address beyond them is not seen, and reads on after it.
    const Bytes longFrame = BuildPacket({.payload = std::string(80, ' ') + "mms://late.example/x.wmv"});
    Bytes overSnap = PcapRecordHeader(static_cast<std::uint32_t>(longFrame.size()));
    Append(overSnap, longFrame);
    Bytes overMaximum = PcapRecordHeader(300000);
    Append(overMaximum, Bytes(100, 'x'));
    const Bytes emptyPacket(20, 0); // interface, timestamp, captured and original length
    Bytes tooLongCapture(12, 0);    // interface, timestamp
    PutLittle32(tooLongCapture, 64); // captured bytes, more than the block holds
    PutLittle32(tooLongCapture, 64);

    const std::vector<DamageCase> cases = {
        {"a record longer than the snap length", Spliced(Pcap, 100, overSnap), 0, 3, ""},
        {"a record longer than any snap length", Spliced(Pcap, 262144, overMaximum, false), 1, 1, "invalid packet capture length 300000"},
        {"a zero-length record", Spliced(Pcap, 262144, PcapRecordHeader(0)), 0, 3, ""},
        {"a zero-length packet block", Spliced(Pcapng, 262144, PcapngBlock(6, emptyPacket)), 0, 3, ""},
        {"an unknown pcapng block is skipped", Spliced(Pcapng, 262144, PcapngBlock(0x0BAD0001, Bytes(20, 7))), 0, 3, ""},
        {"a pcapng block shorter than its own fields", Spliced(Pcapng, 262144, PcapngBlock(6, {}, 8)), 1, 1, "length of 8"},
        {"a pcapng block length not a multiple of four", Spliced(Pcapng, 262144, PcapngBlock(6, Bytes(22, 0), 34)), 1, 1, "multiple of 4"},
        {"a pcapng block longer than libpcap takes", Spliced(Pcapng, 262144, PcapngBlock(6, Bytes(20, 0), 0x7FFFFFF0)), 1, 1, "maximum"},
        {"a packet block capturing more than it holds", Spliced(Pcapng, 262144, PcapngBlock(6, tooLongCapture)), 1, 1, "too short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun run = Scan("damaged", c.file);
        ASSERT_NE(run.exitStatus, TimedOut);
        if (c.exitStatus == 0) {
            EXPECT_EQ(run.exitStatus, 0) << run.errors;
            EXPECT_EQ(run.output, Lines(c.linesFound));
        } else {
            ExpectDamage(run, "damaged", Lines(c.linesFound));
            EXPECT_THAT(run.errors, HasSubstr(c.cause));
        }
    }
}

} // namespace
