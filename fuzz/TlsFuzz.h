#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How TlsFuzz reads its input, shared with the seed maker: one byte of
// bounds, the key log's length (2 bytes little-endian) and text, then
// pieces of the two directions, each
//   [flags][size: 2 bytes little-endian][bytes]
// Flags: FromServer picks the direction, Gap loses bytes before the piece,
// KeysChanged tells the connection after it. The key log travels with the
// traffic so that seeds made from real TLS decrypt; the last piece is cut
// by the input's end.
namespace TlsFuzzInput {

inline constexpr std::uint8_t FromServer = 1;
inline constexpr std::uint8_t Gap = 2;
inline constexpr std::uint8_t KeysChanged = 4;

struct Piece {
    std::uint8_t flags = 0;
    std::vector<std::uint8_t> bytes;
};

inline void AddSize(std::vector<std::uint8_t>& input, std::size_t size)
{
    input.push_back(static_cast<std::uint8_t>(size));
    input.push_back(static_cast<std::uint8_t>(size >> 8));
}

inline std::vector<std::uint8_t> Encode(std::uint8_t bounds, const std::string& keyLog, const std::vector<Piece>& pieces)
{
    std::vector<std::uint8_t> input{bounds};
    AddSize(input, keyLog.size());
    input.insert(input.end(), keyLog.begin(), keyLog.end());
    for (const Piece& piece : pieces) {
        input.push_back(piece.flags);
        AddSize(input, piece.bytes.size());
        input.insert(input.end(), piece.bytes.begin(), piece.bytes.end());
    }
    return input;
}

} // namespace TlsFuzzInput
