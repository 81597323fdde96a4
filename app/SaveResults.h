#pragma once

#include <QString>

#include <string_view>

// The saved results file's name: the path the user chose with ".TXT" added in
// every case, even behind a name that already ends in ".TXT" or ".txt", so
// that what the user typed is never second-guessed.
QString ResultsFileName(const QString& chosenPath);

// What the user is told when a file could not be saved, a list or a playlist.
inline const QString SaveFailedText = QStringLiteral("保存文件错误!");

// Writes `text` to `fileName` completely or not at all: the bytes go to a
// temporary file in the same folder, which takes the name, replacing a file
// of that name, only once it is whole and on disk. False when creating,
// writing or renaming failed; nothing is left behind then, and an existing
// file of that name is as it was. Links, devices and FIFOs are dealt with as
// ReplacedFile says: a stranger's link in a shared folder fails.
bool WriteWholeFile(const QString& fileName, std::string_view text);
