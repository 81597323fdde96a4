#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The bytes one run may keep at once. Everything that grows with the traffic
// takes its bytes here before it allocates them and gives them back when it
// frees them, so the count never passes the limit. When bytes are short, the
// relief is asked to free some (by dropping a connection) until they fit or
// it has nothing left to drop. The relief is never asked again while it
// works: a Take from inside it gets only the room there is.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t bytes) : limit(bytes) {}

    // Returns true and counts `bytes` when they fit, now or after relief.
    bool Take(std::size_t bytes);
    // Counts `bytes` only when they fit as things stand, never asking relief.
    bool TakeAsIs(std::size_t bytes);
    void Give(std::size_t bytes) { used -= bytes; }

    std::size_t Used() const { return used; }
    std::size_t Limit() const { return limit; }

    // Frees something and returns true, or returns false when it cannot.
    void SetRelief(std::function<bool()> relieve) { relief = std::move(relieve); }

private:
    std::size_t limit;
    std::size_t used = 0;
    std::function<bool()> relief;
    bool relieving = false;
};

// A growing run of bytes whose capacity is counted in a budget; an append
// that would pass `cap` bytes, or that the budget refuses, changes nothing
// and returns false.
class BudgetedText {
public:
    BudgetedText() = default;
    BudgetedText(const BudgetedText&) = delete;
    BudgetedText& operator=(const BudgetedText&) = delete;
    ~BudgetedText() = default; // the owner calls Release first

    bool Append(MemoryBudget& budget, std::string_view bytes, std::size_t cap);
    void Clear() { text.clear(); }
    // Frees the bytes and gives them back.
    void Release(MemoryBudget& budget);

    std::string_view View() const { return text; }
    std::size_t Size() const { return text.size(); }
    bool Empty() const { return text.empty(); }

private:
    std::string text;
    std::size_t counted = 0;
};
