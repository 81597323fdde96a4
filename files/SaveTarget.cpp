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

// Queues the names in `path` to be walked, the first of them last in
// `pending`. A path that ends in a slash names a folder: the "." it gets then
// asks for one.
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

// A folder that anyone but this user and root may write (a group or others
// write bit: who is in the group is not ours to know), or that belongs to
// someone else, who may change what lies in it at will: anyone of those may
// have put what lies in it there.
bool Shared(const struct stat& folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (folder.st_uid != ::geteuid() && folder.st_uid != 0);
}

// In a shared folder only what belongs to this user is trusted, and what
// belongs to root in a folder of root's: in /tmp, fs.protected_symlinks
// follows root's links too, and only root could have made them. The kernel
// also trusts the folder owner's, but in a stranger's own folder that owner
// is the stranger.
bool Trusted(const struct stat& node, int folder)
{
    struct stat folderStatus {};
    if (::fstat(folder, &folderStatus) != 0)
        return false;
    return node.st_uid == ::geteuid() || !Shared(folderStatus) || (node.st_uid == 0 && folderStatus.st_uid == 0);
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

int NewFile(Descriptor folder, std::string name, SaveTarget& target)
{
    target.kind = SaveTarget::Kind::NewFile;
    target.folder = std::move(folder);
    target.name = std::move(name);
    target.node.Reset();
    return 0;
}

// One walk down a name, component by component as the kernel walks it, but
// with every link checked before it is followed.
class NameWalk {
public:
    int Run(const std::string& path, SaveTarget& target)
    {
        if (const int failed = StartOf(path, folder))
            return failed;
        Push(path, pending);
        while (!pending.empty()) {
            std::string name = std::move(pending.back());
            pending.pop_back();
            const bool last = pending.empty();
            if (name == "." || name == "..") {
                if (last)
                    return EISDIR;
                if (const int failed = Climb(name))
                    return failed;
                continue;
            }
            Descriptor node;
            struct stat status {};
            if (const int failed = Look(name, node, status))
                return failed == ENOENT && last ? NewFile(std::move(folder), std::move(name), target) : failed;
            bool queued = false;
            if (S_ISLNK(status.st_mode)) {
                if (const int failed = Follow(name, node, status, queued))
                    return failed;
            }
            if (queued)
                continue;
            if (last)
                return Found(std::move(folder), std::move(name), std::move(node), status, target);
            if (!S_ISDIR(status.st_mode))
                return ENOTDIR;
            folder = std::move(node);
        }
        return EISDIR;
    }

private:
    int Climb(const std::string& name)
    {
        if (name == ".")
            return 0;
        return Opened(folder, ::openat(folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }

    int Look(const std::string& name, Descriptor& node, struct stat& status)
    {
        if (const int failed = Opened(node, ::openat(folder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC)))
            return failed;
        return ::fstat(node.Get(), &status) == 0 ? 0 : errno;
    }

    // The link at `name`, checked and read: its text is queued to be walked,
    // or, for one of /proc's links to what a process holds, `node` and
    // `status` become what the kernel finds there.
    int Follow(const std::string& name, Descriptor& node, struct stat& status, bool& queued)
    {
        if (++links > MaxLinks)
            return ELOOP;
        if (!Trusted(status, folder.Get()))
            return EACCES;
        // The text is read from the very link just checked, so a link
        // swapped in since is never followed.
        std::string text;
        if (const int failed = ReadLink(node.Get(), text))
            return failed;
        if (OnProc(folder.Get())) {
            if (const int failed = FollowProcLink(folder.Get(), name, text, node, status))
                return failed;
            if (!S_ISREG(status.st_mode))
                return 0;
        }
        if (text.starts_with('/')) {
            if (const int failed = StartOf(text, folder))
                return failed;
        }
        Push(text, pending);
        queued = true;
        return 0;
    }

    Descriptor folder;                 // where the next name is looked up
    std::vector<std::string> pending;  // the names still to walk, the next one last
    int links = 0;
};

} // namespace

int FindSaveTarget(const std::string& path, SaveTarget& target)
{
    if (path.empty())
        return ENOENT;
    return NameWalk().Run(path, target);
}
