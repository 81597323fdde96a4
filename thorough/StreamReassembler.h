#pragma once

#include "MemoryBudget.h"
#include "SequenceNumber.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

// Where one direction's bytes go, in sequence order.
class ByteSink {
public:
    virtual void Data(std::span<const std::uint8_t> bytes) = 0;
    // `size` bytes were lost here: what follows is a new text.
    virtual void Gap(std::uint64_t size) = 0;
    virtual void End() = 0;

protected:
    ~ByteSink() = default;
};

// One direction of a TCP connection put back in sequence order (RFC 9293,
// 3.4): bytes sent again, or overlapping bytes already passed on, are passed
// on once; bytes ahead of a missing segment wait, up to a bound on their
// cost (see Cost), and past it
// the missing bytes count as lost. The direction starts at the first segment
// seen: after its SYN, or at its first byte of data when the SYN was not
// seen. Sequence numbers compare modulo 2^32 within half their space
// (SequenceNumber).
class StreamReassembler {
public:
    StreamReassembler() = default;
    StreamReassembler(const StreamReassembler&) = delete;
    StreamReassembler& operator=(const StreamReassembler&) = delete;

    void Segment(MemoryBudget& budget, std::size_t waitingLimit, std::uint32_t sequence, bool syn, bool fin,
                 std::span<const std::uint8_t> payload, ByteSink& sink);
    // Passes on what waits, the holes as gaps, and ends the direction.
    void Close(MemoryBudget& budget, ByteSink& sink);
    // Forgets what waits.
    void Release(MemoryBudget& budget);

    bool Ended() const { return ended; }
    // What a waiting segment of `size` bytes costs: its bytes, its map node
    // and the allocator's overhead. Counted against both the waiting bound
    // and the budget, so that a flood of tiny segments is bounded too.
    static constexpr std::size_t Cost(std::size_t size) { return size + 128; }

private:
    using WaitingSegments = std::map<std::uint64_t, std::vector<std::uint8_t>>; // by stream offset

    void Pass(std::int64_t offset, std::span<const std::uint8_t> bytes, ByteSink& sink);
    void Advance(std::uint64_t offset);
    void PassWaiting(MemoryBudget& budget, ByteSink& sink);
    bool Hold(MemoryBudget& budget, std::size_t waitingLimit, std::uint64_t offset, std::span<const std::uint8_t> bytes);
    void EndIfFinished(MemoryBudget& budget, ByteSink& sink);
    void SkipToFirstWaiting(MemoryBudget& budget, ByteSink& sink);
    void Forget(MemoryBudget& budget, WaitingSegments::iterator segment);

    std::unique_ptr<WaitingSegments> waiting; // only while something waits
    std::uint64_t next = 0;           // stream offset of the next byte to pass on
    std::size_t waitingBytes = 0;     // their cost
    SequenceNumber nextSequence;      // its sequence number
    std::uint64_t finOffset = 0;
    bool started = false;
    bool finSeen = false;
    bool ended = false;
};
