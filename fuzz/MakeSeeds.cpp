// make-seeds DIR: writes the fuzz targets' starting inputs, DIR/decode-packet
// and DIR/capture-file, built from the tests' packet and capture writers so
// that the fuzzers start from well-formed packets and files of every kind.

#include "CaptureFileFuzz.h"
#include "CaptureWriter.h"
#include "LinkFrames.h"
#include "PacketBuilder.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const std::string A = "mms://media.example/a.wmv";
const std::string B = "rtsp://media.example/b.rmvb";
const std::string C = "MMST://media.example/c.ASF";

bool WriteSeed(const fs::path& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

Bytes Carrying(const std::string& payload, std::uint8_t protocol = 6, std::uint8_t ihl = 5, std::uint8_t dataOffset = 5)
{
    return BuildPacket({.payload = payload, .ihl = ihl, .dataOffset = dataOffset, .protocol = protocol});
}

// One packet as DecodePacketFuzz reads it: length mode, size, bytes.
void AddPacket(Bytes& input, const Bytes& packet, std::uint8_t lengthMode = 0)
{
    input.push_back(lengthMode);
    input.push_back(static_cast<std::uint8_t>(packet.size()));
    input.push_back(static_cast<std::uint8_t>(packet.size() >> 8));
    input.insert(input.end(), packet.begin(), packet.end());
}

Bytes Packets(std::initializer_list<Bytes> packets)
{
    Bytes input;
    for (const auto& packet : packets)
        AddPacket(input, packet);
    return input;
}

bool WriteDecodePacketSeeds(const fs::path& folder)
{
    Bytes cutShort;
    AddPacket(cutShort, Carrying("PLAY " + A), 3); // the extension's last bytes not received
    Bytes failed;
    AddPacket(failed, Carrying(A), 0xFF);
    const std::vector<std::pair<std::string, Bytes>> seeds = {
        {"one-address", Packets({Carrying("GET " + A + " HTTP/1.0\r\n")})},
        {"table-order", Packets({Carrying("RTSP://x/a.asf mms://y/b.avi.wmv")})},
        {"nul-before-extension", Packets({Carrying(std::string("mms://x/a") + '\0' + ".wmv " + B)})},
        {"repeats-and-longer-lines", Packets({Carrying(A), Carrying(A + ".wmv"), Carrying(A), Carrying(B), Carrying(C)})},
        {"address-after-a-lead-byte", Packets({Carrying("mms://\xD6\xD0/\xB0mms://y/a.rm"), Carrying("mms://y/a.rm")})},
        {"short-and-long-headers", Packets({Carrying(A, 6, 3, 4), Carrying(B, 6, 15, 15)})},
        {"not-tcp", Packets({Carrying(A, 17)})},
        {"not-received-tail", cutShort},
        {"failed-receive", failed},
    };
    for (const auto& [name, bytes] : seeds) {
        if (!WriteSeed(folder / name, bytes))
            return false;
    }
    return true;
}

std::size_t HeaderSize(CaptureFormat format)
{
    return format == CaptureFormat::Pcap ? 24 : 48;
}

LinkFraming FramingFor(std::uint32_t linkType)
{
    for (auto& framing : AllLinkFramings()) {
        if (framing.fileLinkType == linkType)
            return framing;
    }
    return AllLinkFramings().front(); // a link type the scanner refuses: any frames will do
}

// For the thorough scan: a gzip-less HTTP exchange over IPv6 whose address
// is split over two segments, where the link type carries IPv6.
void AddSplitIpv6Request(CaptureWriter& capture, std::uint32_t linkType)
{
    for (const auto& framing : AllIpv6Framings()) {
        if (framing.fileLinkType != linkType)
            continue;
        const std::string request = "GET /a HTTP/1.1\r\nReferer: " + B + "\r\n\r\n";
        const std::string_view text = request;
        capture.Add(framing.ipv6(BuildIpv6Packet({.payload = text.substr(0, 30), .sequence = 1})))
            .Add(framing.ipv6(BuildIpv6Packet({.payload = text.substr(30), .sequence = 31})));
        return;
    }
}

bool WriteCaptureFileSeeds(const fs::path& folder)
{
    using namespace CaptureFuzzInput;
    for (std::size_t type = 0; type < LinkTypes.size(); ++type) {
        const LinkFraming framing = FramingFor(LinkTypes[type]);
        for (const auto format : {CaptureFormat::Pcap, CaptureFormat::Pcapng}) {
            CaptureWriter capture(format, LinkTypes[type]);
            capture.Add(framing.ipv4(Carrying("PLAY " + A))).Add(framing.ipv4(Carrying(B, 17)));
            if (framing.other)
                capture.Add(framing.other(Carrying(C)));
            capture.Add(framing.ipv4(Carrying(C)));
            AddSplitIpv6Request(capture, LinkTypes[type]);
            const Bytes& file = capture.Bytes();
            const auto layout = format == CaptureFormat::Pcap ? Layout::PcapRecords : Layout::PcapngBlocks;
            Bytes body{Selector(type, layout), 0};
            body.insert(body.end(), file.begin() + static_cast<std::ptrdiff_t>(HeaderSize(format)), file.end());
            Bytes whole{Selector(type, Layout::WholeFile), 0};
            whole.insert(whole.end(), file.begin(), file.end());
            const std::string name = std::to_string(LinkTypes[type]) + (format == CaptureFormat::Pcap ? ".pcap" : ".pcapng");
            if (!WriteSeed(folder / ("records-" + name), body) || !WriteSeed(folder / ("file-" + name), whole))
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-seeds DIR\n");
        return 2;
    }
    const fs::path root = argv[1];
    std::error_code error;
    // Seeds from an earlier version of this program must not linger.
    fs::remove_all(root / "decode-packet", error);
    fs::remove_all(root / "capture-file", error);
    fs::create_directories(root / "decode-packet", error);
    fs::create_directories(root / "capture-file", error);
    if (error || !WriteDecodePacketSeeds(root / "decode-packet") || !WriteCaptureFileSeeds(root / "capture-file")) {
        std::fprintf(stderr, "make-seeds: cannot write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
