#pragma once

#include "ResultList.h"
#include "SchemeStartIndex.h"
#include "SubstringIndex.h"
#include "WholeLineSet.h"

#include <cstddef>
#include <optional>
#include <string>

// A result list held in memory, its bytes kept exactly as appended, within a
// bound on the memory its text and indexes take together.
//
// Holds() answers an address that is a whole line from a WholeLineSet, and
// any other from a SchemeStartIndex of the lines while
// every address asked for and every line appended suit it, which is all
// that ordinary traffic brings; the first question or line that does not
// (a CR or LF in the address, a scheme it does not know, a line crowded with
// schemes) turns the list over to a SubstringIndex of the whole text, line
// ends included, which it keeps from then on. Either way one question costs
// the same however long the list is and whatever its lines hold, and a line
// costs a bounded amount per byte; the answers are always those of
// HoldsByScan().
class MemoryResultList final : public ResultList {
public:
    // A line is taken only while the text, the indexes and what the line may
    // add to them stay within `memoryBound` bytes, counting, until it is
    // built, room for the whole text's SubstringIndex (SubstringIndex::
    // LargestGrowth), which a question may need at any time; the first line
    // that would not fit makes the list full. The default, the scanner's,
    // holds some 3.7 MiB of ordinary addresses.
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

    // The text's and the indexes' bytes, counted by capacity, and those
    // counted with the lines taken.
    std::size_t MemoryUsed() const;

private:
    bool Fits(std::size_t lineBytes, std::size_t keys, std::size_t outsideBytes) const;
    // Building the index changes no answer, so a question may do it; the
    // bound kept room for it.
    void IndexWholeText() const;

    std::string text;
    WholeLineSet wholeLines;
    mutable SchemeStartIndex schemeStarts;
    mutable std::optional<SubstringIndex> wholeText;
    std::size_t outside = 0;
    std::size_t bound;
    bool full = false;
};
