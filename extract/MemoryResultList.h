#pragma once

#include "ResultList.h"
#include "SubstringIndex.h"

#include <cstddef>
#include <string>

// A result list held in memory, its bytes kept exactly as appended, within a
// bound on the memory its text and index take together.
//
// Holds() answers from a SubstringIndex of the whole text, line ends
// included, so one test costs the same however long the list is and whatever
// its lines hold; its answers are always those of HoldsByScan().
class MemoryResultList final : public ResultList {
public:
    // A line is taken only while the text, the index and what the line may
    // add to them (SubstringIndex::LargestGrowth) stay within `memoryBound`
    // bytes; the first line that would not fit makes the list full. The
    // default, the scanner's, holds some 8 MiB of addresses.
    static constexpr std::size_t DefaultMemoryBound = std::size_t{256} << 20;
    explicit MemoryResultList(std::size_t memoryBound = DefaultMemoryBound);

    std::string_view WholeText() const override { return text; }
    void AppendLine(std::string_view line) override { AppendCounting(line, 0); }
    // Takes `line` as AppendLine does, counting `outsideBytes` against the
    // bound beside it: what the line costs elsewhere, such as a window's
    // shown copy of it. False when the list refused it.
    bool AppendCounting(std::string_view line, std::size_t outsideBytes);
    bool Holds(std::string_view address) const override;
    bool Full() const override { return full; }

    // The text's and the index's bytes, counted by capacity, and those
    // counted with the lines taken.
    std::size_t MemoryUsed() const { return text.capacity() + index.MemoryUsed() + outside; }

private:
    bool Fits(std::size_t lineBytes, std::size_t outsideBytes) const;

    std::string text;
    SubstringIndex index;
    std::size_t outside = 0;
    std::size_t bound;
    bool full = false;
};
