#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The bytes of a packet or frame as received: they may stop at any position,
// and every field is read only through the accessors below, which answer
// "not received" (none, or false) rather than read past the last byte held.
// Offsets and counts come from the bytes themselves and are never trusted:
// a position is compared with the remaining length, never added to a pointer.
// Multi-byte fields are in network order (big-endian), built byte by byte.
class ByteView {
public:
    constexpr ByteView() = default;
    constexpr explicit ByteView(std::span<const std::uint8_t> received) : bytes(received) {}

    constexpr std::size_t Size() const { return bytes.size(); }
    constexpr std::span<const std::uint8_t> Bytes() const { return bytes; }

    // True when `count` bytes from `offset` on were received.
    constexpr bool Has(std::size_t offset, std::size_t count) const
    {
        return offset <= bytes.size() && bytes.size() - offset >= count;
    }

    constexpr std::optional<std::uint8_t> U8(std::size_t offset) const
    {
        if (!Has(offset, 1))
            return std::nullopt;
        return bytes[offset];
    }

    constexpr std::optional<std::uint16_t> BigEndian16(std::size_t offset) const
    {
        if (!Has(offset, 2))
            return std::nullopt;
        return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
    }

    constexpr std::optional<std::uint32_t> BigEndian32(std::size_t offset) const
    {
        if (!Has(offset, 4))
            return std::nullopt;
        return static_cast<std::uint32_t>(bytes[offset]) << 24 | static_cast<std::uint32_t>(bytes[offset + 1]) << 16 |
               static_cast<std::uint32_t>(bytes[offset + 2]) << 8 | bytes[offset + 3];
    }

    // Everything from `offset` on (empty at the end), or none past the end.
    constexpr std::optional<ByteView> Sub(std::size_t offset) const
    {
        if (!Has(offset, 0))
            return std::nullopt;
        return ByteView(bytes.subspan(offset));
    }

    // `count` bytes from `offset` on, or none when they were not all received.
    constexpr std::optional<ByteView> Sub(std::size_t offset, std::size_t count) const
    {
        if (!Has(offset, count))
            return std::nullopt;
        return ByteView(bytes.subspan(offset, count));
    }

    // The first `count` bytes, or all of them when fewer were received: for
    // a length field that may claim more than a capture kept.
    constexpr ByteView AtMost(std::size_t count) const
    {
        return ByteView(count < bytes.size() ? bytes.first(count) : bytes);
    }

private:
    std::span<const std::uint8_t> bytes;
};
