#include "InstanceGuard.h"

#include "Descriptor.h"
#include "ListenerOwner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

enum class Claim { Held, Taken, Unavailable };

std::string NameForUser(std::string_view name)
{
    return std::string(name) + "." + std::to_string(::getuid());
}

// An abstract name starts with a NUL byte and takes exactly the length given
// to bind or connect, so there is no trailing NUL to count.
struct AbstractAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

bool Fits(const std::string& name)
{
    return !name.empty() && name.size() <= sizeof(sockaddr_un::sun_path) - 1;
}

AbstractAddress AbstractName(const std::string& name)
{
    AbstractAddress abstract;
    abstract.address.sun_family = AF_UNIX;
    std::memcpy(abstract.address.sun_path + 1, name.data(), name.size());
    abstract.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return abstract;
}

const sockaddr* AsSocketAddress(const AbstractAddress& abstract)
{
    return reinterpret_cast<const sockaddr*>(&abstract.address);
}

// The user's own runtime folder, when it is one that no one else can reach
// into; opened without following a link, so that its checks are of the folder
// itself.
Descriptor PrivateRuntimeFolder()
{
    const char* path = std::getenv("XDG_RUNTIME_DIR");
    if (!path || path[0] != '/')
        return {};
    Descriptor folder(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!folder.Valid() || ::fstat(folder.Get(), &status) != 0 || status.st_uid != ::getuid()
        || (status.st_mode & 07777) != 0700)
        return {};
    return folder;
}

Claim LockInRuntimeFolder(std::string_view name)
{
    const Descriptor folder = PrivateRuntimeFolder();
    if (!folder.Valid())
        return Claim::Unavailable;
    // Close-on-exec, so that a program started from here cannot keep the
    // lock once this process has ended.
    const std::string lockName = std::string(name) + ".lock";
    Descriptor lock(::openat(folder.Get(), lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!lock.Valid())
        return Claim::Unavailable;
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0) {
        lock.Release(); // held, untouched, for the rest of the process
        return Claim::Held;
    }
    return errno == EWOULDBLOCK ? Claim::Taken : Claim::Unavailable;
}

// Whether what listens under the name runs as this user: only a copy of our
// own counts, and only a listener can show whose it is. Anyone may fill a
// listener's backlog, which refuses the connect; the kernel's socket
// diagnostics still tell whose it is.
bool ListenedToByThisUser(const std::string& name, const AbstractAddress& abstract)
{
    const Descriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!probe.Valid())
        return false;
    if (::connect(probe.Get(), AsSocketAddress(abstract), abstract.length) != 0) {
        if (errno != EAGAIN)
            return false;
        const std::optional<uid_t> owner = AbstractListenerOwner(name);
        return owner && *owner == ::getuid();
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return ::getsockopt(probe.Get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0
           && credentials.uid == ::getuid();
}

// Accepts and closes every connection to the holder, for the rest of the
// process: each one left waiting would keep a place in its backlog. A thread
// of its own, with every signal blocked, so that neither a busy window nor a
// signal handler has a part in it.
void DrainConnections(int holder)
{
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread([holder] {
        for (;;) {
            const int connection = ::accept4(holder, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0)
                ::close(connection);
            else if (errno != EINTR && errno != ECONNABORTED)
                std::this_thread::sleep_for(std::chrono::milliseconds(10)); // out of descriptors, say
        }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool HoldAbstractName(const std::string& name)
{
    const AbstractAddress abstract = AbstractName(name);
    Descriptor holder(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!holder.Valid())
        return false;
    if (::bind(holder.Get(), AsSocketAddress(abstract), abstract.length) == 0) {
        // Listening lets a later copy learn whose the name is.
        if (::listen(holder.Get(), SOMAXCONN) != 0)
            return false;
        DrainConnections(holder.Release()); // held for the rest of the process
        return true;
    }
    if (errno != EADDRINUSE)
        return false;
    return !ListenedToByThisUser(name, abstract);
}

} // namespace

bool HoldInstanceName(std::string_view name)
{
    // Checked before either way is tried, so that a name is held or refused
    // alike with or without the runtime folder.
    const std::string forUser = NameForUser(name);
    if (name.empty() || !Fits(forUser) || name.find('/') != std::string_view::npos)
        return false;
    switch (LockInRuntimeFolder(name)) {
    case Claim::Held:
        return true;
    case Claim::Taken:
        return false;
    case Claim::Unavailable:
        break;
    }
    return HoldAbstractName(forUser);
}
