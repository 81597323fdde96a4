#include "PlaceTracker.h"

#include "HttpText.h"

void PlaceTracker::BeginRequest(MemoryBudget& budget, std::string_view method, std::string_view target)
{
    const std::size_t before = Held();
    fields = std::make_unique<RequestFields>();
    fields->method.Set(method);
    fields->target.Set(target);
    Recount(budget, before);
}

void PlaceTracker::BeginResponse(MemoryBudget& budget, const RequestFields* answered)
{
    const std::size_t before = Held();
    fields = answered != nullptr ? std::make_unique<RequestFields>(*answered) : std::make_unique<RequestFields>();
    Recount(budget, before);
}

void PlaceTracker::RequestField(MemoryBudget& budget, std::string_view name, std::string_view value)
{
    if (!fields)
        return;
    const std::size_t before = Held();
    if (HttpText::SameFolded(name, "host") || name == ":authority")
        fields->host.Set(value);
    else if (HttpText::SameFolded(name, "referer"))
        fields->referer.Set(value);
    else
        return;
    Recount(budget, before);
}

void PlaceTracker::Release(MemoryBudget& budget)
{
    budget.Give(Held());
    fields.reset();
}

std::size_t PlaceTracker::Held() const { return fields ? sizeof(RequestFields) + fields->Bytes() : 0; }

void PlaceTracker::Recount(MemoryBudget& budget, std::size_t before)
{
    std::size_t held = Held();
    if (held > before && !budget.Take(held - before)) {
        fields.reset();
        held = 0;
    }
    if (held < before)
        budget.Give(before - held);
}
