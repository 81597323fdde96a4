#include "ReplacedFile.h"

#include "WriteAll.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Described(const std::string& name, int errorNumber)
{
    return name + ": " + std::strerror(errorNumber);
}

fs::path FolderOf(const fs::path& path)
{
    const fs::path folder = path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

fs::path Target(const std::string& path)
{
    std::error_code failed;
    if (fs::is_symlink(path, failed)) {
        const fs::path resolved = fs::canonical(path, failed);
        if (!failed)
            return resolved;
    }
    return path;
}

// A replaced file keeps its mode, as it would had it been overwritten in
// place; a new one gets the mode any newly created file would get, not the
// owner-only mode that mkstemp gives.
mode_t ModeFor(const fs::path& target)
{
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0)
        return existing.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The rename lasts through a crash only once the folder itself is on disk.
void SyncFolder(const fs::path& folder)
{
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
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
    // A short name of its own, so that a final name near the file system's
    // length limit does not fail for the temporary file alone.
    const fs::path target = Target(path);
    const std::string pattern = (FolderOf(target) / ".vexmora-XXXXXX").string();
    std::vector<char> temporary(pattern.begin(), pattern.end());
    temporary.push_back('\0');
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) {
        error = Described(path, errno);
        return nullptr;
    }
    return std::unique_ptr<ReplacedFile>(new ReplacedFile(target.string(), temporary.data(), descriptor));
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
    if (::fchmod(descriptor, ModeFor(finalPath)) != 0 || ::fsync(descriptor) != 0)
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
