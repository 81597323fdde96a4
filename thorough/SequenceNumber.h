#pragma once

#include <cstdint>

// A TCP sequence number: it counts modulo 2^32 (RFC 9293, 3.4), and two
// numbers compare by the shorter way round, within half the space either way.
class SequenceNumber {
public:
    constexpr SequenceNumber() = default;
    constexpr explicit SequenceNumber(std::uint32_t value) : number(value) {}

    // `count` bytes further on, round the space as often as it takes.
    constexpr SequenceNumber operator+(std::uint64_t count) const
    {
        return SequenceNumber(static_cast<std::uint32_t>(number + count));
    }
    constexpr SequenceNumber& operator+=(std::uint64_t count) { return *this = *this + count; }

    // How many bytes this number lies after `other`; negative when before.
    constexpr std::int64_t operator-(SequenceNumber other) const
    {
        return static_cast<std::int32_t>(number - other.number);
    }

    constexpr bool operator==(const SequenceNumber&) const = default;

private:
    std::uint32_t number = 0;
};
