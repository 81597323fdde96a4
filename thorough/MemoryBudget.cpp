#include "MemoryBudget.h"

#include <algorithm>

bool MemoryBudget::Take(std::size_t bytes)
{
    while (limit - used < bytes) {
        if (bytes > limit || !relief || relieving)
            return false;
        relieving = true;
        const bool relieved = relief();
        relieving = false;
        if (!relieved)
            return false;
    }
    used += bytes;
    return true;
}

bool MemoryBudget::TakeAsIs(std::size_t bytes)
{
    if (limit - used < bytes)
        return false;
    used += bytes;
    return true;
}

bool BudgetedText::Append(MemoryBudget& budget, std::string_view bytes, std::size_t cap)
{
    if (bytes.size() > cap || text.size() > cap - bytes.size())
        return false;
    const std::size_t needed = text.size() + bytes.size();
    if (needed > counted) {
        // Doubling keeps appends cheap; the cap bounds the doubling.
        const std::size_t grown = std::min(cap, std::max({needed, 2 * counted, std::size_t{64}}));
        if (!budget.Take(grown - counted))
            return false;
        text.reserve(grown);
        counted = grown;
    }
    text.append(bytes);
    return true;
}

void BudgetedText::Release(MemoryBudget& budget)
{
    std::string().swap(text);
    budget.Give(counted);
    counted = 0;
}
