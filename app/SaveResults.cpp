#include "SaveResults.h"

#include "ReplacedFile.h"

#include <QFile>

QString ResultsFileName(const QString& chosenPath)
{
    return chosenPath + QStringLiteral(".TXT");
}

bool WriteWholeFile(const QString& fileName, std::string_view text)
{
    std::string error;
    const auto file = ReplacedFile::Create(QFile::encodeName(fileName).toStdString(), error);
    return file && file->Write(text) && file->Finish();
}
