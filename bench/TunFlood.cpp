// Floods a tun interface with small IPv4 TCP packets, as if they arrived from
// outside, for a number of seconds, and prints how many it wrote:
//   sent N
// Every 16th payload carries the same stream address, the rest plain text.
// The packets go from 192.0.2.9 to 192.0.2.2, an address no interface holds,
// so the kernel drops each after the packet sockets have seen it.
//
// usage: TunFlood INTERFACE SECONDS
// (the interface: ip tuntap add mode tun multi_queue; writers run side by side)

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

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

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: TunFlood INTERFACE SECONDS\n");
        return 2;
    }
    const int fd = AttachTun(argv[1]);
    const auto duration = std::chrono::seconds(std::atoi(argv[2]));
    const auto plain = TcpPacket("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<p>nothing to see</p>");
    const auto stream = TcpPacket("<a href=\"mms://192.0.2.2/films/clip.wmv\">watch</a>");

    long long sent = 0;
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 256; ++i, ++sent) {
            const auto& packet = sent % 16 == 0 ? stream : plain;
            if (write(fd, packet.data(), packet.size()) < 0)
                --sent;
        }
    }
    std::printf("sent %lld\n", sent);
    close(fd);
    return 0;
}
