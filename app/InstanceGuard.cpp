#include "InstanceGuard.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>

namespace {

// Binds a new socket of `type` to the abstract name; the socket, open for the
// rest of the process, or -1.
int BindAbstract(int type, const sockaddr_un& address, socklen_t length)
{
    // Close-on-exec, so that a program started from here cannot keep the
    // name alive once this process has ended.
    const int holder = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (holder == -1)
        return -1;
    if (bind(holder, reinterpret_cast<const sockaddr*>(&address), length) == -1) {
        close(holder);
        return -1;
    }
    return holder;
}

} // namespace

bool HoldInstanceName(std::string_view name)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a NUL byte and takes exactly the length
    // given to bind, so there is no trailing NUL to count.
    if (name.empty() || name.size() > sizeof address.sun_path - 1)
        return false;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    // The kernel keeps one set of names for each kind of Unix socket, so the
    // name is taken in every kind: a socket of any kind already holding it
    // refuses the start.
    std::array<int, 3> holders{};
    const std::array<int, 3> types{SOCK_DGRAM, SOCK_STREAM, SOCK_SEQPACKET};
    for (std::size_t i = 0; i < types.size(); ++i) {
        holders[i] = BindAbstract(types[i], address, length);
        if (holders[i] == -1) {
            for (std::size_t j = 0; j < i; ++j)
                close(holders[j]);
            return false;
        }
    }
    return true;
}
