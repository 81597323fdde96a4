#include "ByteView.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace {

constexpr std::array<std::uint8_t, 5> Received{0x12, 0x34, 0x56, 0x78, 0x9A};
constexpr std::size_t Huge = std::numeric_limits<std::size_t>::max();

// Each read at the edge of the received bytes: the last field that fits is
// read, one byte further is "not received", and counts or offsets large
// enough to wrap an addition stay refused.
TEST(ByteView, ReadsOnlyWhatWasReceived)
{
    const ByteView view(Received);
    EXPECT_EQ(view.U8(4), 0x9A);
    EXPECT_FALSE(view.U8(5));
    EXPECT_EQ(view.BigEndian16(3), 0x789A);
    EXPECT_FALSE(view.BigEndian16(4));
    EXPECT_EQ(view.BigEndian32(1), 0x3456789Au);
    EXPECT_FALSE(view.BigEndian32(2));
    EXPECT_FALSE(view.BigEndian32(Huge - 1));
    EXPECT_TRUE(view.Has(5, 0));
    EXPECT_FALSE(view.Has(6, 0));
    EXPECT_FALSE(view.Has(1, Huge));
    EXPECT_FALSE(view.Has(Huge, 1));
}

TEST(ByteView, SubViewsStayInside)
{
    const ByteView view(Received);
    ASSERT_TRUE(view.Sub(5));
    EXPECT_EQ(view.Sub(5)->Size(), 0u);
    EXPECT_FALSE(view.Sub(6));
    ASSERT_TRUE(view.Sub(1, 3));
    EXPECT_EQ(view.Sub(1, 3)->BigEndian16(1), 0x5678);
    EXPECT_FALSE(view.Sub(1, 3)->U8(3)) << "a sub-view ends where it was cut, not where the bytes end";
    EXPECT_FALSE(view.Sub(2, 4));
    EXPECT_EQ(view.AtMost(2).Size(), 2u);
    EXPECT_EQ(view.AtMost(Huge).Size(), 5u);
}

TEST(ByteView, EmptyViewHoldsNothing)
{
    const ByteView view;
    EXPECT_FALSE(view.U8(0));
    EXPECT_TRUE(view.Has(0, 0));
    EXPECT_TRUE(view.Sub(0));
}

} // namespace
