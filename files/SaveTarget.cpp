#include "SaveTarget.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <utility>

namespace {

// The kernel gives up after 40 links in one walk; so do we.
constexpr int MAX_LINKS = 40;

struct SplitName {
    std::string folder;
    std::string name;
};

SplitName Split(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// fs.protected_symlinks: following is refused only for a link in a sticky,
// world-writable folder whose owner is neither this user nor the folder's owner.
bool MayFollow(const struct stat& link, int folder)
{
    struct stat folderStatus {};
    if (::fstat(folder, &folderStatus) != 0)
        return false;
    const bool shared = (folderStatus.st_mode & S_ISVTX) && (folderStatus.st_mode & S_IWOTH);
    return link.st_uid == ::geteuid() || !shared || link.st_uid == folderStatus.st_uid;
}

int ReadLink(int link, std::string& text)
{
    char buffer[4096];
    const ssize_t length = ::readlinkat(link, "", buffer, sizeof buffer);
    if (length < 0)
        return errno;
    if (static_cast<std::size_t>(length) == sizeof buffer)
        return ENAMETOOLONG;
    text.assign(buffer, static_cast<std::size_t>(length));
    return 0;
}

bool OnProc(int folder)
{
    struct statfs system {};
    return ::fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int Opened(Descriptor& descriptor, int opened)
{
    descriptor.Reset(opened);
    return opened >= 0 ? 0 : errno;
}

} // namespace

int FindSaveTarget(const std::string& path, SaveTarget& target)
{
    std::string next = path;
    Descriptor base;
    for (int links = 0; links <= MAX_LINKS; ++links) {
        SplitName split = Split(next);
        if (split.name.empty())
            return EISDIR;
        const int from = base.Valid() ? base.Get() : AT_FDCWD;
        if (const int failed = Opened(target.folder, ::openat(from, split.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)))
            return failed;
        target.name = std::move(split.name);
        const int folder = target.folder.Get();
        if (const int failed = Opened(target.node, ::openat(folder, target.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)))
            return failed == ENOENT ? 0 : failed;
        if (::fstat(target.node.Get(), &target.status) != 0)
            return errno;
        if (!S_ISLNK(target.status.st_mode))
            return 0;
        if (!MayFollow(target.status, folder))
            return EACCES;
        // The text is read from the very link just checked, so a link swapped
        // in since is never followed.
        std::string text;
        if (const int failed = ReadLink(target.node.Get(), text))
            return failed;
        if (OnProc(folder)) {
            // /proc/self/fd/1 and its kind name a pipe, a socket or a
            // terminal by no path that could be walked: only the kernel can
            // follow them.
            if (const int failed = Opened(target.node, ::openat(folder, target.name.c_str(), O_PATH | O_CLOEXEC)))
                return failed;
            if (::fstat(target.node.Get(), &target.status) != 0)
                return errno;
            struct stat named {};
            if (!S_ISREG(target.status.st_mode))
                return 0;
            // A file is replaced in its own folder, which only its path
            // names; a file whose path no longer leads to it cannot be.
            if (text.empty() || text[0] != '/' || ::stat(text.c_str(), &named) != 0 || !SameFile(named, target.status))
                return ENXIO;
        }
        next = std::move(text);
        base = std::move(target.folder);
    }
    return ELOOP;
}
