// make-seeds DIR: writes the fuzz targets' starting inputs, DIR/decode-packet,
// DIR/capture-file, DIR/thorough and DIR/tls, built from the tests' packet, capture and
// body writers so that the fuzzers start from well-formed packets, files and
// conversations of every kind.

#include "CaptureFileFuzz.h"
#include "CaptureWriter.h"
#include "Compress.h"
#include "LinkFrames.h"
#include "PacketBuilder.h"
#include "ThoroughFuzz.h"
#include "TlsFuzz.h"
#include "TlsPair.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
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

std::string Response(const std::string& headers, const std::string& body)
{
    return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ChunkedGzip(const std::string& page)
{
    const std::string body = Compressed(Coding::Gzip, page);
    std::string chunked = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 16) {
        const std::string part = body.substr(at, 16);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        chunked.append(size).append(part).append("\r\n");
    }
    return chunked + "0\r\n\r\n";
}

// One side's text in segments of `piece` bytes, in order.
void AddPieces(std::vector<ThoroughFuzzInput::Segment>& segments, std::uint8_t flow, const std::string& text,
               std::size_t piece)
{
    for (std::size_t at = 0; at < text.size(); at += piece)
        segments.push_back({flow, 0, 0, text.substr(at, piece)});
}

bool WriteThoroughSeeds(const fs::path& folder)
{
    using namespace ThoroughFuzzInput;
    const std::string page = "<a href=\"" + A + "\">a</a> <a href='" + B + "'>b</a>";
    const std::string get = "GET /page HTTP/1.1\r\nHost: h\r\n\r\n";
    std::vector<std::pair<std::string, std::vector<Segment>>> seeds;
    {
        std::vector<Segment> segments = {{0, Syn, -1, ""}, {FromServer, Syn, -1, ""}};
        AddPieces(segments, 0, get + get + "HEAD / HTTP/1.1\r\n\r\n", 40);
        AddPieces(segments, FromServer, ChunkedGzip(page) + Response("Content-Encoding: br\r\n", Compressed(Coding::Brotli, page))
                      + "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n", 30);
        segments.push_back({0, Fin, 0, ""});
        seeds.push_back({"http-chunked-gzip-br-head", segments});
    }
    {
        std::vector<Segment> segments;
        AddPieces(segments, 1, get, 100);
        const std::string response = Response("Content-Encoding: zstd\r\n", Compressed(Coding::Zstd, page))
            + Response("Content-Encoding: deflate\r\n", Compressed(Coding::RawDeflate, page))
            + "HTTP/1.1 302 Found\r\nLocation: " + C + "\r\n\r\n";
        // Out of order after the SYN: the second half first, then the first
        // half, then a copy.
        const std::size_t half = response.size() / 2;
        segments.push_back({1 | FromServer, Syn, -1, ""});
        segments.push_back({1 | FromServer, 0, static_cast<std::int16_t>(half), response.substr(half)});
        segments.push_back({1 | FromServer, 0, static_cast<std::int16_t>(-static_cast<int>(response.size())), response.substr(0, half)});
        segments.push_back({1 | FromServer, 0, static_cast<std::int16_t>(-static_cast<int>(half)), response.substr(half, 20)});
        seeds.push_back({"http-zstd-deflate-out-of-order", segments});
    }
    {
        std::vector<Segment> segments;
        AddPieces(segments, 2, "DESCRIBE " + B + " RTSP/1.0\r\nCSeq: 1\r\n\r\n", 7);
        AddPieces(segments, 2 | FromServer, "RTSP/1.0 200 OK\r\nCSeq: 1\r\nContent-Length: 12\r\n\r\nv=0\r\no=- 1 1\r\n$\x01\x00\x02" "ab"s, 9);
        seeds.push_back({"rtsp-ipv6", segments});
    }
    {
        std::vector<Segment> segments;
        AddPieces(segments, 3, "\x16\x03\x01 binary then " + A + " and mms://h/\xD3\xB0\xC6\xAC/c.wmv).", 1);
        segments.push_back({3, Rst, 5, "lost " + C});
        seeds.push_back({"raw-byte-by-byte-gap-reset", segments});
    }
    for (const auto& [name, segments] : seeds) {
        for (const std::uint8_t bounds : {std::uint8_t{0x00}, std::uint8_t{0xFF}}) {
            if (!WriteSeed(folder / (name + "-" + std::to_string(bounds)), Encode(bounds, segments)))
                return false;
        }
    }
    return true;
}

// For the TLS layer: real TLS from OpenSSL's own ends with its key log,
// in record-straddling pieces, and with the key log arriving late.
bool WriteTlsSeeds(const fs::path& folder)
{
    TlsSettings tls12;
    tls12.version = TLS1_2_VERSION;
    tls12.tls12Ciphers = "ECDHE-RSA-AES128-SHA";
    TlsSettings tls13;
    tls13.tls13Suites = "TLS_CHACHA20_POLY1305_SHA256";
    for (const auto& [name, settings] : {std::pair{"tls12-cbc", tls12}, std::pair{"tls13-chacha20", tls13}}) {
        TlsEnds ends(settings);
        TlsPair pair(ends);
        if (!pair.Handshake() || !pair.Write(TlsEnd::Client, "GET /" + A + " HTTP/1.1\r\n\r\n")
            || pair.Read(TlsEnd::Server).empty() || !pair.Write(TlsEnd::Server, "HTTP/1.1 200 OK\r\n\r\n" + B)
            || pair.Read(TlsEnd::Client).empty())
            return false;
        for (const std::size_t pieceSize : {std::size_t{700}, std::size_t{4096}}) {
            std::vector<TlsFuzzInput::Piece> pieces;
            for (const TlsEnd end : {TlsEnd::Client, TlsEnd::Server}) {
                const Bytes& wire = pair.Wire(end);
                for (std::size_t at = 0; at < wire.size(); at += pieceSize) {
                    const auto piece = std::span(wire).subspan(at, std::min(pieceSize, wire.size() - at));
                    const std::uint8_t flags = end == TlsEnd::Server ? TlsFuzzInput::FromServer : 0;
                    pieces.push_back({flags, {piece.begin(), piece.end()}});
                }
            }
            const std::string seed = std::string(name) + "-" + std::to_string(pieceSize);
            pieces.back().flags |= TlsFuzzInput::KeysChanged;
            if (!WriteSeed(folder / seed, TlsFuzzInput::Encode(1, ends.keyLog, pieces))
                || !WriteSeed(folder / (seed + "-bounded"), TlsFuzzInput::Encode(0, ends.keyLog, pieces)))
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
    fs::remove_all(root / "thorough", error);
    fs::remove_all(root / "tls", error);
    fs::create_directories(root / "decode-packet", error);
    fs::create_directories(root / "capture-file", error);
    fs::create_directories(root / "thorough", error);
    fs::create_directories(root / "tls", error);
    if (error || !WriteDecodePacketSeeds(root / "decode-packet") || !WriteCaptureFileSeeds(root / "capture-file")
        || !WriteThoroughSeeds(root / "thorough") || !WriteTlsSeeds(root / "tls")) {
        std::fprintf(stderr, "make-seeds: cannot write the seeds under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
