#include "WholeLineSet.h"

#include <algorithm>
#include <functional>

namespace {

constexpr std::size_t FewestSlots = 64;
constexpr unsigned LengthShift = 26;
constexpr unsigned TagShift = 52;
constexpr std::uint64_t FieldMask = (std::uint64_t{1} << LengthShift) - 1;

std::size_t HashOf(std::string_view line) { return std::hash<std::string_view>{}(line); }

std::uint64_t TagOf(std::size_t hash) { return static_cast<std::uint64_t>(hash) >> TagShift << TagShift; }

std::size_t OffsetOf(std::uint64_t slot) { return static_cast<std::size_t>(slot & FieldMask); }

std::size_t LengthOf(std::uint64_t slot) { return static_cast<std::size_t>((slot >> LengthShift & FieldMask) - 1); }

std::uint64_t SlotOf(std::size_t offset, std::size_t length, std::size_t hash)
{
    return TagOf(hash) | static_cast<std::uint64_t>(length + 1) << LengthShift | offset;
}

std::size_t After(std::size_t slot, std::size_t size) { return (slot + 1) & (size - 1); }

} // namespace

void WholeLineSet::Add(std::string_view text, std::size_t offset, std::size_t length)
{
    if (const std::size_t size = SlotsFor(lines + 1); size > table.size()) {
        std::vector<Slot> grown(size);
        for (const Slot slot : table) {
            if (slot != 0)
                Place(grown, slot, HashOf(text.substr(OffsetOf(slot), LengthOf(slot))));
        }
        table.swap(grown);
    }
    const std::size_t hash = HashOf(text.substr(offset, length));
    Place(table, SlotOf(offset, length, hash), hash);
    ++lines;
}

bool WholeLineSet::Holds(std::string_view text, std::string_view line) const
{
    if (table.empty() || line.size() >= FieldMask)
        return false;
    const std::size_t hash = HashOf(line);
    // Everything but the offset must match.
    const std::uint64_t wanted = SlotOf(0, line.size(), hash);
    for (std::size_t at = hash & (table.size() - 1); table[at] != 0; at = After(at, table.size())) {
        if ((table[at] & ~FieldMask) == wanted && text.substr(OffsetOf(table[at]), line.size()) == line)
            return true;
    }
    return false;
}

std::size_t WholeLineSet::LargestGrowth() const
{
    const std::size_t size = SlotsFor(lines + 1);
    return size > table.size() ? size * sizeof(Slot) : 0;
}

std::size_t WholeLineSet::SlotsFor(std::size_t lineCount) const
{
    std::size_t size = std::max(table.size(), FewestSlots);
    while (lineCount * 2 > size)
        size *= 2;
    return size;
}

void WholeLineSet::Place(std::vector<Slot>& into, Slot slot, std::size_t hash)
{
    // `into` has a power of two of slots.
    std::size_t at = hash & (into.size() - 1);
    while (into[at] != 0)
        at = After(at, into.size());
    into[at] = slot;
}
