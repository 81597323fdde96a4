#include "ResultMemo.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QTextCursor>

QString DecodeCodePage936(std::string_view bytes)
{
    // The decoder holds a lead byte at the very end back for a next call, even
    // when stateless, and drops it. A line feed behind the text cannot be the
    // second byte of a character, so such a lead byte shows as U+FFFD and the
    // line feed, decoded on its own, is cut off again.
    QByteArray terminated(bytes.data(), static_cast<qsizetype>(bytes.size()));
    terminated.append('\n');
    QStringDecoder decoder("GBK", QStringConverter::Flag::Stateless);
    QString text = decoder.decode(terminated);
    text.chop(1);
    return text;
}

ResultMemo::ResultMemo(QWidget* parent, std::size_t memoryBound) : QPlainTextEdit(parent), kept(memoryBound) {}

std::string_view ResultMemo::WholeText() const
{
    return kept.WholeText();
}

bool ResultMemo::Holds(std::string_view address) const
{
    return kept.Holds(address);
}

bool ResultMemo::Full() const
{
    return kept.Full();
}

void ResultMemo::AppendLine(std::string_view line)
{
    if (kept.Full())
        return;
    kept.AppendLine(line);
    if (kept.Full()) {
        if (fullNotice)
            fullNotice();
        return;
    }
    appendPlainText(DecodeCodePage936(line));
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
}
