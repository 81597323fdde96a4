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
    std::size_t MemoryUsed() const { return sizeof(*this) + slots.capacity() * sizeof(Slot); }
    // What adding one line may add to MemoryUsed(), and hold for a moment
    // beside it while the table grows.
    std::size_t LargestGrowth() const;

private:
    // Offsets and lengths stay below 2^32, as the text does; a length of
    // 0 marks an empty slot.
    struct Slot {
        std::uint32_t offset;
        std::uint32_t lengthAndOne;
    };

    std::size_t SlotsFor(std::size_t lineCount) const;
    static void Place(std::vector<Slot>& table, std::string_view text, Slot slot);

    std::vector<Slot> slots;
    std::size_t lines = 0;
};
