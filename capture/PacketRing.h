#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The TPACKET_V3 receive ring of one packet socket, mapped into our memory
// (see the kernel's Documentation/networking/packet_mmap.rst). The kernel
// fills blocks of packets and hands each block over whole; we take packets
// out one at a time and hand a block back as soon as its last packet is
// taken, so an unconsumed packet is always in the oldest block we own.
//
// Every read is bounded by the length of the block it lies in: the kernel
// writes the headers, but a wrong offset must not take us outside the block.
class PacketRing {
public:
    // A block holds one whole 65535-byte packet with its headers; 128 blocks
    // are 16 MiB, tens of milliseconds of a flood: a reader that waits that
    // long for a processor on a busy machine loses nothing. A quarter of it
    // loses a few per cent of a flood on two busy cores.
    static constexpr std::size_t BlockSize = std::size_t{1} << 17;
    static constexpr std::size_t BlockCount = 128;
    // A block is handed over when full or after this many milliseconds, so a
    // lone packet arrives promptly.
    static constexpr unsigned RetireTimeoutMs = 4;

    PacketRing() = default;
    PacketRing(const PacketRing&) = delete;
    PacketRing& operator=(const PacketRing&) = delete;
    ~PacketRing();

    // Sets up the ring on packet socket `fd` and maps it; 0, or -1 with errno.
    int Open(int fd);
    bool IsOpen() const { return map != nullptr; }

    // Copies the next packet, from its network header on, into `buffer` (at
    // most buffer.size() bytes) and returns the number copied; none when no
    // packet is ready.
    std::optional<std::size_t> Next(std::span<std::uint8_t> buffer);

private:
    std::uint8_t* BlockAt(std::size_t index) const { return map + index * BlockSize; }
    bool TakeBlock();
    void ReleaseBlock();
    // Copies the packet at `offset`, whose header lies inside the block, and
    // moves on to the next one.
    std::size_t CopyPacket(std::span<std::uint8_t> buffer);

    std::uint8_t* map = nullptr;
    std::size_t current = 0;       // block that holds the next packet
    std::uint32_t packetsLeft = 0; // in the current block; 0 when we own none
    std::size_t offset = 0;        // of the next packet's header in the block
    std::size_t blockLength = 0;   // bytes of the current block in use
};
