#include "ResultList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The plain scan alone, over a text that the test sets as it likes.
class FixedText final : public ResultList {
public:
    explicit FixedText(std::string initial) : text(std::move(initial)) {}
    std::string_view WholeText() const override { return text; }
    void AppendLine(std::string_view line) override { (text += line) += "\r\n"; }

private:
    std::string text;
};

struct ScanCase {
    const char* name;
    std::string text;
    std::string address;
    bool held;
};

TEST(ResultListScan, SubstringWithDoubleByteRule)
{
    const ScanCase cases[] = {
        {"empty list holds nothing", "", "mms://a/b.wmv", false},
        {"a line of its own", "mms://a/b.wmv\r\n", "mms://a/b.wmv", true},
        {"inside a longer line", "xmms://a/b.wmvx\r\n", "mms://a/b.wmv", true},
        {"a line inside the address is not enough", "mms://a/b.wmv\r\n", "mms://a/b.wmv.wmv", false},
        {"across lines", "mms://a\r\nb.wmv\r\n", "mms://a\r\nb.wmv", true},
        {"after one lead byte: second byte of a character", "\xB0mms://a.rm\r\n", "mms://a.rm", false},
        {"after two lead bytes: a whole character", "\xB0\xB0mms://a.rm\r\n", "mms://a.rm", true},
        {"after three lead bytes", "\xB0\xB0\xB0mms://a.rm\r\n", "mms://a.rm", false},
        {"0x80 and 0xFF are no lead bytes", "\x80mms://a.rm\xFFmms://b.rm\r\n", "mms://a.rm", true},
        {"a later occurrence still counts", "\xB0mms://a.rm mms://a.rm\r\n", "mms://a.rm", true},
        {"lead run broken by the line end", "\xB0\r\nmms://a.rm\r\n", "mms://a.rm", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixedText list(c.text);
        EXPECT_EQ(list.HoldsByScan(c.address), c.held);
        EXPECT_EQ(list.Holds(c.address), c.held);
    }
}

TEST(ResultListScan, LengthCountsBytesAndLineEnds)
{
    FixedText list("");
    EXPECT_EQ(list.TextLength(), 0u);
    list.AppendLine("mms://\xC4\xE3.rm");
    EXPECT_EQ(list.WholeText(), "mms://\xC4\xE3.rm\r\n");
    EXPECT_EQ(list.TextLength(), 13u);
}

} // namespace
