#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Answers whether a growing text of code page 936 holds a run of bytes at a
// place that does not begin on the second byte of a double-byte character,
// in time that depends on the run's length only, whatever the text holds.
//
// It is a suffix automaton of the text read as symbols: each byte together
// with whether it is the second byte of a character, in a reading from the
// text's first byte (a lead byte 0x81..0xFE takes the byte after it). That
// reading agrees with StartsOnTrailByte: a byte is a second byte exactly when
// the run of lead bytes before it is odd. Read the same way from its own
// first byte, a run matches the text's symbols exactly where it stands at the
// start of a character, since from such a place both readings go alike; so
// the automaton answers the double-byte rule itself.
//
// The states lie in fixed blocks and the edges of each block's states in an
// open-addressing table of its own (8 bytes an edge), so that growing copies
// at most one block's table. It takes some 25 to 31 bytes per byte of text.
class SubstringIndex {
public:
    // State numbers have 27 bits, and a text of n bytes takes up to 2n states.
    static constexpr std::size_t MaxTextBytes = (std::size_t{1} << 26) - 2;

    SubstringIndex();

    // The text grows by `bytes`; the text must stay within MaxTextBytes.
    void Append(std::string_view bytes);
    bool Holds(std::string_view run) const;

    std::size_t TextBytes() const { return textBytes; }
    // Bytes held now, counted by capacity.
    std::size_t MemoryUsed() const;
    // What appending `count` more bytes may add to MemoryUsed(), and hold
    // for a moment beside it while a table grows, at most in all but
    // contrived texts (the edges an automaton gains per byte are 3 at most
    // on average over the whole text, not per byte).
    static std::size_t LargestGrowth(std::size_t count);

private:
    struct State {
        std::uint32_t length;
        std::uint32_t link;
    };
    // BlockStates states, allocated whole, and the edges that leave them.
    struct Block {
        std::vector<State> states;
        std::vector<std::uint64_t> edgeSlots;
        std::size_t edges = 0;
    };

    std::uint32_t NewState(std::uint32_t length);
    State& At(std::uint32_t state);
    const State& At(std::uint32_t state) const;
    std::uint32_t Next(std::uint32_t state, std::uint16_t symbol) const;
    void SetNext(std::uint32_t state, std::uint16_t symbol, std::uint32_t target);
    void Redirect(std::uint32_t state, std::uint16_t symbol, std::uint32_t target);
    void CopyEdges(std::uint32_t from, std::uint32_t to);
    void Extend(std::uint16_t symbol);

    std::vector<Block> blocks;
    // The first state's edges, to every symbol the text holds, would make
    // one long probe run in a table.
    std::array<std::uint32_t, 512> rootEdges{};
    std::uint32_t states = 0;
    std::uint32_t last = 0;
    std::size_t textBytes = 0;
    // Whether the next byte is the second byte of a character.
    bool secondByteNext = false;
    std::vector<std::uint64_t> scratch;
};
