// Floods a tun interface with small IPv4 TCP packets, as if they arrived from
// outside, for a number of seconds, and prints how many it wrote:
//   sent N
// Every EVERY-th payload (default 16) carries a stream address, the others
// plain text of a few lengths. With ADDRESSES (default 1) the carriers cycle
// through that many distinct addresses, so each repeats many times; the
// sequence depends on nothing but the arguments, and --list prints the
// addresses it uses, one a line, without flooding.
// The packets go from 192.0.2.9 to 192.0.2.2, an address no interface holds,
// so the kernel drops each after the packet sockets have seen it.
//
// usage: TunFlood INTERFACE SECONDS [ADDRESSES [EVERY]]
//        TunFlood --list ADDRESSES
// (the interface: ip tuntap add mode tun multi_queue; writers run side by side)

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Packet = std::vector<std::uint8_t>;

std::vector<std::uint8_t> TcpPacket(std::string_view payload)
{
    std::vector<std::uint8_t> packet(40 + payload.size());
    const auto total = static_cast<std::uint16_t>(packet.size());
    packet[0] = 0x45;
    packet[2] = static_cast<std::uint8_t>(total >> 8);
    packet[3] = static_cast<std::uint8_t>(total);
    packet[8] = 64;
    packet[9] = 6;
    const std::uint8_t addresses[] = {192, 0, 2, 9, 192, 0, 2, 2};
    std::memcpy(&packet[12], addresses, sizeof addresses);
    packet[20] = 0x9C; packet[21] = 0x40; // source port 40000
    packet[22] = 0x00; packet[23] = 0x50; // destination port 80
    packet[32] = 0x50;
    packet[33] = 0x18;
    std::memcpy(&packet[40], payload.data(), payload.size());
    return packet;
}

// The n-th address. Its number has a fixed width, so no address stands inside
// another, and each payload holds one scheme and one extension, so the whole
// address is what the extractor cuts.
std::string StreamAddress(long n)
{
    static constexpr std::array<const char*, 6> schemes{"mms", "rtsp", "mmst", "MMS", "RTSP", "MMST"};
    static constexpr std::array<const char*, 5> extensions{"wmv", "asf", "mp4", "rmvb", "avi"};
    char text[96];
    std::snprintf(text, sizeof text, "%s://192.0.2.2/films/clip-%05ld.%s", schemes[static_cast<std::size_t>(n % 6)],
                  n, extensions[static_cast<std::size_t>(n % 5)]);
    return text;
}

std::string StreamPayload(long n)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>tonight</p><a href=\"" + StreamAddress(n)
        + "\">watch</a><p>more soon</p>";
}

std::vector<Packet> PlainPackets()
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>nothing to see</p>";
    return {TcpPacket(head), TcpPacket(head + std::string(400, 'x')), TcpPacket(head + std::string(1200, 'y'))};
}

int AttachTun(const char* name)
{
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI | IFF_MULTI_QUEUE;
    if (fd < 0 || ioctl(fd, TUNSETIFF, &request) != 0) {
        std::perror(name);
        std::exit(1);
    }
    return fd;
}

std::optional<long> PositiveNumber(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 99999)
        return std::nullopt;
    return value;
}

int Usage()
{
    std::fprintf(stderr, "usage: TunFlood INTERFACE SECONDS [ADDRESSES [EVERY]]\n"
                         "       TunFlood --list ADDRESSES\n"
                         "(SECONDS, ADDRESSES and EVERY: whole numbers from 1 to 99999)\n");
    return 2;
}

long long Flood(int fd, std::chrono::seconds duration, long addressCount, long every)
{
    std::vector<Packet> carriers;
    for (long n = 0; n < addressCount; ++n)
        carriers.push_back(TcpPacket(StreamPayload(n)));
    const std::vector<Packet> plain = PlainPackets();

    long long sent = 0;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 256; ++i, ++sent) {
            const auto& packet = sent % every == 0
                ? carriers[static_cast<std::size_t>(sent / every % addressCount)]
                : plain[static_cast<std::size_t>(sent % static_cast<long long>(plain.size()))];
            if (write(fd, packet.data(), packet.size()) < 0)
                --sent;
        }
    }
    return sent;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--list") {
        const auto count = PositiveNumber(argv[2]);
        if (!count)
            return Usage();
        for (long n = 0; n < *count; ++n)
            std::printf("%s\n", StreamAddress(n).c_str());
        return 0;
    }
    if (argc < 3 || argc > 5)
        return Usage();
    const auto seconds = PositiveNumber(argv[2]);
    const auto addressCount = argc > 3 ? PositiveNumber(argv[3]) : 1L;
    const auto every = argc > 4 ? PositiveNumber(argv[4]) : 16L;
    if (!seconds || !addressCount || !every)
        return Usage();
    const int fd = AttachTun(argv[1]);
    std::printf("sent %lld\n", Flood(fd, std::chrono::seconds(*seconds), *addressCount, *every));
    close(fd);
    return 0;
}
