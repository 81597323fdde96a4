#include "MemoryResultList.h"

#include <algorithm>

namespace {

std::size_t GrownCapacity(std::size_t capacity, std::size_t needed)
{
    return std::max(needed, capacity + capacity / 2);
}

} // namespace

MemoryResultList::MemoryResultList(std::size_t memoryBound) : bound(memoryBound) {}

bool MemoryResultList::Fits(std::size_t lineBytes, std::size_t outsideBytes) const
{
    const std::size_t needed = text.size() + lineBytes;
    if (needed > SubstringIndex::MaxTextBytes)
        return false;
    // A text that grows holds its old bytes and its new ones for a moment.
    const std::size_t textGrowth = needed > text.capacity() ? GrownCapacity(text.capacity(), needed) : 0;
    const std::size_t growth = textGrowth + SubstringIndex::LargestGrowth(lineBytes);
    const std::size_t used = MemoryUsed();
    return used <= bound && growth <= bound - used && outsideBytes <= bound - used - growth;
}

bool MemoryResultList::AppendCounting(std::string_view line, std::size_t outsideBytes)
{
    const std::size_t lineBytes = line.size() + 2;
    if (full || !Fits(lineBytes, outsideBytes)) {
        full = true;
        return false;
    }
    if (text.size() + lineBytes > text.capacity())
        text.reserve(GrownCapacity(text.capacity(), text.size() + lineBytes));
    const std::size_t offset = text.size();
    text.append(line);
    text.append("\r\n");
    index.Append(std::string_view(text).substr(offset));
    outside += outsideBytes;
    return true;
}

bool MemoryResultList::Holds(std::string_view address) const
{
    return index.Holds(address);
}
