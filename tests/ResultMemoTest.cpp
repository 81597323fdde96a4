#include "MemoryResultList.h"
#include "ResultMemo.h"

#include <QScrollBar>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        {"line breaks", "mms://h/a\r\nb\nc\rd.wmv", QStringLiteral("mms://h/a\\x0d\\x0ab\\x0ac\\x0dd.wmv")},
        {"a terminal's escape sequence", "mms://h/\x1b[2J\x1b]0;t\x07.wmv",
         QStringLiteral("mms://h/\\x1b[2J\\x1b]0;t\\x07.wmv")},
        {"a flood's line, cut", "mms://h/" + std::string(3000, '\n'),
         QStringLiteral("mms://h/") + QStringLiteral("\\x0a").repeated(510) + QChar(0x2026)},
    };
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResultMemo memo;
        memo.AppendLine(c.bytes);
        EXPECT_EQ(memo.WholeText(), c.bytes + "\r\n");
        EXPECT_EQ(memo.toPlainText(), c.shown);
        EXPECT_EQ(memo.blockCount(), 1);
        EXPECT_TRUE(memo.Holds(c.bytes));
        memo.selectAll();
        EXPECT_EQ(memo.TouchedLines(), std::vector<std::string>{c.bytes});
    }
}

// Each line is one line of the control whatever it holds, so a selection's
// lines are the list's lines, handed on as the bytes found.
TEST(ResultMemo, TouchedLinesAreTheRawLinesTheSelectionShows)
{
    const std::vector<std::string> lines = {"mms://h/a\nb.wmv", "rtsp://h/\r\n\r\n.rm", "mms://h/\xD6\xD0\n.asf",
                                            "mms://h/d.wmv"};
    ResultMemo memo;
    for (const std::string& line : lines)
        memo.AppendLine(line);
    ASSERT_EQ(memo.blockCount(), 4);
    QTextCursor cursor(memo.document()->findBlockByNumber(1));
    cursor.movePosition(QTextCursor::Right);
    cursor.setPosition(memo.document()->findBlockByNumber(2).position() + 3, QTextCursor::KeepAnchor);
    memo.setTextCursor(cursor);
    EXPECT_EQ(memo.TouchedLines(), (std::vector<std::string>{lines[1], lines[2]}));
    memo.moveCursor(QTextCursor::End);
    EXPECT_EQ(memo.TouchedLines(), std::vector<std::string>{lines[3]});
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

// The shown copy counts against the bound too: a list whose text and index
// alone would still take lines is full once what it shows fills the rest.
TEST(ResultMemo, CountsWhatItShowsAgainstItsBound)
{
    const std::size_t bound = std::size_t{4} << 20;
    MemoryResultList unshown(bound);
    ResultMemo memo(nullptr, bound);
    int shownTaken = 0;
    int unshownTaken = 0;
    for (int i = 0; i < 400; ++i) {
        const std::string line = "mms://h/" + std::to_string(i) + std::string(300, '\n');
        memo.AppendLine(line);
        unshown.AppendLine(line);
        shownTaken += memo.Full() ? 0 : 1;
        unshownTaken += unshown.Full() ? 0 : 1;
    }
    ASSERT_TRUE(memo.Full());
    EXPECT_LT(shownTaken, unshownTaken);
    EXPECT_EQ(memo.blockCount(), shownTaken);
    EXPECT_LE(std::size_t(memo.document()->characterCount()) * sizeof(QChar), bound);
}

} // namespace
