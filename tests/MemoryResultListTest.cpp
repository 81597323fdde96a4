#include "MemoryResultList.h"

#include "StreamAddressExtractor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A line with more scheme-extension pairs than the index takes.
std::string CrowdedLine()
{
    std::string line;
    for (int i = 0; i < 20; ++i)
        line += "mms://h/" + std::to_string(i) + ".wmv ";
    return line;
}

struct HoldsCase {
    const char* name;
    std::vector<std::string> lines;
    std::string address;
    bool held;
};

TEST(MemoryResultList, HoldsEqualsTheScan)
{
    const HoldsCase cases[] = {
        {"empty list", {}, "mms://a/b.wmv", false},
        {"empty address", {"mms://a/b.wmv"}, "", false},
        {"a line of its own", {"x", "mms://a/b.wmv", "y"}, "mms://a/b.wmv", true},
        {"only inside a longer line", {"GET mms://a/b.wmv?x=rtsp://c.rm"}, "mms://a/b.wmv", true},
        {"from a later scheme to an earlier extension's end", {"mms://a/b.rm rtsp://c/d.asf"}, "rtsp://c/d.asf", true},
        {"holding a line of the list", {"mms://a/b.rm"}, "mms://a/b.rm/c.wmv", false},
        {"across two lines", {"mms://a", "b.wmv"}, "mms://a\r\nb.wmv", true},
        {"CR LF inside one line", {"mms://a\r\nb.wmv"}, "mms://a\r\nb.wmv", true},
        {"CR LF inside, absent", {"mms://a\r\nb.wmv"}, "mms://a\r\nc.wmv", false},
        {"a bare LF inside", {"mms://a\nb.wmv"}, "mms://a\nb.wmv", true},
        {"after an odd lead-byte run", {"\xB0mms://a.rm"}, "mms://a.rm", false},
        {"after an even lead-byte run", {"\xB0\xB0mms://a.rm"}, "mms://a.rm", true},
        {"lead byte in the line before", {"\xB0", "mms://a.rm"}, "mms://a.rm", true},
        {"odd run, then a later counting one", {"\xB0mms://a.rm mms://a.rm"}, "mms://a.rm", true},
        {"in a crowded line", {CrowdedLine()}, "mms://h/7.wmv", true},
        {"absent from a crowded line", {CrowdedLine()}, "mms://h/77.wmv", false},
        {"no scheme at its start", {"xmms://a.rm"}, "xmms://a.rm", true},
        {"no extension at its end", {"mms://a.rmx"}, "mms://a.rmx", true},
        {"CR LF that is the line end", {"mms://a.rm", "mms://b.rm"}, "rm\r\nmms", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryResultList list;
        for (const auto& line : c.lines)
            list.AppendLine(line);
        ASSERT_EQ(list.HoldsByScan(c.address), c.held);
        EXPECT_EQ(list.Holds(c.address), c.held);
        EXPECT_EQ(list.Holds(c.address), c.held) << "asked twice";
        const MemoryResultList copy = list;
        EXPECT_EQ(copy.Holds(c.address), c.held) << "a copy";
    }
}

// Lines and queries built from the bytes that decide the answer: schemes and
// extensions in any letter case, lead bytes, CR and LF, and queries and
// fragments after an extension.
class ListMaker {
public:
    explicit ListMaker(std::uint32_t seed) : random(seed) {}

    std::string Line()
    {
        static const std::string pieces[] = {
            "mms:", "MMS:", "rtsp:", "mmst:", "RTSP:", "Rtsp:", "mMs:", ".wmv", ".asf", ".rm", ".rmvb", ".RM",
            ".Wmv", ".mpe", "\xB0", "\xB0", "\xA1", "\r", "\n", "\r\n", "/", "a", "b", "//h/", "?", "?x=1", "#",
        };
        std::string line;
        for (std::size_t n = Pick(Pick(10) == 0 ? 60 : 12); n > 0; --n)
            line += pieces[Pick(std::size(pieces))];
        return line;
    }

    // A run of the text between two random places, often a scheme start and
    // an extension end, so that most queries are candidates the index covers.
    std::string Query(std::string_view text)
    {
        if (text.empty() || Pick(8) == 0)
            return "mms://" + Line() + ".wmv";
        static constexpr std::array<std::string_view, 4> starts{"mms:", "RTSP:", "Rtsp:", "mMs:"};
        static constexpr std::array<std::string_view, 4> ends{".wmv", ".RM", ".Wmv", ".rmvb"};
        const std::size_t from = NearPattern(text, Pick(text.size()), starts, false);
        std::size_t to = NearPattern(text, from + Pick(std::min<std::size_t>(text.size() - from, 80)) + 1, ends, true);
        if (Pick(3) == 0)
            to += Pick(6); // a query or fragment after the extension
        return std::string(text.substr(from, to > from ? to - from : 0));
    }

    std::size_t Pick(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(random); }

private:
    // Moves `at` to the start (or end) of a nearby pattern, when there is one.
    template <std::size_t N>
    std::size_t NearPattern(std::string_view text, std::size_t at, const std::array<std::string_view, N>& table,
                            bool end)
    {
        if (Pick(4) == 0)
            return at;
        const std::string_view pattern = table[Pick(N)];
        const std::size_t found = text.find(pattern, end && at >= pattern.size() ? at - pattern.size() : at);
        if (found == std::string_view::npos)
            return at;
        return end ? found + pattern.size() : found;
    }

    std::mt19937 random;
};

TEST(MemoryResultList, HoldsEqualsTheScanOnRandomLists)
{
    ListMaker maker(7);
    for (int list = 0; list < 40; ++list) {
        MemoryResultList results;
        for (int line = 0; line < 60; ++line) {
            results.AppendLine(maker.Line());
            for (int q = 0; q < 20; ++q) {
                const std::string query = maker.Query(results.WholeText());
                SCOPED_TRACE(testing::Message() << "list " << list << ", line " << line << ", query " << query);
                ASSERT_EQ(results.Holds(query), results.HoldsByScan(query));
            }
        }
    }
}

} // namespace
