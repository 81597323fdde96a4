#include "PacketRing.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <linux/if_packet.h>
#include <sys/mman.h>
#include <sys/socket.h>

namespace {

constexpr std::size_t FrameSize = 2048;
constexpr std::size_t MapLength = PacketRing::BlockSize * PacketRing::BlockCount;

static_assert(PacketRing::BlockSize >= 65535 + 256, "a whole IPv4 packet must fit a block");

// The kernel and we pass a block back and forth through its status word.
std::atomic_ref<std::uint32_t> StatusOf(std::uint8_t* block)
{
    auto* descriptor = reinterpret_cast<tpacket_block_desc*>(block);
    return std::atomic_ref<std::uint32_t>(descriptor->hdr.bh1.block_status);
}

} // namespace

PacketRing::~PacketRing()
{
    if (map != nullptr)
        munmap(map, MapLength);
}

int PacketRing::Open(int fd)
{
    const int version = TPACKET_V3;
    if (setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0)
        return -1;
    tpacket_req3 request{};
    request.tp_block_size = static_cast<unsigned>(BlockSize);
    request.tp_block_nr = static_cast<unsigned>(BlockCount);
    request.tp_frame_size = static_cast<unsigned>(FrameSize);
    request.tp_frame_nr = static_cast<unsigned>(BlockSize / FrameSize * BlockCount);
    request.tp_retire_blk_tov = RetireTimeoutMs;
    if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &request, sizeof request) != 0)
        return -1;
    void* mapped = mmap(nullptr, MapLength, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED)
        return -1;
    map = static_cast<std::uint8_t*>(mapped);
    return 0;
}

bool PacketRing::TakeBlock()
{
    std::uint8_t* block = BlockAt(current);
    if ((StatusOf(block).load(std::memory_order_acquire) & TP_STATUS_USER) == 0)
        return false;
    tpacket_block_desc descriptor;
    std::memcpy(&descriptor, block, sizeof descriptor);
    packetsLeft = descriptor.hdr.bh1.num_pkts;
    offset = descriptor.hdr.bh1.offset_to_first_pkt;
    blockLength = std::min<std::size_t>(descriptor.hdr.bh1.blk_len, BlockSize);
    if (packetsLeft == 0)
        ReleaseBlock();
    return true;
}

void PacketRing::ReleaseBlock()
{
    StatusOf(BlockAt(current)).store(TP_STATUS_KERNEL, std::memory_order_release);
    current = (current + 1) % BlockCount;
    packetsLeft = 0;
}

std::optional<std::size_t> PacketRing::Next(std::span<std::uint8_t> buffer)
{
    if (map == nullptr)
        return std::nullopt;
    for (;;) {
        if (packetsLeft == 0 && !TakeBlock())
            return std::nullopt;
        if (packetsLeft == 0)
            continue;
        if (offset <= blockLength && blockLength - offset >= sizeof(tpacket3_hdr))
            return CopyPacket(buffer);
        // A packet header outside the block: the rest of the block is lost.
        ReleaseBlock();
    }
}

std::size_t PacketRing::CopyPacket(std::span<std::uint8_t> buffer)
{
    const std::uint8_t* packet = BlockAt(current) + offset;
    const std::size_t room = blockLength - offset;
    tpacket3_hdr header;
    std::memcpy(&header, packet, sizeof header);
    std::size_t copied = 0;
    if (header.tp_net <= room) {
        copied = std::min({std::size_t{header.tp_snaplen}, room - header.tp_net, buffer.size()});
        std::memcpy(buffer.data(), packet + header.tp_net, copied);
    }
    --packetsLeft;
    if (packetsLeft == 0 || header.tp_next_offset == 0)
        ReleaseBlock();
    else
        offset += header.tp_next_offset;
    return copied;
}
