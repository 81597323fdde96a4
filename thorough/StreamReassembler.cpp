#include "StreamReassembler.h"

void StreamReassembler::Segment(MemoryBudget& budget, std::size_t waitingLimit, std::uint32_t sequence, bool syn,
                                bool fin, std::span<const std::uint8_t> payload, ByteSink& sink)
{
    if (ended) {
        if (!syn)
            return;
        // A new connection between the same ports.
        Release(budget);
        started = finSeen = ended = false;
    }
    // A SYN takes one sequence number before the data (RFC 9293, 3.4).
    const SequenceNumber dataSequence = SequenceNumber(sequence) + (syn ? 1u : 0u);
    if (!started) {
        if (payload.empty() && !syn)
            return;
        started = true;
        next = 0;
        nextSequence = dataSequence;
    }
    const std::int64_t offset = static_cast<std::int64_t>(next) + (dataSequence - nextSequence);
    const std::int64_t end = offset + static_cast<std::int64_t>(payload.size());
    if (fin && end >= 0) {
        finSeen = true;
        finOffset = static_cast<std::uint64_t>(end);
    }
    while (!payload.empty() && end > static_cast<std::int64_t>(next)) {
        if (offset <= static_cast<std::int64_t>(next)) {
            Pass(offset, payload, sink);
            PassWaiting(budget, sink);
            break;
        }
        const auto start = static_cast<std::uint64_t>(offset);
        if (Hold(budget, waitingLimit, start, payload))
            break;
        if (waiting) {
            SkipToFirstWaiting(budget, sink);
            continue;
        }
        // Nothing waits, and this cannot wait either: the bytes before it
        // are given up for lost.
        sink.Gap(start - next);
        Advance(start);
    }
    EndIfFinished(budget, sink);
}

void StreamReassembler::EndIfFinished(MemoryBudget& budget, ByteSink& sink)
{
    if (!finSeen || next < finOffset)
        return;
    Release(budget);
    ended = true;
    sink.End();
}

void StreamReassembler::Advance(std::uint64_t offset)
{
    nextSequence += offset - next;
    next = offset;
}

void StreamReassembler::Pass(std::int64_t offset, std::span<const std::uint8_t> bytes, ByteSink& sink)
{
    const std::int64_t end = offset + static_cast<std::int64_t>(bytes.size());
    if (end <= static_cast<std::int64_t>(next))
        return;
    const auto seen = static_cast<std::size_t>(static_cast<std::int64_t>(next) - offset);
    Advance(static_cast<std::uint64_t>(end));
    sink.Data(bytes.subspan(seen));
}

void StreamReassembler::PassWaiting(MemoryBudget& budget, ByteSink& sink)
{
    while (waiting && !waiting->empty() && waiting->begin()->first <= next) {
        // Out of the map first: passing it on may take memory, but never
        // drops this connection.
        const auto first = waiting->extract(waiting->begin());
        waitingBytes -= Cost(first.mapped().size());
        budget.Give(Cost(first.mapped().size()));
        Pass(static_cast<std::int64_t>(first.key()), first.mapped(), sink);
    }
    if (waiting && waiting->empty()) {
        waiting.reset();
        budget.Give(sizeof(WaitingSegments));
    }
}

bool StreamReassembler::Hold(MemoryBudget& budget, std::size_t waitingLimit, std::uint64_t offset,
                             std::span<const std::uint8_t> bytes)
{
    const std::size_t cost = Cost(bytes.size());
    if (cost > waitingLimit || waitingBytes > waitingLimit - cost)
        return false;
    if (waiting) {
        const auto same = waiting->find(offset);
        if (same != waiting->end() && same->second.size() >= bytes.size())
            return true; // sent again while it waits
        if (same != waiting->end())
            Forget(budget, same);
    } else {
        if (!budget.Take(sizeof(WaitingSegments)))
            return false;
        waiting = std::make_unique<WaitingSegments>();
    }
    if (!budget.Take(cost)) {
        if (waiting->empty()) {
            waiting.reset();
            budget.Give(sizeof(WaitingSegments));
        }
        return false;
    }
    waiting->emplace(offset, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    waitingBytes += cost;
    return true;
}

void StreamReassembler::SkipToFirstWaiting(MemoryBudget& budget, ByteSink& sink)
{
    const std::uint64_t first = waiting->begin()->first;
    sink.Gap(first - next);
    Advance(first);
    PassWaiting(budget, sink);
}

void StreamReassembler::Forget(MemoryBudget& budget, WaitingSegments::iterator segment)
{
    waitingBytes -= Cost(segment->second.size());
    budget.Give(Cost(segment->second.size()));
    waiting->erase(segment);
}

void StreamReassembler::Close(MemoryBudget& budget, ByteSink& sink)
{
    if (!started || ended)
        return;
    while (waiting && !waiting->empty())
        SkipToFirstWaiting(budget, sink);
    Release(budget);
    ended = true;
    sink.End();
}

void StreamReassembler::Release(MemoryBudget& budget)
{
    if (!waiting)
        return;
    while (!waiting->empty())
        Forget(budget, waiting->begin());
    waiting.reset();
    budget.Give(sizeof(WaitingSegments));
}
