#include "ShownText.h"

#include "ControlBytes.h"

#include <QByteArray>
#include <QStringDecoder>

#include <string>

namespace {

constexpr QChar Ellipsis(0x2026);

bool IsControlCharacter(QChar character)
{
    const char16_t code = character.unicode();
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The escapes are ASCII.
QLatin1StringView Latin1(std::string_view text)
{
    return QLatin1StringView(text.data(), static_cast<qsizetype>(text.size()));
}

// Cut at `limit` characters, never between the halves of a surrogate pair.
QString Cut(const QString& text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype length = limit;
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.first(length) + Ellipsis;
}

} // namespace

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

QString ShownAddress(std::string_view bytes, qsizetype limit)
{
    // A character takes two bytes at most, so these make more characters
    // than the limit whenever the address is longer; the last one, which
    // may be half a character, is cut.
    const auto shownBytes = static_cast<std::size_t>(limit) * 2 + 2;
    QString shown;
    SplitAtControlBytes(
        bytes.substr(0, shownBytes), [&shown](std::string_view run) { shown += DecodeCodePage936(run); },
        [&shown](std::string_view escape) { shown += Latin1(escape); });
    return Cut(shown, limit);
}

QString ShownText(const QString& text)
{
    // Each character shows as one at least, so nothing past the limit would
    // show: it is cut before the escaping, and what the escapes add after.
    const QString cut = Cut(text, ShownTextLimit);
    QString shown;
    std::string escape;
    for (const QChar character : cut) {
        if (!IsControlCharacter(character)) {
            shown += character;
            continue;
        }
        escape.clear();
        AppendEscapedByte(static_cast<unsigned char>(character.unicode()), escape);
        shown += Latin1(escape);
    }
    return Cut(shown, ShownTextLimit);
}

QString PlainToolTip(const QString& text)
{
    return QStringLiteral("<qt>") + ShownText(text).toHtmlEscaped() + QStringLiteral("</qt>");
}
