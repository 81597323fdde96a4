#include "ResultMemo.h"

#include "HandOff.h"

#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// Longer lines show cut, with an ellipsis behind: the control lays out every
// line it takes, whose time grows with its length, and an address that long
// is a flood's, not a film's. What is kept, saved and handed on is whole.
constexpr qsizetype ShownLineLimit = 2048;

// What a line costs the control: its text of UTF-16 in the document's
// buffer, which grows by doubling, then its block, the block's layout and its
// start in lineStarts, some 700 bytes measured on the offscreen platform
// (bench/list-flood.sh), with a margin.
constexpr std::size_t ShownLineOverhead = 1024;

std::size_t ShownBytes(const QString& shown)
{
    return 2 * sizeof(QChar) * static_cast<std::size_t>(shown.size()) + ShownLineOverhead;
}

} // namespace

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
    const std::size_t start = kept.TextLength();
    const QString shown = ShownAddress(line, ShownLineLimit);
    if (!kept.AppendCounting(line, ShownBytes(shown))) {
        if (fullNotice)
            fullNotice();
        return;
    }
    lineStarts.push_back(start);
    appendPlainText(shown);
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
}

std::string ResultMemo::Line(std::size_t line) const
{
    const std::string_view text = kept.WholeText();
    const std::size_t end = line + 1 < lineStarts.size() ? lineStarts[line + 1] : text.size();
    // Without the CR LF that ends it.
    return std::string(text.substr(lineStarts[line], end - lineStarts[line] - 2));
}

std::vector<std::string> ResultMemo::TouchedLines() const
{
    if (lineStarts.empty())
        return {};
    const QTextCursor cursor = textCursor();
    const int firstBlock = document()->findBlock(cursor.selectionStart()).blockNumber();
    const QTextBlock endBlock = document()->findBlock(cursor.selectionEnd());
    // A selection that ends at the very start of a line has not touched it.
    int lastBlock = endBlock.blockNumber();
    if (cursor.hasSelection() && cursor.selectionEnd() == endBlock.position() && lastBlock > firstBlock)
        --lastBlock;
    const auto lineOf = [this](int block) {
        return std::min(static_cast<std::size_t>(std::max(block, 0)), lineStarts.size() - 1);
    };
    std::vector<std::string> touched;
    for (std::size_t line = lineOf(firstBlock); line <= lineOf(lastBlock); ++line)
        touched.push_back(Line(line));
    return touched;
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
