#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Code page 936 (GBK), the code page of the addresses' text. Its double-byte
// characters begin with a lead byte 0x81..0xFE; the second byte may be almost
// anything, ASCII letters included, so a byte run can only be told apart from
// the second half of a character by looking backwards.
constexpr bool IsLeadByte(std::uint8_t byte) { return byte >= 0x81 && byte <= 0xFE; }

// True when the byte at `position` is taken for the second byte of a
// double-byte character: the unbroken run of lead bytes just before it has an
// odd length.
bool StartsOnTrailByte(std::string_view text, std::size_t position);
