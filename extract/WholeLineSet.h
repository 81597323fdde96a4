#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// The lines of a list's text, found by their bytes: most questions a list is
// asked are for a line it already holds, and a whole line stands in the
// text at a place that counts (the byte before it is an LF, or there is
// none), so it answers them with one hashed look-up and one comparison.
class WholeLineSet {
public:
    // Adds the line of `length` bytes at `offset` in `text`, the list's whole
    // text, whose bytes must stay as they are from then on.
    void Add(std::string_view text, std::size_t offset, std::size_t length);
    bool Holds(std::string_view text, std::string_view line) const;

    // Bytes held now, counted by capacity.
    std::size_t MemoryUsed() const { return sizeof(*this) + table.capacity() * sizeof(Slot); }
    // What adding one line may add to MemoryUsed(), and hold for a moment
    // beside it while the table grows.
    std::size_t LargestGrowth() const;

private:
    // A slot: the line's offset in bits 0-25, its length plus one in 26-51
    // (the text stays below 2^26 bytes), and 12 bits of its hash, which spare
    // most comparisons with other lines; 0 is an empty slot.
    using Slot = std::uint64_t;

    std::size_t SlotsFor(std::size_t lineCount) const;
    static void Place(std::vector<Slot>& into, Slot slot, std::size_t hash);

    std::vector<Slot> table;
    std::size_t lines = 0;
};
