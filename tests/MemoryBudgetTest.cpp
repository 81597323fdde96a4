#include "MemoryBudget.h"

#include <gtest/gtest.h>

namespace {

// What the relief does to free room may itself take bytes (a dropped
// connection's last search); such a Take gets only the room there is and
// never sets off the relief again.
TEST(MemoryBudget, ATakeFromInsideTheReliefGetsOnlyTheRoomThereIs)
{
    MemoryBudget budget(100);
    ASSERT_TRUE(budget.Take(90));
    int reliefs = 0;
    bool innerTaken = true;
    budget.SetRelief([&] {
        ++reliefs;
        innerTaken = budget.Take(20);
        budget.Give(50);
        return true;
    });
    EXPECT_TRUE(budget.Take(30));
    EXPECT_EQ(reliefs, 1);
    EXPECT_FALSE(innerTaken);
    EXPECT_EQ(budget.Used(), 70u);
    EXPECT_TRUE(budget.Take(30)); // fits
    EXPECT_TRUE(budget.Take(40)); // and the relief works again afterwards
    EXPECT_EQ(reliefs, 2);
    EXPECT_EQ(budget.Used(), 90u);
}

} // namespace
