#include "SubstringIndex.h"

#include "CodePage936.h"

#include <algorithm>

namespace {

constexpr unsigned BlockBits = 14;
constexpr std::uint32_t BlockStates = std::uint32_t{1} << BlockBits;
constexpr std::uint32_t NoState = 0xFFFFFFFF;

// An edge slot: its state in bits 0-26, its symbol in 27-35, its target in
// 36-62. The first state is never a target, so an empty slot is 0.
constexpr unsigned SymbolShift = 27;
constexpr unsigned TargetShift = 36;
constexpr std::uint64_t KeyMask = (std::uint64_t{1} << TargetShift) - 1;

// A table grows by half once it is this full (in twentieths).
constexpr std::size_t FullTwentieths = 17;

std::uint64_t KeyOf(std::uint32_t state, std::uint16_t symbol)
{
    return state | static_cast<std::uint64_t>(symbol) << SymbolShift;
}

std::uint32_t TargetOf(std::uint64_t slot) { return static_cast<std::uint32_t>(slot >> TargetShift); }
std::uint32_t StateOf(std::uint64_t slot) { return static_cast<std::uint32_t>(slot & ((std::uint64_t{1} << SymbolShift) - 1)); }

// Every edge of a state sits in the unbroken run of slots that begins at its
// home slot, since nothing is ever removed: a copy of a state's edges reads
// that run only.
std::size_t Home(std::uint32_t state, std::size_t size)
{
    const std::uint64_t mixed = state * std::uint64_t{0x9E3779B97F4A7C15};
    // A block's table stays far below 2^32 slots.
    return static_cast<std::size_t>(((mixed >> 32) * size) >> 32);
}

std::size_t After(std::size_t slot, std::size_t size) { return slot + 1 == size ? 0 : slot + 1; }

void Place(std::vector<std::uint64_t>& slots, std::uint64_t slot)
{
    std::size_t at = Home(StateOf(slot), slots.size());
    while (slots[at] != 0)
        at = After(at, slots.size());
    slots[at] = slot;
}

void Regrow(std::vector<std::uint64_t>& slots)
{
    std::vector<std::uint64_t> grown(std::max<std::size_t>(64, slots.size() + slots.size() / 2));
    for (const std::uint64_t slot : slots) {
        if (slot != 0)
            Place(grown, slot);
    }
    slots.swap(grown);
}

} // namespace

SubstringIndex::SubstringIndex()
{
    NewState(0);
    At(0).link = NoState;
}

std::size_t SubstringIndex::MemoryUsed() const
{
    std::size_t bytes = sizeof(*this) + blocks.capacity() * sizeof(Block) + scratch.capacity() * sizeof(std::uint64_t);
    for (const Block& block : blocks)
        bytes += block.states.capacity() * sizeof(State) + block.edgeSlots.capacity() * sizeof(std::uint64_t);
    return bytes;
}

std::size_t SubstringIndex::LargestGrowth(std::size_t count)
{
    // Per byte two states of 8 bytes and three edges of 8 bytes in tables at
    // least 17/30 full; a new block and one table growing beside its old
    // slots fit in the mebibyte.
    return 64 * count + (std::size_t{1} << 20);
}

void SubstringIndex::Append(std::string_view bytes)
{
    for (const char byte : bytes) {
        const auto value = static_cast<std::uint8_t>(byte);
        Extend(static_cast<std::uint16_t>(value | (secondByteNext ? 0x100 : 0)));
        secondByteNext = !secondByteNext && IsLeadByte(value);
    }
    textBytes += bytes.size();
}

bool SubstringIndex::Holds(std::string_view run) const
{
    if (run.empty())
        return false;
    std::uint32_t state = 0;
    bool secondByte = false;
    for (const char byte : run) {
        const auto value = static_cast<std::uint8_t>(byte);
        state = Next(state, static_cast<std::uint16_t>(value | (secondByte ? 0x100 : 0)));
        if (state == 0)
            return false;
        secondByte = !secondByte && IsLeadByte(value);
    }
    return true;
}

std::uint32_t SubstringIndex::NewState(std::uint32_t length)
{
    if (states % BlockStates == 0) {
        blocks.emplace_back();
        blocks.back().states.reserve(BlockStates);
    }
    blocks.back().states.push_back({length, NoState});
    return states++;
}

SubstringIndex::State& SubstringIndex::At(std::uint32_t state)
{
    return blocks[state >> BlockBits].states[state & (BlockStates - 1)];
}

const SubstringIndex::State& SubstringIndex::At(std::uint32_t state) const
{
    return blocks[state >> BlockBits].states[state & (BlockStates - 1)];
}

std::uint32_t SubstringIndex::Next(std::uint32_t state, std::uint16_t symbol) const
{
    if (state == 0)
        return rootEdges[symbol];
    const std::vector<std::uint64_t>& slots = blocks[state >> BlockBits].edgeSlots;
    if (slots.empty())
        return 0;
    const std::uint64_t key = KeyOf(state, symbol);
    for (std::size_t at = Home(state, slots.size()); slots[at] != 0; at = After(at, slots.size())) {
        if ((slots[at] & KeyMask) == key)
            return TargetOf(slots[at]);
    }
    return 0;
}

void SubstringIndex::SetNext(std::uint32_t state, std::uint16_t symbol, std::uint32_t target)
{
    if (state == 0) {
        rootEdges[symbol] = target;
        return;
    }
    Block& block = blocks[state >> BlockBits];
    if ((block.edges + 1) * 20 > block.edgeSlots.size() * FullTwentieths)
        Regrow(block.edgeSlots);
    Place(block.edgeSlots, KeyOf(state, symbol) | static_cast<std::uint64_t>(target) << TargetShift);
    ++block.edges;
}

void SubstringIndex::Redirect(std::uint32_t state, std::uint16_t symbol, std::uint32_t target)
{
    if (state == 0) {
        rootEdges[symbol] = target;
        return;
    }
    std::vector<std::uint64_t>& slots = blocks[state >> BlockBits].edgeSlots;
    const std::uint64_t key = KeyOf(state, symbol);
    std::size_t at = Home(state, slots.size());
    while ((slots[at] & KeyMask) != key)
        at = After(at, slots.size());
    slots[at] = key | static_cast<std::uint64_t>(target) << TargetShift;
}

void SubstringIndex::CopyEdges(std::uint32_t from, std::uint32_t to)
{
    // `from` is never the first state: only a state reached by an edge is
    // ever copied.
    const std::vector<std::uint64_t>& slots = blocks[from >> BlockBits].edgeSlots;
    scratch.clear();
    if (!slots.empty()) {
        for (std::size_t at = Home(from, slots.size()); slots[at] != 0; at = After(at, slots.size())) {
            if (StateOf(slots[at]) == from)
                scratch.push_back(slots[at]);
        }
    }
    for (const std::uint64_t slot : scratch)
        SetNext(to, static_cast<std::uint16_t>((slot & KeyMask) >> SymbolShift), TargetOf(slot));
}

// The textbook construction (Blumer et al. 1985), one symbol at a time.
void SubstringIndex::Extend(std::uint16_t symbol)
{
    const std::uint32_t added = NewState(At(last).length + 1);
    std::uint32_t state = last;
    while (state != NoState && Next(state, symbol) == 0) {
        SetNext(state, symbol, added);
        state = At(state).link;
    }
    last = added;
    if (state == NoState) {
        At(added).link = 0;
        return;
    }
    const std::uint32_t next = Next(state, symbol);
    if (At(state).length + 1 == At(next).length) {
        At(added).link = next;
        return;
    }
    const std::uint32_t clone = NewState(At(state).length + 1);
    CopyEdges(next, clone);
    At(clone).link = At(next).link;
    while (state != NoState && Next(state, symbol) == next) {
        Redirect(state, symbol, clone);
        state = At(state).link;
    }
    At(next).link = clone;
    At(added).link = clone;
}
