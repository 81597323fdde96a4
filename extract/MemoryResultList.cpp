#include "MemoryResultList.h"

#include <algorithm>

namespace {

std::size_t GrownCapacity(std::size_t capacity, std::size_t needed)
{
    return std::max(needed, capacity + capacity / 2);
}

} // namespace

MemoryResultList::MemoryResultList(std::size_t memoryBound) : bound(memoryBound) {}

std::size_t MemoryResultList::MemoryUsed() const
{
    return text.capacity() + wholeLines.MemoryUsed() + schemeStarts.MemoryUsed()
        + (wholeText ? wholeText->MemoryUsed() : 0) + outside;
}

bool MemoryResultList::Fits(std::size_t lineBytes, std::size_t keys, std::size_t outsideBytes) const
{
    const std::size_t needed = text.size() + lineBytes;
    if (needed > SubstringIndex::MaxTextBytes)
        return false;
    // A text that grows holds its old bytes and its new ones for a moment.
    std::size_t growth = needed > text.capacity() ? GrownCapacity(text.capacity(), needed) : 0;
    growth += wholeLines.LargestGrowth();
    if (wholeText)
        growth += SubstringIndex::LargestGrowth(lineBytes);
    else
        growth += schemeStarts.LargestGrowth(keys) + SubstringIndex::LargestGrowth(needed);
    const std::size_t used = MemoryUsed();
    return used <= bound && growth <= bound - used && outsideBytes <= bound - used - growth;
}

bool MemoryResultList::AppendCounting(std::string_view line, std::size_t outsideBytes)
{
    const std::size_t lineBytes = line.size() + 2;
    std::vector<SchemeStartIndex::Key> keys;
    if (!wholeText && !full)
        keys = SchemeStartIndex::KeysOf(line);
    if (full || !Fits(lineBytes, keys.size(), outsideBytes)) {
        full = true;
        return false;
    }
    if (text.size() + lineBytes > text.capacity())
        text.reserve(GrownCapacity(text.capacity(), text.size() + lineBytes));
    const std::size_t offset = text.size();
    text.append(line);
    text.append("\r\n");
    wholeLines.Add(text, offset, line.size());
    if (wholeText)
        wholeText->Append(std::string_view(text).substr(offset));
    else if (SchemeStartIndex::Affordable(keys, lineBytes))
        schemeStarts.Add(text, offset, keys);
    else
        IndexWholeText();
    outside += outsideBytes;
    return true;
}

bool MemoryResultList::Holds(std::string_view address) const
{
    if (address.empty() || address.size() > text.size())
        return false;
    if (wholeLines.Holds(text, address))
        return true;
    if (!wholeText && SchemeStartIndex::Answers(address))
        return schemeStarts.Holds(text, address);
    if (!wholeText)
        IndexWholeText();
    return wholeText->Holds(address);
}

void MemoryResultList::IndexWholeText() const
{
    wholeText.emplace();
    wholeText->Append(text);
    schemeStarts = SchemeStartIndex();
}
