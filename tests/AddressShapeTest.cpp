#include "AddressShape.h"
#include "MemoryBudget.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using Found = std::vector<std::string>;

const AddressShape& Default()
{
    static const AddressShape shape(AddressPatterns::Default());
    return shape;
}

struct ShapeCase {
    std::string text;
    Found addresses;
};

// GBK: 影片 is D3 B0 C6 AC; 表 is B1 ED; a character whose second byte is '\' (5C) or '|' (7C).
const std::string Film = "\xD3\xB0\xC6\xAC";
const std::string WithBackslash = "\x81\x5C";

TEST(AddressShape, FindsAddressesShapedAsUsersCopyThem)
{
    const std::vector<ShapeCase> cases = {
        {"<a href=\"rtsp://h/films/a.rm\">", {"rtsp://h/films/a.rm"}},
        {"(see RTSP://h/c.MP4).", {"RTSP://h/c.MP4"}},
        {"mms://h/b.wmv?token=x&y=1#t", {"mms://h/b.wmv?token=x&y=1#t"}},
        {"rtsp://h/e.rmvb", {"rtsp://h/e.rmvb"}},
        {"rtsp://h/f.rm.bak", {}},
        {"mms://h/path with space/g.wmv", {}},
        {"mms://h/x.wmvx", {}},
        {"Location: mms://h/" + Film + "/h.wmv\r\n", {"mms://h/" + Film + "/h.wmv"}},
        {"mms://h/" + WithBackslash + ".wmv|", {"mms://h/" + WithBackslash + ".wmv"}},
        {"MmSt://h/a.AsF, mMs://h/b.Wmv; RtSp://h/c.rM!", {"MmSt://h/a.AsF", "mMs://h/b.Wmv", "RtSp://h/c.rM"}},
        {"xmms://h/a.wmv 3rtsp://h/b.rm", {}},
        {"+mms://h/a.wmv", {"mms://h/a.wmv"}},
        {"mms://h/.wmv mms://.wmv mms:a.wmv", {"mms:a.wmv"}},
        {"mms://h/a(1).wmv) mms://h/b.wmv?q=(2)", {"mms://h/a(1).wmv", "mms://h/b.wmv?q=(2)"}},
        {"mms://h/a.wmv?q=1.", {"mms://h/a.wmv?q=1"}},
        {"mms://h/a.txt?f=b.wmv", {}},
        {"mms://h/a.wmv'mms://h/b.wmv\tmms://h/c.wmv>", {"mms://h/a.wmv", "mms://h/b.wmv", "mms://h/c.wmv"}},
        {"rtsp://h/go?next=mms://h/b.wmv", {"mms://h/b.wmv"}},
        {"mms://h/a.wmv#rtsp://h/b.rm", {"mms://h/a.wmv#rtsp://h/b.rm", "rtsp://h/b.rm"}},
        {std::string("mms://h/a") + '\0' + ".wmv", {}},
        {"mms://h/a.wmv\x7Fmms://h/b.wmv", {"mms://h/a.wmv", "mms://h/b.wmv"}},
        {"mms:", {}},
        // A scheme whose first byte ends a double-byte character (an odd run
        // of lead bytes before it) begins no address, inside a run too.
        {"q\x81mms://h/a.rm", {}},
        {Film + "\x81" + "rtsp://h/a.rm", {}},
        {"\x81\x81mms://h/a.rm " + Film + "mms://h/b.rm", {"mms://h/a.rm", "mms://h/b.rm"}},
        {"mms://h/x?\x81rtsp://h/b.rm", {}},
        {"mms://h/x.rm?\x81\x81rtsp://h/b.rm", {"mms://h/x.rm?\x81\x81rtsp://h/b.rm", "rtsp://h/b.rm"}},
    };
    for (const auto& [text, addresses] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FindAddresses(Default(), text), addresses);
    }
}

TEST(AddressShape, AddedSchemesAndExtensionsCountInAnyCase)
{
    AddressPatterns patterns = AddressPatterns::Default();
    patterns.schemes = {"RTMP:", "mms", "bad scheme:", ""};
    patterns.extensions = {".FLV", "wmv", ""};
    const AddressShape shape(patterns);
    EXPECT_EQ(FindAddresses(shape, "rtmp://h/a.flv mms://h/b.WMV rtsp://h/c.rm bad scheme://h/d.flv"),
              (Found{"rtmp://h/a.flv", "mms://h/b.WMV"}));
}

// Every cut of the text into two pieces, and the text a byte at a time, find
// what the whole text finds.
TEST(AddressShape, PiecesFindWhatTheWholeTextFinds)
{
    const std::string text = "GET /x HTTP/1.1\r\nLocation: mms://h/" + Film + "/a.wmv?x=1).\r\n"
        "see RTSP://h/b.rm, or xmms://h/c.wmv and mms://h/d.wmv#rtsp://h/e.rm "
        + Film + Film + Film + Film + Film + "\x81mms://h/f.rm " + Film + Film + Film + Film + Film + "mms://h/g.rm";
    const Found whole = FindAddresses(Default(), text);
    ASSERT_EQ(whole.size(), 5u);
    MemoryBudget budget(SIZE_MAX);
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{0}}) {
        for (std::size_t cut = 0; cut <= (piece == 0 ? text.size() : 0); ++cut) {
            Found found;
            const std::function<void(std::string_view)> collect = [&](std::string_view a) { found.emplace_back(a); };
            const SearchContext context{Default(), budget, 1 << 16, collect};
            AddressSearch search;
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
            if (piece == 0) {
                search.Feed(context, bytes.first(cut));
                search.Feed(context, bytes.subspan(cut));
            } else {
                for (std::size_t at = 0; at < bytes.size(); at += piece)
                    search.Feed(context, bytes.subspan(at, std::min(piece, bytes.size() - at)));
            }
            search.Break(context);
            SCOPED_TRACE(testing::Message() << "piece " << piece << " cut " << cut);
            EXPECT_EQ(found, whole);
            EXPECT_EQ(budget.Used(), 0u);
        }
    }
}

TEST(AddressShape, ARunLongerThanTheLimitYieldsNothingAndTheTextGoesOn)
{
    const std::string longPath(100, 'a');
    const std::string text = "mms://h/" + longPath + ".wmv mms://h/b.wmv";
    EXPECT_EQ(FindAddresses(Default(), text, 100), Found{"mms://h/b.wmv"});
    EXPECT_EQ(FindAddresses(Default(), text, 120).size(), 2u);
}

// Each scheme inside a run costs a pass over the rest of it, so only the
// first few count.
TEST(AddressShape, OnlyTheFirstSchemesOfARunStartAddresses)
{
    std::string text;
    for (std::size_t i = 0; i < 2 * AddressShape::SchemesPerRun; ++i)
        text += "mms://h/" + std::to_string(i) + ".wmv#";
    const Found found = FindAddresses(Default(), text);
    // Each runs to the end of the text: the rest is its fragment.
    ASSERT_EQ(found.size(), AddressShape::SchemesPerRun);
    EXPECT_EQ(found.front(), text);
    EXPECT_EQ(found.back(), text.substr(text.find("mms://h/" + std::to_string(AddressShape::SchemesPerRun - 1) + ".")));
}

TEST(AddressShape, ABreakEndsTheTextAndItsRun)
{
    MemoryBudget budget(SIZE_MAX);
    Found found;
    const std::function<void(std::string_view)> collect = [&](std::string_view a) { found.emplace_back(a); };
    const SearchContext context{Default(), budget, 1 << 16, collect};
    AddressSearch search;
    const auto feed = [&](std::string_view text) {
        search.Feed(context, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    };
    feed("mms://h/a.wmv");
    search.Break(context);
    feed("x");
    feed("rt"); // no scheme across the break either
    search.Break(context);
    feed("sp://h/b.rm");
    search.Break(context);
    EXPECT_EQ(found, Found{"mms://h/a.wmv"});
}

// The search of a dropped connection's last bytes must not ask for memory:
// under a budget with no room it still finds what they hold, the address
// that runs to their end included, and starts them as a text of their own.
TEST(AddressShape, TheLastBytesAreSearchedWithoutMemory)
{
    MemoryBudget budget(0);
    Found found;
    const std::function<void(std::string_view)> collect = [&](std::string_view a) { found.emplace_back(a); };
    const SearchContext context{Default(), budget, 64, collect};
    AddressSearch search;
    const auto bytes = [](std::string_view text) {
        return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    search.Feed(context, bytes("mms://h/a.wmv x rt"));
    search.Last(context, bytes("sp://h/b.rm mms://h/" + std::string(64, 'p') + ".wmv RTSP://h/" + Film + "/c.rm"));
    search.Last(context, bytes("mms://h/d.wmv"));
    EXPECT_EQ(found, (Found{"mms://h/a.wmv", "RTSP://h/" + Film + "/c.rm", "mms://h/d.wmv"}));
    EXPECT_EQ(budget.Used(), 0u);
}

} // namespace
