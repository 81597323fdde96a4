// Runs the capture loop that the window runs, without the window: the real
// socket layer on the host's first address (or the address given), each
// packet copied into one static 65536-byte buffer and handed to DecodePacket.
// Counts the packets examined until SIGINT or SIGTERM, then prints
//   examined N
//   kernel-packets P kernel-drops D
//   results R
// "ready" goes to stderr once the capture is set up.
//
// usage: CaptureCount [A.B.C.D]

#include "LinuxSocketLayer.h"
#include "MemoryResultList.h"
#include "StreamAddressExtractor.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>

namespace {

std::uint8_t RecvBuffer[65536];

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int)
{
    stopRequested = 1;
}

std::optional<Ipv4Address> ParseAddress(const char* text)
{
    Ipv4Address address;
    if (inet_pton(AF_INET, text, address.octets.data()) != 1)
        return std::nullopt;
    return address;
}

int Report(const char* step, const SocketLayer& layer)
{
    std::fprintf(stderr, "%s failed: %s\n", step, std::strerror(layer.LastError()));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    LinuxSocketLayer layer;
    const int handle = layer.Socket();
    if (handle == -1)
        return Report("socket", layer);
    const auto address = argc > 1 ? ParseAddress(argv[1]) : layer.FirstHostAddress();
    if (!address)
        return Report("address", layer);
    if (layer.Bind(handle, *address) == -1)
        return Report("bind", layer);
    if (layer.ReceiveAll(handle) == -1)
        return Report("Ioctl", layer);

    struct sigaction action{};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::fprintf(stderr, "ready\n");

    MemoryResultList results;
    long long examined = 0;
    const auto capacity = std::span(RecvBuffer).first(65535);
    while (stopRequested == 0) {
        const int length = layer.TryReceive(handle, capacity);
        if (length >= 0) {
            DecodePacket(RecvBuffer, length, results);
            ++examined;
        } else if (layer.LastError() == EAGAIN) {
            pollfd wait{layer.WaitHandle(handle), POLLIN, 0};
            poll(&wait, 1, 100);
        } else {
            return Report("recv", layer);
        }
    }

    tpacket_stats_v3 stats{};
    socklen_t statsLength = sizeof stats;
    getsockopt(handle, SOL_PACKET, PACKET_STATISTICS, &stats, &statsLength);
    std::printf("examined %lld\nkernel-packets %u kernel-drops %u\nresults %zu\n", examined,
                stats.tp_packets, stats.tp_drops, results.WholeText().size());
    layer.Close(handle);
    return 0;
}
