#include "ReportQueue.h"

#include <algorithm>

Report Report::Of(std::string_view address, const FoundPlace* place)
{
    return {std::string(address), place != nullptr ? std::make_unique<FoundPlace>(*place) : nullptr};
}

std::size_t Report::Bytes() const
{
    const std::size_t text = address.capacity() > std::string().capacity() ? address.capacity() : 0;
    return text + (place ? place->Bytes() : 0);
}

bool ReportQueue::Push(MemoryBudget& budget, Report report)
{
    // The vector's room is counted whole as it grows.
    const std::size_t room = reports.size() < reports.capacity() ? 0 : std::max<std::size_t>(1, reports.size());
    const std::size_t bytes = room * sizeof(Report) + report.Bytes();
    if (!budget.TakeAsIs(bytes))
        return false;
    reports.reserve(reports.size() + room);
    counted += bytes;
    reports.push_back(std::move(report));
    return true;
}

void ReportQueue::Drain(MemoryBudget& budget, const AddressFound& found)
{
    if (reports.empty())
        return;
    std::vector<Report> told;
    told.swap(reports);
    Release(budget);
    for (const Report& report : told)
        found(report.address, report.place.get());
}

void ReportQueue::Release(MemoryBudget& budget)
{
    std::vector<Report>().swap(reports);
    budget.Give(counted);
    counted = 0;
}
