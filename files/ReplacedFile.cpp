#include "ReplacedFile.h"

#include "SaveTarget.h"
#include "WriteAll.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

namespace {

std::string Described(const std::string& name, int errorNumber)
{
    return name + ": " + std::strerror(errorNumber);
}

// A replaced file of the saver's own keeps its permission bits, as it would
// had it been overwritten in place, less setuid, setgid and sticky. Anyone
// else's (a stranger's file in /tmp that root saves over) chose its bits for
// itself, not for us; it and a new file get the mode any newly created file
// would get, not the owner-only mode of the temporary file. The bits are read
// through the descriptor of the very file that was checked when the save
// began, so a file swapped in under the name since lends none of its own.
mode_t ModeFor(const Descriptor& replaced)
{
    struct stat existing {};
    if (replaced.Valid() && ::fstat(replaced.Get(), &existing) == 0 && S_ISREG(existing.st_mode) &&
        existing.st_uid == ::geteuid())
        return existing.st_mode & 0777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The rename lasts through a crash only once the folder itself is on disk.
void SyncFolder(int folder)
{
    const Descriptor opened(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened.Valid())
        ::fsync(opened.Get());
}

// A short name of its own, so that a final name near the file system's
// length limit does not fail for the temporary file alone.
int CreateTemporary(int folder, std::string& name)
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[8];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        name = ".vexmora-";
        for (const unsigned char byte : random)
            name += Letters[byte % (sizeof Letters - 1)];
        const int created = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (created >= 0 || errno != EEXIST)
            return created;
    }
    return -1;
}

// Reopens exactly the node that was found, so that nothing swapped in under
// its name since is written; O_NOCTTY keeps a terminal from becoming ours.
// A FIFO with no reader would hold the open for good: it is opened without
// waiting (ENXIO, a failed save, when nobody reads), then written as any
// other, waiting for a slow reader.
int OpenInPlace(const SaveTarget& target)
{
    const std::string self = "/proc/self/fd/" + std::to_string(target.node.Get());
    const bool fifo = S_ISFIFO(target.status.st_mode);
    Descriptor opened(::open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (fifo ? O_NONBLOCK : 0)));
    if (!opened.Valid())
        return -1;
    if (fifo) {
        const int flags = ::fcntl(opened.Get(), F_GETFL);
        if (flags < 0 || ::fcntl(opened.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
            return -1;
    }
    return opened.Release();
}

// A FIFO, a pipe or a socket whose reader has gone raises SIGPIPE, which
// would end a program that has not chosen to ignore it (the window): the
// failed write says enough. The signal is held back for the write, and the
// one it raised taken away, unless the caller was holding it back already.
int WriteWithoutSigpipe(int descriptor, std::string_view bytes)
{
    sigset_t pipeSignal;
    sigset_t before;
    ::sigemptyset(&pipeSignal);
    ::sigaddset(&pipeSignal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    const int failure = WriteAll(descriptor, bytes);
    if (failure == EPIPE && !::sigismember(&before, SIGPIPE)) {
        const timespec none{};
        ::sigtimedwait(&pipeSignal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return failure;
}

} // namespace

std::unique_ptr<ReplacedFile> ReplacedFile::Create(const std::string& path, std::string& error)
{
    SaveTarget target;
    if (const int failed = FindSaveTarget(path, target)) {
        error = Described(path, failed);
        return nullptr;
    }
    const bool inPlace = target.kind == SaveTarget::Kind::InPlace;
    std::string temporary;
    Descriptor output(inPlace ? OpenInPlace(target) : CreateTemporary(target.folder.Get(), temporary));
    if (!output.Valid()) {
        error = Described(path, errno);
        return nullptr;
    }
    return std::unique_ptr<ReplacedFile>(new ReplacedFile(path, std::move(target), std::move(temporary), std::move(output)));
}

ReplacedFile::ReplacedFile(std::string path, SaveTarget target, std::string temporary, Descriptor output)
    : shownPath(std::move(path)), folder(std::move(target.folder)),
      finalName(target.kind == SaveTarget::Kind::InPlace ? std::string() : std::move(target.name)),
      temporaryName(std::move(temporary)), descriptor(std::move(output)), replaced(std::move(target.node))
{
}

ReplacedFile::~ReplacedFile()
{
    Discard();
}

bool ReplacedFile::Write(std::string_view bytes)
{
    if (!descriptor.Valid())
        return false;
    const bool inPlace = finalName.empty();
    if (const int failure = inPlace ? WriteWithoutSigpipe(descriptor.Get(), bytes) : WriteAll(descriptor.Get(), bytes))
        return Fail(failure);
    return true;
}

bool ReplacedFile::Finish()
{
    if (!descriptor.Valid())
        return false;
    if (finalName.empty())
        return descriptor.Reset() == 0 || Fail(errno);
    if (::fchmod(descriptor.Get(), ModeFor(replaced)) != 0 || ::fsync(descriptor.Get()) != 0)
        return Fail(errno);
    if (descriptor.Reset() != 0)
        return Fail(errno);
    if (::renameat(folder.Get(), temporaryName.c_str(), folder.Get(), finalName.c_str()) != 0)
        return Fail(errno);
    temporaryName.clear();
    SyncFolder(folder.Get());
    return true;
}

bool ReplacedFile::Fail(int errorNumber)
{
    error = Described(shownPath, errorNumber);
    Discard();
    return false;
}

void ReplacedFile::Discard()
{
    descriptor.Reset();
    if (!temporaryName.empty())
        ::unlinkat(folder.Get(), temporaryName.c_str(), 0);
    temporaryName.clear();
}
