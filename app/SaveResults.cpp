#include "SaveResults.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Goes on after partial writes: a write cut short by a full disk returns the
// bytes it managed, and only the next one reports the failure. QSaveFile in
// Qt 6.4 takes such a short write for success and commits a truncated file,
// which is why this is done by hand.
bool WriteWhole(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// The file replaced keeps its mode, as it would had it been overwritten in
// place; a new file gets the mode any newly created file would get, not the
// owner-only mode of a temporary file.
mode_t ModeFor(const QByteArray& target)
{
    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0)
        return existing.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A name that is a link to a file saves into that file, as writing in place
// would, instead of putting a plain file in the link's place.
QString Target(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (info.isSymLink()) {
        if (const QString resolved = info.canonicalFilePath(); !resolved.isEmpty())
            return resolved;
    }
    return info.absoluteFilePath();
}

// The rename lasts through a crash only once the folder itself is on disk.
void SyncFolder(const QByteArray& folder)
{
    const int descriptor = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

} // namespace

QString ResultsFileName(const QString& chosenPath)
{
    return chosenPath + QStringLiteral(".TXT");
}

bool WriteResultsFile(const QString& fileName, std::string_view text)
{
    const QFileInfo target(Target(fileName));
    const QByteArray finalPath = QFile::encodeName(target.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(target.absolutePath());
    // A short name of its own, so that a final name near the file system's
    // length limit does not fail for the temporary file alone.
    QByteArray temporaryPath = folder + "/.vexmora-XXXXXX";
    const int descriptor = ::mkostemp(temporaryPath.data(), O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool written = WriteWhole(descriptor, text)
                         && ::fchmod(descriptor, ModeFor(finalPath)) == 0
                         && ::fsync(descriptor) == 0;
    const bool closed = ::close(descriptor) == 0;
    if (!written || !closed || ::rename(temporaryPath.constData(), finalPath.constData()) != 0) {
        ::unlink(temporaryPath.constData());
        return false;
    }
    SyncFolder(folder);
    return true;
}
