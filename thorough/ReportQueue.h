#pragma once

#include "FoundPlace.h"
#include "MemoryBudget.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Told of one address found, with its place when places are described (null
// otherwise); both are valid only during the call. Every stream kind reports
// through it, each filling the FoundPlace its own way.
using AddressFound = std::function<void(std::string_view address, const FoundPlace* place)>;

// An address found whose report has to wait.
struct Report {
    std::string address;
    std::unique_ptr<FoundPlace> place; // null when places are not described

    static Report Of(std::string_view address, const FoundPlace* place);
    // The heap bytes it holds.
    std::size_t Bytes() const;
};

// Reports held in the budget until the work that made them is done, first
// made first, as an event queue is drained after the packet: a connection
// dropped for room reports once the segment that dropped it is done, never in
// the midst of another connection's work.
class ReportQueue {
public:
    ReportQueue() = default;
    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;
    ~ReportQueue() = default; // the owner calls Release first

    // False, and nothing kept, when the budget has no room for it as things
    // stand.
    bool Push(MemoryBudget& budget, Report report);
    // Tells `found` of each report in order and forgets them all; their room
    // is given back first, so that nothing is held while they go out.
    void Drain(MemoryBudget& budget, const AddressFound& found);
    // Forgets every report, untold.
    void Release(MemoryBudget& budget);

private:
    std::vector<Report> reports;
    std::size_t counted = 0; // bytes, as taken from the budget
};
