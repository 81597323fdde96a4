#include "SaveResults.h"

#include <QSaveFile>

QString ResultsFileName(const QString& chosenPath)
{
    return chosenPath + QStringLiteral(".TXT");
}

bool WriteResultsFile(const QString& fileName, std::string_view text)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const auto size = static_cast<qint64>(text.size());
    // A failed write leaves the file unfinished, and commit() refuses it.
    if (file.write(text.data(), size) != size)
        return false;
    return file.commit();
}
