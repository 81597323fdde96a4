#include "ResultOutput.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Writes every byte, going on after partial writes and interrupted calls;
// 0 on success, else the errno of the write that failed.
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

std::string Described(const std::string& name, int errorNumber)
{
    return name + ": " + std::strerror(errorNumber);
}

std::filesystem::path FolderOf(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// mkstemp makes files readable by their owner only; the finished file gets
// the mode any newly created file would get.
int GiveUsualMode(int descriptor)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return ::fchmod(descriptor, 0666 & ~mask) == 0 ? 0 : errno;
}

// The rename lasts through a crash only once the folder itself is on disk.
void SyncFolder(const std::filesystem::path& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

} // namespace

bool StandardOutput::Write(std::string_view bytes)
{
    if (!error.empty())
        return false;
    if (const int failure = WriteAll(STDOUT_FILENO, bytes)) {
        error = Described("standard output", failure);
        return false;
    }
    return true;
}

bool StandardOutput::Finish()
{
    return error.empty();
}

std::unique_ptr<ReplacedFile> ReplacedFile::Create(const std::string& path, std::string& error)
{
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string pattern = (FolderOf(path) / ("." + name + ".XXXXXX")).string();
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        error = Described(path, errno);
        return nullptr;
    }
    return std::unique_ptr<ReplacedFile>(new ReplacedFile(path, temporary.data(), descriptor));
}

ReplacedFile::ReplacedFile(std::string path, std::string temporary, int openDescriptor)
    : finalPath(std::move(path)), temporaryPath(std::move(temporary)), descriptor(openDescriptor)
{
}

ReplacedFile::~ReplacedFile()
{
    Discard();
}

bool ReplacedFile::Write(std::string_view bytes)
{
    if (descriptor < 0)
        return false;
    if (const int failure = WriteAll(descriptor, bytes))
        return Fail(failure);
    return true;
}

bool ReplacedFile::Finish()
{
    if (descriptor < 0)
        return false;
    if (const int failure = GiveUsualMode(descriptor))
        return Fail(failure);
    if (::fsync(descriptor) != 0)
        return Fail(errno);
    const int closed = ::close(descriptor);
    descriptor = -1;
    if (closed != 0)
        return Fail(errno);
    if (::rename(temporaryPath.c_str(), finalPath.c_str()) != 0)
        return Fail(errno);
    temporaryPath.clear();
    SyncFolder(FolderOf(finalPath));
    return true;
}

bool ReplacedFile::Fail(int errorNumber)
{
    error = Described(finalPath, errorNumber);
    Discard();
    return false;
}

void ReplacedFile::Discard()
{
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
    if (!temporaryPath.empty())
        ::unlink(temporaryPath.c_str());
    temporaryPath.clear();
}
