#include "ResultMemo.h"

#include <QScrollBar>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <string>

namespace {

struct ShownCase {
    const char* name;
    std::string bytes;
    QString shown;
};

TEST(ResultMemo, KeepsTheBytesAndShowsThemDecoded)
{
    const ShownCase cases[] = {
        {"ASCII", "mms://a.example/b.wmv", QStringLiteral("mms://a.example/b.wmv")},
        {"GBK characters", "rtsp://h/\xD6\xD0\xCE\xC4\xB5\xE7\xD3\xB0.rm",
         QStringLiteral("rtsp://h/中文电影.rm")},
        {"a lead byte without a valid second byte", "mms://h/\x81\x20x.asf",
         QStringLiteral("mms://h/\uFFFD x.asf")},
        {"a lead byte at the end of the line", "mms://h/x.asf\xB0",
         QStringLiteral("mms://h/x.asf\uFFFD")},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResultMemo memo;
        memo.AppendLine(c.bytes);
        EXPECT_EQ(memo.WholeText(), c.bytes + "\r\n");
        EXPECT_EQ(memo.toPlainText(), c.shown);
        EXPECT_TRUE(memo.Holds(c.bytes));
    }
}

TEST(ResultMemo, AppendsLinesInOrderWithTheCaretBehindTheLast)
{
    ResultMemo memo;
    memo.resize(200, 100);
    memo.show();
    std::string expected;
    for (int i = 0; i < 40; ++i) {
        const std::string line = "mms://h/" + std::to_string(i) + ".wmv";
        memo.AppendLine(line);
        expected += line + "\r\n";
    }
    EXPECT_EQ(memo.WholeText(), expected);
    EXPECT_EQ(memo.TextLength(), expected.size());
    EXPECT_EQ(memo.blockCount(), 40);
    EXPECT_TRUE(memo.textCursor().atEnd());
    EXPECT_EQ(memo.textCursor().block().text(), QStringLiteral("mms://h/39.wmv"));
    const QScrollBar* vertical = memo.verticalScrollBar();
    EXPECT_GT(vertical->maximum(), 0);
    EXPECT_EQ(vertical->value(), vertical->maximum());
}

// A flood of unique long addresses: the bound takes some, then the list
// says once that it is full and neither keeps nor shows any later line.
TEST(ResultMemo, StopsAtItsBoundAndSaysSoOnce)
{
    ResultMemo memo(nullptr, std::size_t{2} << 20);
    int notices = 0;
    memo.WhenFull([&notices] { ++notices; });
    std::string kept;
    int taken = 0;
    for (int i = 0; i < 200; ++i) {
        const std::string line = "mms://h/" + std::to_string(i) + std::string(1400, 'x') + ".wmv";
        memo.AppendLine(line);
        if (!memo.Full()) {
            kept += line + "\r\n";
            ++taken;
        }
    }
    EXPECT_GT(taken, 0);
    EXPECT_LT(taken, 200);
    EXPECT_TRUE(memo.Full());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(memo.WholeText(), kept);
    EXPECT_EQ(memo.blockCount(), taken);
    EXPECT_TRUE(memo.Holds("mms://h/0"));
    EXPECT_FALSE(memo.Holds("mms://h/199"));
}

} // namespace
