#pragma once

#include <array>
#include <cstdint>

// How CaptureFileFuzz reads its input, shared with the seed maker: the first
// byte picks a link type and a layout, the second a snap length, and the rest
// follows the file header that those make (or is the whole file).
namespace CaptureFuzzInput {

// Every link type the scanner reads, as written in a file, and one it refuses.
inline constexpr std::array<std::uint32_t, 11> LinkTypes{0, 1, 12, 14, 101, 108, 113, 228, 229, 276, 105};

enum class Layout : std::uint8_t {
    PcapRecords,   // a pcap file header, then the input as its records
    PcapngBlocks,  // a pcapng section header and interface block, then the input as blocks
    WholeFile,     // the input is the whole file, header included
};
inline constexpr std::uint8_t LayoutCount = 3;

inline constexpr std::array<std::uint32_t, 5> SnapLengths{262144, 65535, 1500, 64, 0};

inline std::uint8_t Selector(std::size_t linkTypeIndex, Layout layout)
{
    return static_cast<std::uint8_t>(static_cast<std::size_t>(layout) * LinkTypes.size() + linkTypeIndex);
}

} // namespace CaptureFuzzInput
