#include "ResultMemo.h"

#include "HandOff.h"

#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <memory>
#include <utility>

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
    lines.emplace_back(line);
    lastBlocks.push_back(document()->blockCount() - 1);
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
}

std::vector<std::string> ResultMemo::TouchedLines() const
{
    if (lines.empty())
        return {};
    const QTextCursor cursor = textCursor();
    int firstBlock = document()->findBlock(cursor.selectionStart()).blockNumber();
    const QTextBlock endBlock = document()->findBlock(cursor.selectionEnd());
    // A selection that ends at the very start of a line has not touched it.
    int lastBlock = endBlock.blockNumber();
    if (cursor.hasSelection() && cursor.selectionEnd() == endBlock.position() && lastBlock > firstBlock)
        --lastBlock;
    const auto lineOf = [this](int block) {
        const auto found = std::lower_bound(lastBlocks.begin(), lastBlocks.end(), block);
        return static_cast<std::size_t>(std::min(found - lastBlocks.begin(), std::ptrdiff_t(lines.size()) - 1));
    };
    firstBlock = std::max(firstBlock, 0);
    return {lines.begin() + static_cast<std::ptrdiff_t>(lineOf(firstBlock)),
            lines.begin() + static_cast<std::ptrdiff_t>(lineOf(lastBlock)) + 1};
}

void ResultMemo::CopyLines()
{
    if (textCursor().hasSelection()) {
        copy();
        return;
    }
    const std::vector<std::string> touched = TouchedLines();
    if (!touched.empty())
        QApplication::clipboard()->setText(DecodeCodePage936(touched.front()));
}

void ResultMemo::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        CopyLines();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

namespace {

// QMimeData parses a text/uri-list it is given into URLs and writes them out
// again, which drops an address that is no valid URL and changes others;
// this one hands on the bytes it holds.
class AddressesMimeData final : public QMimeData {
public:
    AddressesMimeData(const QString& text, QByteArray uriList) : uris(std::move(uriList)) { setText(text); }

    QStringList formats() const override { return QMimeData::formats() << UriList(); }
    bool hasFormat(const QString& mimeType) const override
    {
        return mimeType == UriList() || QMimeData::hasFormat(mimeType);
    }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        if (mimeType == UriList())
            return uris;
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    static QString UriList() { return QStringLiteral("text/uri-list"); }

    QByteArray uris;
};

} // namespace

QMimeData* ResultMemo::createMimeDataFromSelection() const
{
    QByteArray uris;
    for (const std::string& line : TouchedLines()) {
        const std::string encoded = EncodedAddress(line);
        uris.append(encoded.data(), static_cast<qsizetype>(encoded.size()));
        // RFC 2483: the list's lines end in CR LF.
        uris.append("\r\n");
    }
    const std::unique_ptr<QMimeData> selection(QPlainTextEdit::createMimeDataFromSelection());
    return new AddressesMimeData(selection->text(), std::move(uris));
}
