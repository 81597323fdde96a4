#include "SchemeHandlers.h"

#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>

namespace {

// Desktop entries are small; a larger file is no entry worth reading.
constexpr qint64 MaxEntrySize = 256 * 1024;

bool DeclaresHandler(const QString& entryPath, const QString& mimeType)
{
    QFile entry(entryPath);
    if (entry.size() > MaxEntrySize || !entry.open(QIODevice::ReadOnly))
        return false;
    bool inDesktopEntry = false;
    while (!entry.atEnd()) {
        const QString line = QString::fromUtf8(entry.readLine(MaxEntrySize)).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            inDesktopEntry = line == QLatin1String("[Desktop Entry]");
        else if (inDesktopEntry && line.startsWith(QLatin1String("MimeType=")))
            return line.mid(9).split(QLatin1Char(';'), Qt::SkipEmptyParts).contains(mimeType);
    }
    return false;
}

} // namespace

bool HasSchemeHandler(const QString& scheme)
{
    const QString mimeType = QStringLiteral("x-scheme-handler/") + scheme;
    for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        QDirIterator entries(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (entries.hasNext()) {
            if (DeclaresHandler(entries.next(), mimeType))
                return true;
        }
    }
    return false;
}
