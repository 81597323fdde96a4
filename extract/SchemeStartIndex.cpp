#include "SchemeStartIndex.h"

#include "CodePage936.h"

#include <algorithm>
#include <bit>

namespace {

// A slot: the first byte of the edge in bits 0-7, the parent in 8-35, the
// child in 36-63. A key adds at most two nodes, and a text holds fewer than
// 2^26 bytes, so node numbers stay below 2^28.
constexpr unsigned ParentShift = 8;
constexpr unsigned ChildShift = 36;
constexpr std::uint64_t KeyMask = (std::uint64_t{1} << ChildShift) - 1;
constexpr std::size_t FewestSlots = 64;

bool IsSchemeByte(char byte)
{
    return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || byte == '+'
        || byte == '-' || byte == '.';
}

bool IsLineBreak(char byte) { return byte == '\r' || byte == '\n'; }

std::uint64_t SlotKey(std::uint32_t node, std::uint8_t byte)
{
    return static_cast<std::uint64_t>(node) << ParentShift | byte;
}

std::uint32_t ChildOf(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> ChildShift); }

std::size_t Home(std::uint64_t key, std::size_t size)
{
    // `size` is a power of two.
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15) >> (64 - std::countr_zero(size)));
}

std::size_t After(std::size_t slot, std::size_t size) { return (slot + 1) & (size - 1); }

std::size_t GrownCapacity(std::size_t capacity, std::size_t needed)
{
    return std::max(needed, capacity + capacity / 2);
}

} // namespace

bool SchemeStartIndex::Answers(std::string_view run)
{
    const auto scheme = static_cast<std::size_t>(std::ranges::find_if_not(run, IsSchemeByte) - run.begin());
    return scheme >= 1 && scheme <= LongestScheme && run.substr(scheme).starts_with(":/")
        && std::ranges::none_of(run, IsLineBreak);
}

std::vector<SchemeStartIndex::Key> SchemeStartIndex::KeysOf(std::string_view line)
{
    std::vector<Key> keys;
    std::size_t lineBreak = 0;
    for (std::size_t colon = line.find(":/"); colon != std::string_view::npos; colon = line.find(":/", colon + 1)) {
        std::size_t first = colon;
        while (first > 0 && colon - first < LongestScheme && IsSchemeByte(line[first - 1]))
            --first;
        if (first == colon)
            continue;
        if (lineBreak < colon)
            lineBreak = std::min(line.size(), line.find_first_of("\r\n", colon));
        // A scheme byte is no lead byte, so of the places before this ':'
        // only the first can be the second byte of a character.
        if (StartsOnTrailByte(line, first))
            ++first;
        for (std::size_t from = first; from < colon; ++from)
            keys.push_back({from, lineBreak});
    }
    return keys;
}

bool SchemeStartIndex::Affordable(const std::vector<Key>& keys, std::size_t lineBytes)
{
    std::size_t keyBytes = 0;
    for (const Key& key : keys)
        keyBytes += key.to - key.from;
    return keyBytes <= KeyBytesPerLineByte * lineBytes;
}

void SchemeStartIndex::Add(std::string_view text, std::size_t lineOffset, const std::vector<Key>& keys)
{
    Reserve(keys.size());
    for (const Key& key : keys)
        Insert(text, lineOffset + key.from, lineOffset + key.to);
}

bool SchemeStartIndex::Holds(std::string_view text, std::string_view run) const
{
    std::uint32_t node = 0;
    std::size_t at = 0;
    while (at < run.size()) {
        const std::uint32_t child = Child(node, static_cast<std::uint8_t>(run[at]));
        if (child == 0)
            return false;
        const Node edge = nodes[child];
        std::size_t matched = 1;
        while (edge.from + matched < edge.to && at + matched < run.size()
               && text[edge.from + matched] == run[at + matched])
            ++matched;
        if (at + matched == run.size())
            return true;
        if (edge.from + matched < edge.to)
            return false;
        node = child;
        at += matched;
    }
    return true;
}

std::size_t SchemeStartIndex::MemoryUsed() const
{
    return sizeof(*this) + nodes.capacity() * sizeof(Node) + table.capacity() * sizeof(std::uint64_t);
}

std::size_t SchemeStartIndex::LargestGrowth(std::size_t keys) const
{
    std::size_t growth = 0;
    if (nodes.size() + 2 * keys > nodes.capacity())
        growth += GrownCapacity(nodes.capacity(), nodes.size() + 2 * keys) * sizeof(Node);
    if (const std::size_t size = SlotsFor(edges + 2 * keys); size > table.size())
        growth += size * sizeof(std::uint64_t);
    return growth;
}

void SchemeStartIndex::Reserve(std::size_t keys)
{
    if (nodes.size() + 2 * keys > nodes.capacity())
        nodes.reserve(GrownCapacity(nodes.capacity(), nodes.size() + 2 * keys));
    const std::size_t size = SlotsFor(edges + 2 * keys);
    if (size <= table.size())
        return;
    std::vector<std::uint64_t> grown(size);
    for (const std::uint64_t slot : table) {
        if (slot == 0)
            continue;
        std::size_t at = Home(slot & KeyMask, size);
        while (grown[at] != 0)
            at = After(at, size);
        grown[at] = slot;
    }
    table.swap(grown);
}

std::size_t SchemeStartIndex::SlotsFor(std::size_t edgeCount) const
{
    std::size_t size = std::max(table.size(), FewestSlots);
    while (edgeCount * 4 > size * 3)
        size *= 2;
    return size;
}

// A key either runs out on the way down (it is a prefix of one already
// there), leaves a node by a new byte, or leaves an edge part way, which
// splits the edge.
void SchemeStartIndex::Insert(std::string_view text, std::size_t from, std::size_t to)
{
    std::uint32_t node = 0;
    std::size_t at = from;
    while (at < to) {
        const auto byte = static_cast<std::uint8_t>(text[at]);
        const std::uint32_t child = Child(node, byte);
        if (child == 0) {
            SetChild(node, byte, NewNode(at, to));
            return;
        }
        const Node edge = nodes[child];
        std::size_t matched = 1;
        while (edge.from + matched < edge.to && at + matched < to && text[edge.from + matched] == text[at + matched])
            ++matched;
        if (edge.from + matched == edge.to) {
            node = child;
            at += matched;
            continue;
        }
        if (at + matched == to)
            return;
        const std::uint32_t middle = NewNode(edge.from, edge.from + matched);
        Replace(node, byte, middle);
        nodes[child].from = static_cast<std::uint32_t>(edge.from + matched);
        SetChild(middle, static_cast<std::uint8_t>(text[edge.from + matched]), child);
        SetChild(middle, static_cast<std::uint8_t>(text[at + matched]), NewNode(at + matched, to));
        return;
    }
}

std::uint32_t SchemeStartIndex::NewNode(std::size_t from, std::size_t to)
{
    nodes.push_back({static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to)});
    return static_cast<std::uint32_t>(nodes.size() - 1);
}

std::uint32_t SchemeStartIndex::Child(std::uint32_t node, std::uint8_t byte) const
{
    if (table.empty())
        return 0;
    const std::uint64_t key = SlotKey(node, byte);
    for (std::size_t at = Home(key, table.size()); table[at] != 0; at = After(at, table.size())) {
        if ((table[at] & KeyMask) == key)
            return ChildOf(table[at]);
    }
    return 0;
}

void SchemeStartIndex::SetChild(std::uint32_t node, std::uint8_t byte, std::uint32_t child)
{
    const std::uint64_t key = SlotKey(node, byte);
    std::size_t at = Home(key, table.size());
    while (table[at] != 0)
        at = After(at, table.size());
    table[at] = key | static_cast<std::uint64_t>(child) << ChildShift;
    ++edges;
}

void SchemeStartIndex::Replace(std::uint32_t node, std::uint8_t byte, std::uint32_t child)
{
    const std::uint64_t key = SlotKey(node, byte);
    std::size_t at = Home(key, table.size());
    while ((table[at] & KeyMask) != key)
        at = After(at, table.size());
    table[at] = key | static_cast<std::uint64_t>(child) << ChildShift;
}
