#include "SaveTarget.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <string_view>
#include <sys/statfs.h>
#include <utility>
#include <vector>

namespace {

// The kernel gives up after 40 links in one walk; so do we.
constexpr int MaxLinks = 40;

// The names still to walk, the next one last. A path that ends in a slash
// names a folder, which the "." it gets stands for.
void Push(std::string_view path, std::vector<std::string>& pending)
{
    if (path.ends_with('/'))
        pending.emplace_back(".");
    while (!path.empty()) {
        const auto slash = path.rfind('/');
        const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (!name.empty())
            pending.emplace_back(name);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    }
}

int Opened(Descriptor& descriptor, int opened)
{
    descriptor.Reset(opened);
    return opened >= 0 ? 0 : errno;
}

int StartOf(std::string_view path, Descriptor& folder)
{
    return Opened(folder, ::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// A sticky folder that anyone may write, such as /tmp: anyone may have put
// what lies in it there.
bool Shared(const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
}

// The kernel's fs.protected_symlinks rule, which fs.protected_fifos follows
// for FIFOs: in a shared folder, only what belongs to this user or to the
// folder's owner is trusted.
bool Trusted(const struct stat& node, int folder)
{
    struct stat folderStatus {};
    if (::fstat(folder, &folderStatus) != 0)
        return false;
    return node.st_uid == ::geteuid() || !Shared(folderStatus) || node.st_uid == folderStatus.st_uid;
}

int ReadLink(int link, std::string& text)
{
    char buffer[4096];
    const ssize_t length = ::readlinkat(link, "", buffer, sizeof buffer);
    if (length < 0)
        return errno;
    if (static_cast<std::size_t>(length) == sizeof buffer)
        return ENAMETOOLONG;
    if (length == 0)
        return ENOENT;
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

// /proc's links to what a process holds (/proc/self/fd/1 and its kind) name
// a pipe, a socket or a terminal by no path that could be walked: only the
// kernel can follow them. Nobody but the kernel makes links in /proc. A
// regular file, though, is replaced in its own folder, which only its path
// names: ENXIO when `text` no longer leads to it, else the caller walks
// `text` as it would any link's.
int FollowProcLink(int folder, const std::string& name, const std::string& text, Descriptor& node,
                   struct stat& status)
{
    if (const int failed = Opened(node, ::openat(folder, name.c_str(), O_PATH | O_CLOEXEC)))
        return failed;
    if (::fstat(node.Get(), &status) != 0)
        return errno;
    struct stat named {};
    if (S_ISREG(status.st_mode) && (text[0] != '/' || ::stat(text.c_str(), &named) != 0 || !SameFile(named, status)))
        return ENXIO;
    return 0;
}

// What the walk found at the name's last component.
int Found(Descriptor folder, std::string name, Descriptor node, const struct stat& status, SaveTarget& target)
{
    if (S_ISDIR(status.st_mode))
        return EISDIR;
    if (!S_ISREG(status.st_mode) && !Trusted(status, folder.Get()))
        return EACCES;
    target.kind = S_ISREG(status.st_mode) ? SaveTarget::Kind::RegularFile : SaveTarget::Kind::InPlace;
    target.folder = std::move(folder);
    target.name = std::move(name);
    target.node = std::move(node);
    target.status = status;
    return 0;
}

} // namespace

int FindSaveTarget(const std::string& path, SaveTarget& target)
{
    if (path.empty())
        return ENOENT;
    Descriptor folder;
    if (const int failed = StartOf(path, folder))
        return failed;
    std::vector<std::string> pending;
    Push(path, pending);
    int links = 0;
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        const bool last = pending.empty();
        if (name == "." || name == "..") {
            if (last)
                return EISDIR;
            if (name == ".")
                continue;
            if (const int failed = Opened(folder, ::openat(folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC)))
                return failed;
            continue;
        }
        Descriptor node;
        if (const int failed = Opened(node, ::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))) {
            if (failed != ENOENT || !last)
                return failed;
            target.kind = SaveTarget::Kind::NewFile;
            target.folder = std::move(folder);
            target.name = std::move(name);
            target.node.Reset();
            return 0;
        }
        struct stat status {};
        if (::fstat(node.Get(), &status) != 0)
            return errno;
        if (S_ISLNK(status.st_mode)) {
            if (++links > MaxLinks)
                return ELOOP;
            if (!Trusted(status, folder.Get()))
                return EACCES;
            // The text is read from the very link just checked, so a link
            // swapped in since is never followed.
            std::string text;
            if (const int failed = ReadLink(node.Get(), text))
                return failed;
            const bool onProc = OnProc(folder.Get());
            if (onProc) {
                if (const int failed = FollowProcLink(folder.Get(), name, text, node, status))
                    return failed;
            }
            if (!onProc || S_ISREG(status.st_mode)) {
                if (text.starts_with('/')) {
                    if (const int failed = StartOf(text, folder))
                        return failed;
                }
                Push(text, pending);
                continue;
            }
        }
        if (last)
            return Found(std::move(folder), std::move(name), std::move(node), status, target);
        if (!S_ISDIR(status.st_mode))
            return ENOTDIR;
        folder = std::move(node);
    }
    return EISDIR;
}
