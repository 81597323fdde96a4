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

// A replaced file keeps its permission bits, as it would had it been
// overwritten in place, less setuid, setgid and sticky; a new one gets the
// mode any newly created file would get, not the owner-only mode that the
// temporary file was created with.
mode_t ModeFor(int folder, const std::string& name)
{
    struct stat existing {};
    if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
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
    static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[8];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        name = ".vexmora-";
        for (const unsigned char byte : random)
            name += LETTERS[byte % (sizeof LETTERS - 1)];
        const int created = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (created >= 0 || errno != EEXIST)
            return created;
    }
    return -1;
}

// Reopens exactly the node that was found, so that nothing swapped in under
// its name since is written; O_NOCTTY keeps a terminal from becoming ours.
int OpenInPlace(const SaveTarget& target)
{
    const std::string self = "/proc/self/fd/" + std::to_string(target.node.Get());
    return ::open(self.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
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

int WriteAll(int descriptor, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

std::unique_ptr<ReplacedFile> ReplacedFile::Create(const std::string& path, std::string& error)
{
    SaveTarget target;
    if (const int failed = FindSaveTarget(path, target)) {
        error = Described(path, failed);
        return nullptr;
    }
    const bool inPlace = target.node.Valid() && !S_ISREG(target.status.st_mode);
    std::string temporary;
    Descriptor output(inPlace ? OpenInPlace(target) : CreateTemporary(target.folder.Get(), temporary));
    if (!output.Valid()) {
        error = Described(path, errno);
        return nullptr;
    }
    return std::unique_ptr<ReplacedFile>(new ReplacedFile(path, std::move(target.folder),
                                                          inPlace ? std::string() : target.name,
                                                          std::move(temporary), std::move(output)));
}

ReplacedFile::ReplacedFile(std::string path, Descriptor targetFolder, std::string targetName, std::string temporary,
                           Descriptor output)
    : shownPath(std::move(path)), folder(std::move(targetFolder)), finalName(std::move(targetName)),
      temporaryName(std::move(temporary)), descriptor(std::move(output))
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
    if (::fchmod(descriptor.Get(), ModeFor(folder.Get(), finalName)) != 0 || ::fsync(descriptor.Get()) != 0)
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
