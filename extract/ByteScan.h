#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace byte_scan_detail {

#if defined(__SSE2__)
inline std::uint64_t MatchMask(__m128i block, __m128i needle, int shift)
{
    const auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, needle)));
    return static_cast<std::uint64_t>(mask) << shift;
}

// One bit per byte of the 64 at `data` that equals the needle. The four
// compares are OR-ed so that a block without the byte costs one test.
inline std::uint64_t MatchMask64(const std::uint8_t* data, __m128i needle)
{
    const auto* blocks = reinterpret_cast<const __m128i*>(data);
    const __m128i a = _mm_loadu_si128(blocks);
    const __m128i b = _mm_loadu_si128(blocks + 1);
    const __m128i c = _mm_loadu_si128(blocks + 2);
    const __m128i d = _mm_loadu_si128(blocks + 3);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(a, needle), _mm_cmpeq_epi8(b, needle)),
                                     _mm_or_si128(_mm_cmpeq_epi8(c, needle), _mm_cmpeq_epi8(d, needle)));
    if (_mm_movemask_epi8(any) == 0)
        return 0;
    return MatchMask(a, needle, 0) | MatchMask(b, needle, 16) | MatchMask(c, needle, 32)
        | MatchMask(d, needle, 48);
}
#endif

} // namespace byte_scan_detail

// Calls visit(position) for every position of `byte` in `bytes`, in
// increasing order, until visit returns false. Reads only the bytes of the
// span.
//
// The searches for schemes and extensions hang off a single byte that every
// pattern of a table holds (':' and '.'), so most of a payload is passed over
// at the speed of this loop and the patterns are compared only where that
// byte stands.
template <typename Visit>
void VisitEachByte(std::span<const std::uint8_t> bytes, std::uint8_t byte, Visit&& visit)
{
    const std::uint8_t* data = bytes.data();
    const std::size_t size = bytes.size();
    std::size_t at = 0;
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(static_cast<char>(byte));
    for (; size - at >= 64; at += 64) {
        for (std::uint64_t mask = byte_scan_detail::MatchMask64(data + at, needle); mask != 0;
             mask &= mask - 1) {
            if (!visit(at + static_cast<std::size_t>(std::countr_zero(mask))))
                return;
        }
    }
#endif
    while (at < size) {
        const void* hit = std::memchr(data + at, byte, size - at);
        if (hit == nullptr)
            return;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - data);
        if (!visit(at))
            return;
        ++at;
    }
}
