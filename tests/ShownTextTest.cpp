#include "ShownText.h"

#include <QByteArray>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <string>

namespace {

struct TextCase {
    const char* name;
    QString text;
    QString shown;
};

TEST(ShownText, EscapesControlCharactersAndCutsLongText)
{
    const QString limit(ShownTextLimit, QLatin1Char('a'));
    const QString ellipsis(QChar(0x2026));
    const TextCase cases[] = {
        {"plain", QStringLiteral("Connection refused"), QStringLiteral("Connection refused")},
        {"C0, DEL and C1", QStringLiteral("a\nb\x1b[31mc\x7f\u0085d"), QStringLiteral("a\\x0ab\\x1b[31mc\\x7f\\x85d")},
        {"markup stays as it is", QStringLiteral("<h1>x</h1>"), QStringLiteral("<h1>x</h1>")},
        {"at the limit", limit, limit},
        {"past the limit", limit + QStringLiteral("bcd"), limit + ellipsis},
        {"escapes that grow past the limit", QString(ShownTextLimit, QLatin1Char('\n')),
         QStringLiteral("\\x0a").repeated(ShownTextLimit / 4) + ellipsis},
        {"a surrogate pair at the limit", limit.first(ShownTextLimit - 1) + QStringLiteral("\U0001F600b"),
         limit.first(ShownTextLimit - 1) + ellipsis},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShownText(c.text), c.shown);
    }
}

// Qt renders a tooltip that looks like HTML: a heading, an image of any
// size. What it renders of this one is the text's own characters.
TEST(ShownText, ToolTipsRenderTheirCharactersOnly)
{
    const QString hostile = QStringLiteral("rtsp://h/<h1>big</h1><img src=\"x.png\" width=30000>&amp;\n.rm");
    QTextDocument rendered;
    rendered.setHtml(PlainToolTip(hostile));
    EXPECT_EQ(rendered.toPlainText(), ShownText(hostile));
    EXPECT_FALSE(rendered.toHtml().contains(QStringLiteral("<img")));
    EXPECT_FALSE(rendered.toHtml().contains(QStringLiteral("<h1")));

    rendered.setHtml(PlainToolTip(hostile.repeated(20)));
    EXPECT_EQ(rendered.toPlainText().size(), ShownTextLimit + 1);
}

struct AddressCase {
    const char* name;
    std::string bytes;
    qsizetype limit;
    QString shown;
};

TEST(ShownText, AddressesShowAsOneLineCut)
{
    const AddressCase cases[] = {
        {"line feeds and ESC", "mms://h/a\r\n\x1b]52;c;x\x07.wmv", 64,
         QStringLiteral("mms://h/a\\x0d\\x0a\\x1b]52;c;x\\x07.wmv")},
        {"GBK characters around a control byte", "rtsp://h/\xD6\xD0\t\xCE\xC4.rm", 64,
         QStringLiteral("rtsp://h/中\\x09文.rm")},
        // The escape's backslash (0x5C) would otherwise make a character
        // with the lead byte before it.
        {"a lead byte before a control byte", "mms://h/\xB0\nx.asf", 64, QStringLiteral("mms://h/\uFFFD\\x0ax.asf")},
        {"cut after a whole character", "mms://aaaaaaaa\xD6\xD0\xD6\xD0", 15,
         QStringLiteral("mms://aaaaaaaa中\u2026")},
        // Of a long address only the start is decoded, which may end in
        // half a character; that never shows.
        {"a long address of double-byte characters", "mms://a" + QByteArray("\xD6\xD0").repeated(2000).toStdString(), 8,
         QStringLiteral("mms://a中\u2026")},
    };
    for (const AddressCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShownAddress(c.bytes, c.limit), c.shown);
    }
}

} // namespace
