#include "WholeLineSet.h"

#include <algorithm>
#include <functional>

namespace {

constexpr std::size_t FewestSlots = 64;

std::size_t Home(std::string_view line, std::size_t size)
{
    // `size` is a power of two.
    return std::hash<std::string_view>{}(line) & (size - 1);
}

std::size_t After(std::size_t slot, std::size_t size) { return (slot + 1) & (size - 1); }

} // namespace

void WholeLineSet::Add(std::string_view text, std::size_t offset, std::size_t length)
{
    if (const std::size_t size = SlotsFor(lines + 1); size > slots.size()) {
        std::vector<Slot> grown(size);
        for (const Slot slot : slots) {
            if (slot.lengthAndOne != 0)
                Place(grown, text, slot);
        }
        slots.swap(grown);
    }
    Place(slots, text, {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length + 1)});
    ++lines;
}

bool WholeLineSet::Holds(std::string_view text, std::string_view line) const
{
    if (slots.empty())
        return false;
    for (std::size_t at = Home(line, slots.size()); slots[at].lengthAndOne != 0; at = After(at, slots.size())) {
        if (slots[at].lengthAndOne == line.size() + 1 && text.substr(slots[at].offset, line.size()) == line)
            return true;
    }
    return false;
}

std::size_t WholeLineSet::LargestGrowth() const
{
    const std::size_t size = SlotsFor(lines + 1);
    return size > slots.size() ? size * sizeof(Slot) : 0;
}

std::size_t WholeLineSet::SlotsFor(std::size_t lineCount) const
{
    std::size_t size = std::max(slots.size(), FewestSlots);
    while (lineCount * 2 > size)
        size *= 2;
    return size;
}

void WholeLineSet::Place(std::vector<Slot>& table, std::string_view text, Slot slot)
{
    const std::string_view line = text.substr(slot.offset, slot.lengthAndOne - 1);
    std::size_t at = Home(line, table.size());
    while (table[at].lengthAndOne != 0)
        at = After(at, table.size());
    table[at] = slot;
}
