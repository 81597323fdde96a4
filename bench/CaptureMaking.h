#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the synthetic capture makers share, so that their captures stay
// comparable: one repeatable random sequence, one way to read whole-number
// arguments, and one shape of stream address.

// splitmix64: small, fast, and the same sequence everywhere, unlike the
// standard library's distributions.
class Random {
public:
    explicit Random(std::uint64_t seed) : state(seed) {}
    std::uint64_t Next()
    {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    std::size_t Below(std::size_t bound) { return static_cast<std::size_t>(Next() % bound); }

private:
    std::uint64_t state;
};

// A whole decimal number and nothing else.
inline bool ParseNumber(std::string_view text, std::uint64_t& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// One of `poolSize` addresses, drawn at random; the scheme and extension
// follow from which one, so the same pick is always the same address.
template <std::size_t SchemeCount, std::size_t ExtensionCount>
std::string StreamAddressOf(Random& random, std::uint64_t poolSize,
                            const std::string_view (&schemes)[SchemeCount],
                            const std::string_view (&extensions)[ExtensionCount])
{
    const std::size_t pick = random.Below(static_cast<std::size_t>(poolSize));
    return std::string(schemes[pick % SchemeCount]) + "media" + std::to_string(pick % 7) +
           ".example/vod/title" + std::to_string(pick) + std::string(extensions[pick % ExtensionCount]);
}
