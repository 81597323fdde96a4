#include "StartChecks.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket option `option` of `fd`, or none (-1) when `fd` is no socket.
int SocketOption(int fd, int option)
{
    int value = -1;
    socklen_t length = sizeof value;
    if (getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0)
        return -1;
    return value;
}

} // namespace

bool IsChannel(int fd)
{
    return SocketOption(fd, SO_DOMAIN) == AF_UNIX && SocketOption(fd, SO_TYPE) == SOCK_SEQPACKET;
}

int OpenMissingStandardDescriptors()
{
    // open takes the lowest free number, so filling the gaps in order puts
    // each on its own.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            continue;
        const int opened = open("/dev/null", O_RDWR);
        if (opened == -1)
            return errno;
        if (opened != fd) {
            close(opened);
            return EBADF;
        }
    }
    return 0;
}
