// make-capture OUT.pcap --packets N --addresses M [--seed S]
//
// Writes a synthetic Ethernet capture of N IPv4/TCP packets, the same for the
// same arguments on every machine: about two in five are bare acknowledgements,
// the rest carry payloads of full and partial segment sizes, binary or
// HTTP-like text. M of them carry a stream address, drawn from a pool of about
// M/2 addresses so that many repeat. Prints how many packets carry an
// address and how many of those addresses differ, the counts that tools
// searching the capture must agree with.

#include "CaptureMaking.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t FullSegment = 1448; // 1500-byte MTU less IPv4, TCP and timestamp option
constexpr std::size_t FrameHeaders = 14 + 20 + 32; // Ethernet, IPv4, TCP with timestamps

struct Options {
    std::string path;
    std::uint64_t packets = 0;
    std::uint64_t addresses = 0;
    std::uint64_t seed = 1;
};

bool ParseOptions(int argc, char* argv[], Options& options)
{
    bool havePackets = false;
    bool haveAddresses = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        std::uint64_t* target = argument == "--packets" ? &options.packets
                                : argument == "--addresses" ? &options.addresses
                                : argument == "--seed" ? &options.seed : nullptr;
        if (target) {
            if (++i == argc || !ParseNumber(argv[i], *target))
                return false;
            havePackets |= target == &options.packets;
            haveAddresses |= target == &options.addresses;
        } else if (options.path.empty() && !argument.starts_with("--")) {
            options.path = argument;
        } else {
            return false;
        }
    }
    return !options.path.empty() && havePackets && haveAddresses && options.addresses <= options.packets;
}

void Put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<std::uint8_t>(value);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value)
{
    Put16(bytes, at, value >> 16);
    Put16(bytes, at + 2, value & 0xFFFF);
}

// RFC 791 header checksum over the 20 bytes at `at`.
std::uint16_t HeaderChecksum(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
        sum += static_cast<std::uint32_t>(bytes[at + i] << 8 | bytes[at + i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Ethernet, IPv4 and TCP headers for a payload of `payloadLength` bytes on
// one of a few dozen connections between 10.0.0.0/16 hosts.
std::vector<std::uint8_t> Headers(Random& random, std::size_t payloadLength)
{
    std::vector<std::uint8_t> frame(FrameHeaders, 0);
    const std::uint8_t macs[] = {0x02, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0x02, 0x08, 0x00};
    std::memcpy(frame.data(), macs, sizeof macs);
    const auto connection = static_cast<std::uint32_t>(random.Below(48));
    frame[14] = 0x45;
    Put16(frame, 16, static_cast<std::uint32_t>(20 + 32 + payloadLength));
    Put16(frame, 18, static_cast<std::uint32_t>(random.Below(65536)));
    frame[20] = 0x40; // don't fragment
    frame[22] = 64;
    frame[23] = 6;
    Put32(frame, 26, 0x0A000000u | (connection + 2));
    Put32(frame, 30, 0x0A000101u);
    Put16(frame, 24, HeaderChecksum(frame, 14));
    Put16(frame, 34, 40000 + connection);
    Put16(frame, 36, connection % 3 == 0 ? 554 : 80);
    Put32(frame, 38, static_cast<std::uint32_t>(random.Next()));
    Put32(frame, 42, static_cast<std::uint32_t>(random.Next()));
    frame[46] = 0x80;                          // data offset 8: timestamps option
    frame[47] = payloadLength ? 0x18 : 0x10;   // PSH ACK, or a bare ACK
    Put16(frame, 48, 502);
    const std::uint8_t timestamps[] = {1, 1, 8, 10};
    std::memcpy(frame.data() + 54, timestamps, sizeof timestamps);
    Put32(frame, 58, static_cast<std::uint32_t>(random.Next()));
    Put32(frame, 62, static_cast<std::uint32_t>(random.Next()));
    return frame;
}

void AppendBinary(Random& random, std::vector<std::uint8_t>& frame, std::size_t length)
{
    while (length > 0) {
        const std::uint64_t word = random.Next();
        const std::size_t take = length < 8 ? length : 8;
        for (std::size_t i = 0; i < take; ++i)
            frame.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
        length -= take;
    }
}

void AppendText(Random& random, std::vector<std::uint8_t>& frame, std::size_t length, std::string_view lead)
{
    static constexpr std::string_view Words[] = {
        "HTTP/1.1 200 OK\r\n", "Content-Type: text/html; charset=gbk\r\n", "Cache-Control: max-age=600\r\n",
        "<div class=\"item\">", "<a href=\"/movies/", "media", "</a></div>\n", "Server: nginx\r\n",
        "<img src=\"/images/poster.jpg\">", " mirror ", "stream ", "Accept-Encoding: gzip\r\n"};
    const std::size_t end = frame.size() + length;
    frame.insert(frame.end(), lead.begin(), lead.end());
    while (frame.size() < end) {
        const std::string_view word = Words[random.Below(std::size(Words))];
        frame.insert(frame.end(), word.begin(), word.end());
    }
    frame.resize(end);
}

std::size_t PayloadLength(Random& random)
{
    const std::size_t kind = random.Below(100);
    if (kind < 40)
        return 0;
    if (kind < 85)
        return FullSegment;
    return 100 + random.Below(FullSegment - 100);
}

std::string StreamAddress(Random& random, std::uint64_t poolSize)
{
    static constexpr std::string_view Schemes[] = {"mms://", "rtsp://", "mmst://", "RTSP://"};
    static constexpr std::string_view Extensions[] = {".wmv", ".asf", ".rm", ".rmvb", ".mp4", ".avi"};
    return StreamAddressOf(random, poolSize, Schemes, Extensions);
}

std::vector<std::uint8_t> MakeFrame(Random& random, bool carriesAddress, std::uint64_t poolSize,
                                    std::set<std::string>& addresses)
{
    std::size_t length = PayloadLength(random);
    if (carriesAddress && length < 300)
        length = 300 + random.Below(FullSegment - 300);
    auto frame = Headers(random, length);
    if (carriesAddress) {
        const std::string address = StreamAddress(random, poolSize);
        addresses.insert(address);
        AppendText(random, frame, length, "HTTP/1.1 302 Found\r\nLocation: " + address + "\r\n");
    }
    else if (length > 0 && random.Below(10) < 3)
        AppendText(random, frame, length, "GET /index.html HTTP/1.1\r\n");
    else
        AppendBinary(random, frame, length);
    return frame;
}

bool WriteLittle32(std::FILE* file, std::uint32_t value)
{
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                  static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    return std::fwrite(bytes, 1, 4, file) == 4;
}

bool WriteCapture(std::FILE* file, const Options& options, std::set<std::string>& addresses)
{
    bool ok = WriteLittle32(file, 0xA1B2C3D4) && WriteLittle32(file, 2 | 4u << 16) && WriteLittle32(file, 0) &&
              WriteLittle32(file, 0) && WriteLittle32(file, 262144) && WriteLittle32(file, 1);
    Random random(options.seed);
    const std::uint64_t poolSize = options.addresses / 2 + 1;
    std::uint64_t addressesLeft = options.addresses;
    for (std::uint64_t i = 0; ok && i < options.packets; ++i) {
        // Selection sampling: exactly `addresses` packets, spread evenly at random.
        const bool carriesAddress = random.Below(static_cast<std::size_t>(options.packets - i)) < addressesLeft;
        addressesLeft -= carriesAddress;
        const auto frame = MakeFrame(random, carriesAddress, poolSize, addresses);
        const auto length = static_cast<std::uint32_t>(frame.size());
        ok = WriteLittle32(file, 1700000000 + static_cast<std::uint32_t>(i / 1000)) &&
             WriteLittle32(file, static_cast<std::uint32_t>(i % 1000) * 1000) && WriteLittle32(file, length) &&
             WriteLittle32(file, length) && std::fwrite(frame.data(), 1, frame.size(), file) == frame.size();
    }
    return ok;
}

} // namespace

int main(int argc, char* argv[])
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: make-capture OUT.pcap --packets N --addresses M [--seed S]  (M <= N)\n");
        return 2;
    }
    std::FILE* file = std::fopen(options.path.c_str(), "wb");
    if (!file) {
        std::perror(options.path.c_str());
        return 1;
    }
    std::set<std::string> addresses;
    const bool written = WriteCapture(file, options, addresses);
    if (std::fclose(file) != 0 || !written) {
        std::perror(options.path.c_str());
        return 1;
    }
    std::printf("%llu packets, %llu carrying a stream address, %zu different addresses\n",
                static_cast<unsigned long long>(options.packets), static_cast<unsigned long long>(options.addresses),
                addresses.size());
    return 0;
}
