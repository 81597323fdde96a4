// make-streams OUT.pcap pages --connections N --addresses M [--seed S]
// make-streams OUT.pcap open --connections N [--seed S]
// make-streams OUT.pcap bombs --connections N --segments M
//
// Writes synthetic Ethernet captures of whole TCP connections for the
// thorough scan's measurements, the same for the same arguments everywhere.
//
// pages: N HTTP/1.1 connections, eight under way at a time, each a handshake,
// a GET, and a gzip'ed page of M links cut into 1448-byte segments, then the
// closing FINs. The links' stream addresses are drawn from a pool so that
// many repeat. Prints how many addresses the pages hold and how many differ.
//
// open: N connections that all stay open: first each one's handshake and the
// start of a request, then for each a segment that arrives ahead of a missing
// one (held while it waits), then each one's missing segment, which carries a
// stream address. None of them ever closes.
//
// bombs: N HTTP/1.1 connections, one after another, whose servers each send
// M segments of 15 pipelined responses, each with a brotli body of a few
// dozen bytes that decodes to 2 MiB of zeros, then a redirect to a stream
// address. Prints the coded body's size.

#include "CaptureMaking.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace {

constexpr std::size_t FullSegment = 1448;
constexpr std::size_t Parallel = 8;

struct Options {
    std::string path;
    std::string mode;
    std::uint64_t connections = 0;
    std::uint64_t addresses = 0;
    std::uint64_t segments = 0;
    std::uint64_t seed = 1;
};

bool ParseOptions(int argc, char* argv[], Options& options)
{
    if (argc < 3)
        return false;
    options.path = argv[1];
    options.mode = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string_view argument = argv[i];
        std::uint64_t* target = argument == "--connections" ? &options.connections
                                : argument == "--addresses" ? &options.addresses
                                : argument == "--segments" ? &options.segments
                                : argument == "--seed" ? &options.seed : nullptr;
        if (!target || ++i == argc || !ParseNumber(argv[i], *target))
            return false;
    }
    return options.connections > 0 && options.connections <= 16000000 &&
           ((options.mode == "pages" && options.addresses > 0) || options.mode == "open" ||
            (options.mode == "bombs" && options.segments > 0));
}

// One direction of one connection: its endpoints and next sequence number.
struct Direction {
    std::uint32_t source;
    std::uint32_t destination;
    std::uint16_t sourcePort;
    std::uint16_t destinationPort;
    std::uint32_t sequence;
};

class PcapFile {
public:
    explicit PcapFile(std::FILE* output) : file(output)
    {
        for (const std::uint32_t word : {0xA1B2C3D4u, 2u | 4u << 16, 0u, 0u, 262144u, 1u})
            Little32(word);
    }

    bool Ok() const { return ok; }

    // One segment from `from`, whose sequence number then moves on by the
    // payload (and by one for SYN or FIN).
    void Segment(Direction& from, std::uint8_t flags, std::string_view payload)
    {
        std::vector<std::uint8_t> frame(14 + 20 + 20);
        const std::uint8_t macs[] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02, 0x08, 0x00};
        std::memcpy(frame.data(), macs, sizeof macs);
        frame[14] = 0x45;
        Put16(frame, 16, static_cast<std::uint32_t>(40 + payload.size()));
        frame[20] = 0x40; // don't fragment
        frame[22] = 64;
        frame[23] = 6;
        Put32(frame, 26, from.source);
        Put32(frame, 30, from.destination);
        Put16(frame, 24, HeaderChecksum(frame));
        Put16(frame, 34, from.sourcePort);
        Put16(frame, 36, from.destinationPort);
        Put32(frame, 38, from.sequence);
        frame[46] = 0x50;
        frame[47] = flags;
        Put16(frame, 48, 502);
        frame.insert(frame.end(), payload.begin(), payload.end());
        from.sequence += static_cast<std::uint32_t>(payload.size()) + ((flags & (Syn | Fin)) ? 1 : 0);
        Record(frame);
    }

    static constexpr std::uint8_t Fin = 0x01;
    static constexpr std::uint8_t Syn = 0x02;
    static constexpr std::uint8_t PSH_ACK = 0x18;
    static constexpr std::uint8_t Ack = 0x10;

private:
    static void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
    {
        bytes[at] = static_cast<std::uint8_t>(value >> 8);
        bytes[at + 1] = static_cast<std::uint8_t>(value);
    }

    static void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
    {
        Put16(bytes, at, value >> 16);
        Put16(bytes, at + 2, value & 0xFFFF);
    }

    // RFC 791 header checksum.
    static std::uint16_t HeaderChecksum(const std::vector<std::uint8_t>& frame)
    {
        std::uint32_t sum = 0;
        for (std::size_t i = 14; i < 34; i += 2)
            sum += static_cast<std::uint32_t>(frame[i] << 8 | frame[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        return static_cast<std::uint16_t>(~sum);
    }

    void Little32(std::uint32_t value)
    {
        const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
        ok = ok && std::fwrite(bytes, 1, 4, file) == 4;
    }

    void Record(const std::vector<std::uint8_t>& frame)
    {
        Little32(1700000000 + static_cast<std::uint32_t>(count / 1000));
        Little32(static_cast<std::uint32_t>(count % 1000) * 1000);
        Little32(static_cast<std::uint32_t>(frame.size()));
        Little32(static_cast<std::uint32_t>(frame.size()));
        ok = ok && std::fwrite(frame.data(), 1, frame.size(), file) == frame.size();
        ++count;
    }

    std::FILE* file;
    std::uint64_t count = 0;
    bool ok = true;
};

struct Connection {
    Direction client;
    Direction server;
};

Connection NewConnection(Random& random, std::uint64_t index)
{
    const auto client = 0x0A010000u + static_cast<std::uint32_t>(index / 50000);
    const auto port = static_cast<std::uint16_t>(10000 + index % 50000);
    return {{client, 0x0A000001u, port, 80, static_cast<std::uint32_t>(random.Next())},
            {0x0A000001u, client, 80, port, static_cast<std::uint32_t>(random.Next())}};
}

void Handshake(PcapFile& pcap, Connection& connection)
{
    pcap.Segment(connection.client, PcapFile::Syn, {});
    pcap.Segment(connection.server, PcapFile::Syn | PcapFile::Ack, {});
    pcap.Segment(connection.client, PcapFile::Ack, {});
}

std::string StreamAddress(Random& random, std::uint64_t poolSize)
{
    static constexpr std::string_view Schemes[] = {"mms://", "rtsp://", "mmst://", "RTSP://", "Rtsp://"};
    static constexpr std::string_view Extensions[] = {".wmv", ".asf", ".rm", ".rmvb", ".mp4", ".avi", ".WMV"};
    return StreamAddressOf(random, poolSize, Schemes, Extensions);
}

std::string Gzipped(const std::string& text)
{
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

std::string Page(Random& random, const Options& options, std::set<std::string>& different)
{
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"gbk\"><title>Films</title></head><body><ul>\n";
    for (std::uint64_t i = 0; i < options.addresses; ++i) {
        const std::uint64_t poolSize = std::max(options.addresses * 4, options.connections * options.addresses / 8);
        const std::string address = StreamAddress(random, poolSize);
        different.insert(address);
        page += "<li class=\"film\"><img src=\"/posters/" + std::to_string(random.Below(100000)) +
                ".jpg\"><a href=\"" + address + "\">Film " + std::to_string(i) + "</a> <span>" +
                std::to_string(60 + random.Below(120)) + " min</span></li>\n";
    }
    return page + "</ul></body></html>\n";
}

struct PageExchange {
    Connection connection;
    std::string response;
    std::size_t sent = 0;
};

void WritePages(PcapFile& pcap, Random& random, const Options& options, std::set<std::string>& different)
{
    std::vector<PageExchange> underWay;
    std::uint64_t started = 0;
    while (pcap.Ok() && (started < options.connections || !underWay.empty())) {
        while (underWay.size() < Parallel && started < options.connections) {
            PageExchange exchange{NewConnection(random, started), {}, 0};
            Handshake(pcap, exchange.connection);
            pcap.Segment(exchange.connection.client, PcapFile::PSH_ACK,
                         "GET /films/" + std::to_string(started) +
                             ".html HTTP/1.1\r\nHost: films.example\r\nAccept-Encoding: gzip\r\n\r\n");
            const std::string body = Gzipped(Page(random, options, different));
            exchange.response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\nContent-Encoding: gzip\r\n"
                                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
            underWay.push_back(std::move(exchange));
            ++started;
        }
        // One segment of a connection picked at random, so that the
        // connections' segments interleave.
        const std::size_t pick = random.Below(underWay.size());
        PageExchange& exchange = underWay[pick];
        const std::size_t length = std::min(FullSegment, exchange.response.size() - exchange.sent);
        pcap.Segment(exchange.connection.server, PcapFile::PSH_ACK,
                     std::string_view(exchange.response).substr(exchange.sent, length));
        exchange.sent += length;
        if (exchange.sent == exchange.response.size()) {
            pcap.Segment(exchange.connection.server, PcapFile::Fin | PcapFile::Ack, {});
            pcap.Segment(exchange.connection.client, PcapFile::Fin | PcapFile::Ack, {});
            underWay.erase(underWay.begin() + static_cast<std::ptrdiff_t>(pick));
        }
    }
}

void WriteOpen(PcapFile& pcap, Random& random, const Options& options, std::set<std::string>& different)
{
    std::vector<Connection> connections;
    connections.reserve(options.connections);
    for (std::uint64_t i = 0; i < options.connections; ++i) {
        connections.push_back(NewConnection(random, i));
        Handshake(pcap, connections.back());
        pcap.Segment(connections.back().client, PcapFile::PSH_ACK,
                     "DESCRIBE rtsp://media.example/live/" + std::to_string(i) + "/");
    }
    const std::string ahead(1000, 'x');
    for (auto& connection : connections) {
        Direction later = connection.client;
        later.sequence += 200;
        pcap.Segment(later, PcapFile::PSH_ACK, ahead);
    }
    for (auto& connection : connections) {
        const std::string address = StreamAddress(random, options.connections);
        different.insert(address);
        std::string missing = "stream.sdp RTSP/1.0\r\nCSeq: 2\r\nReferer: " + address + "\r\n";
        missing.resize(200, ' ');
        pcap.Segment(connection.client, PcapFile::PSH_ACK, missing);
    }
}

std::string Brotli(const std::string& text)
{
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size());
    std::string out(size, '\0');
    BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

constexpr int ResponsesPerSegment = 15;

std::size_t WriteBombs(PcapFile& pcap, Random& random, const Options& options, std::set<std::string>& different)
{
    const std::string body = Brotli(std::string(std::size_t{2} << 20, '\0'));
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Encoding: br\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string segment;
    for (int i = 0; i < ResponsesPerSegment; ++i)
        segment += response;
    for (std::uint64_t i = 0; i < options.connections && pcap.Ok(); ++i) {
        Connection connection = NewConnection(random, i);
        Handshake(pcap, connection);
        pcap.Segment(connection.client, PcapFile::PSH_ACK, "GET / HTTP/1.1\r\nHost: bombs.example\r\n\r\n");
        for (std::uint64_t j = 0; j < options.segments; ++j)
            pcap.Segment(connection.server, PcapFile::PSH_ACK, segment);
        const std::string address = StreamAddress(random, options.connections);
        different.insert(address);
        pcap.Segment(connection.server, PcapFile::PSH_ACK,
                     "HTTP/1.1 302 Found\r\nLocation: " + address + "\r\nContent-Length: 0\r\n\r\n");
        pcap.Segment(connection.server, PcapFile::Fin | PcapFile::Ack, {});
        pcap.Segment(connection.client, PcapFile::Fin | PcapFile::Ack, {});
    }
    return body.size();
}

} // namespace

int main(int argc, char* argv[])
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: make-streams OUT.pcap pages --connections N --addresses M [--seed S]\n"
                             "       make-streams OUT.pcap open --connections N [--seed S]\n"
                             "       make-streams OUT.pcap bombs --connections N --segments M\n");
        return 2;
    }
    std::FILE* file = std::fopen(options.path.c_str(), "wb");
    if (!file) {
        std::perror(options.path.c_str());
        return 1;
    }
    Random random(options.seed);
    std::set<std::string> different;
    PcapFile pcap(file);
    std::size_t bombBytes = 0;
    if (options.mode == "pages")
        WritePages(pcap, random, options, different);
    else if (options.mode == "bombs")
        bombBytes = WriteBombs(pcap, random, options, different);
    else
        WriteOpen(pcap, random, options, different);
    if (std::fclose(file) != 0 || !pcap.Ok()) {
        std::perror(options.path.c_str());
        return 1;
    }
    std::printf("%llu connections, %zu different addresses\n", static_cast<unsigned long long>(options.connections),
                different.size());
    if (bombBytes != 0)
        std::printf("each coded body %zu bytes\n", bombBytes);
    return 0;
}
