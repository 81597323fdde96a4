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
        {"one run, many tails", {"rtsp://h/a.rm?K1", "rtsp://h/a.rm?K2", "rtsp://h/a.rm?K3"}, "rtsp://h/a.rm?K2", true},
        {"one run, a tail not listed", {"rtsp://h/a.rm?K1", "rtsp://h/a.rm?K2"}, "rtsp://h/a.rm?K3", false},
        {"an added scheme and extension", {"rtmp://h/a.flv", "rtmp://h/b.flv"}, "rtmp://h/b.flv", true},
        {"an added scheme, absent", {"rtmp://h/a.flv"}, "rtmp://h/c.flv", false},
        {"CR that is the second byte of a line's last character", {"a\xB0", "mms://a.rm"}, "\r\nmms://a.rm", false},
        {"the LF after such a CR", {"a\xB0", "mms://a.rm"}, "\nmms://a.rm", true},
        {"beginning with a lead byte, on a second byte", {"\xB0\xB0mms://a.rm"}, "\xB0mms://a.rm", false},
        {"beginning with a lead byte, on a first byte", {"\xB0\xB0mms://a.rm"}, "\xB0\xB0mms://a.rm", true},
        {"ending with a lead byte", {"mms://a.rm\xB0\x41"}, "mms://a.rm\xB0", true},
        {"a letter that is only ever a second byte", {"\xB0\x41", "\xB0\x41"}, "A", false},
        {"odd in one line, even in another", {"\xB0mms://a.rm", "\xB0\xB0mms://a.rm"}, "mms://a.rm", true},
        {"a lead byte read as a second byte", {"\xB0\xB0\xB0\xB0x"}, "\xB0\xB0\xB0x", false},
        {"the longest scheme inside a longer run", {"xabcdefghijklmnop://h/a.rm"}, "abcdefghijklmnop://h/a.rm", true},
        {"a scheme past the longest", {"xabcdefghijklmnop://h/a.rm"}, "xabcdefghijklmnop://h/a.rm", true},
        {"a scheme after a CR inside a line", {"mms://a\rrtsp://b.wmv"}, "rtsp://b.wmv", true},
        {"up to a CR inside a line", {"mms://a.rm\rx"}, "mms://a.rm", true},
        {"on past a line end", {"mms://a.rm", "x"}, "mms://a.rmx", false},
        {"a line that begins another", {"mms://a.rm?x", "mms://a.rm"}, "mms://a.rm?", true},
        {"lines that part inside an edge", {"mms://ab.rm", "mms://ac.rm"}, "mms://ab.rm", true},
        {"a third way out of that edge", {"mms://ab.rm", "mms://ac.rm"}, "mms://ad.rm", false},
        {"a scheme right after another address", {"a:/b:/c.rm"}, "b:/c.rm", true},
        {"a port's colon", {"rtsp://h:554/a.rm"}, "h:554/a.rm", true},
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
        // A line end in a question turns the list over to the whole text's
        // index.
        list.Holds("\r\n");
        EXPECT_EQ(list.Holds(c.address), c.held) << "from the whole text's index";
        list.AppendLine("z");
        EXPECT_EQ(list.Holds(c.address), c.held) << "and a line after it";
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

// The questions the scheme starts answer, over lines of every kind, without
// ever turning the list over to the whole text's index.
TEST(MemoryResultList, HoldsEqualsTheScanFromSchemeStartsAlone)
{
    ListMaker maker(11);
    std::size_t asked = 0;
    for (int list = 0; list < 40; ++list) {
        MemoryResultList results;
        for (int line = 0; line < 60; ++line) {
            results.AppendLine(maker.Line());
            for (int q = 0; q < 40; ++q) {
                const std::string query = maker.Query(results.WholeText());
                if (!SchemeStartIndex::Answers(query))
                    continue;
                ++asked;
                SCOPED_TRACE(testing::Message() << "list " << list << ", line " << line << ", query " << query);
                ASSERT_EQ(results.Holds(query), results.HoldsByScan(query));
            }
        }
        // The whole text's index would take a block of states alone.
        EXPECT_LT(results.MemoryUsed(), std::size_t{64} << 10);
    }
    EXPECT_GT(asked, 2000U);
}

// Lists of each kind of line that a position-by-position index cannot take
// apart cheaply, asked for each line, a line changed at its end, and runs
// from random places.
struct KindCase {
    const char* name;
    std::string (*line)(int);
};

TEST(MemoryResultList, HoldsEqualsTheScanOnEachHardKindOfLine)
{
    const KindCase kinds[] = {
        {"CR LF inside", [](int i) { return "mms://h/" + std::to_string(i) + "\r\n" + std::to_string(i % 7) + ".wmv"; }},
        {"one shared run", [](int i) { return "rtsp://h/a.rm?K" + std::to_string(i); }},
        {"added scheme and extension", [](int i) { return "rtmp://h/" + std::to_string(i) + ".flv"; }},
        {"crowded", [](int i) { return CrowdedLine() + std::to_string(i); }},
        {"lead bytes", [](int i) { return std::string(static_cast<std::size_t>(i % 4), '\xB0') + "mms://" + std::to_string(i % 30) + ".rm\xB0"; }},
    };
    std::mt19937 random(3);
    for (const KindCase& kind : kinds) {
        SCOPED_TRACE(kind.name);
        MemoryResultList list;
        for (int i = 0; i < 300; ++i)
            list.AppendLine(kind.line(i));
        const std::string_view text = list.WholeText();
        std::vector<std::string> queries;
        for (int i = 0; i < 320; i += 3) {
            queries.push_back(kind.line(i));
            queries.push_back(kind.line(i) + "x");
            const std::size_t from = random() % text.size();
            queries.emplace_back(text.substr(from, 1 + random() % 40));
        }
        for (const auto& query : queries) {
            SCOPED_TRACE(query);
            ASSERT_EQ(list.Holds(query), list.HoldsByScan(query));
        }
    }
}

// The bound: lines are taken until the next one might not fit; from then on
// the list is full and takes nothing, however short, and what it holds stays
// whole.
TEST(MemoryResultList, TakesNothingOnceFull)
{
    constexpr std::size_t Bound = std::size_t{2} << 20;
    MemoryResultList list(Bound);
    int taken = 0;
    while (!list.Full()) {
        list.AppendLine("mms://h/" + std::to_string(taken) + std::string(1400, 'x') + ".wmv");
        if (!list.Full())
            ++taken;
        ASSERT_LE(list.MemoryUsed(), Bound);
    }
    EXPECT_GT(taken, 5);
    const std::string kept(list.WholeText());
    list.AppendLine("mms://a.rm");
    EXPECT_TRUE(list.Full());
    EXPECT_EQ(list.WholeText(), kept);
    EXPECT_FALSE(list.Holds("mms://a.rm"));
    EXPECT_TRUE(list.Holds("mms://h/0x"));
    EXPECT_FALSE(list.Holds("mms://h/" + std::to_string(taken) + "x"));
    // The bound kept room for the whole text's index.
    EXPECT_TRUE(list.Holds("\r\nmms://h/1x"));
    EXPECT_LE(list.MemoryUsed(), Bound);
}

// What a line costs elsewhere, such as a window's shown copy, fills the
// bound as the text and the index do.
TEST(MemoryResultList, CountsWhatLinesCostElsewhere)
{
    constexpr std::size_t Bound = std::size_t{2} << 20;
    MemoryResultList list(Bound);
    ASSERT_TRUE(list.AppendCounting("mms://h/a.wmv", Bound / 4));
    EXPECT_GE(list.MemoryUsed(), Bound / 4);
    EXPECT_FALSE(list.AppendCounting("mms://h/b.wmv", Bound - Bound / 4));
    EXPECT_TRUE(list.Full());
    EXPECT_EQ(list.WholeText(), "mms://h/a.wmv\r\n");
    EXPECT_FALSE(list.AppendCounting("mms://h/c.wmv", 0));
}

} // namespace
