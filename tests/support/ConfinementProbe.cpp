// Stands in for the capture helper once confined: sends Ready on the channel
// (descriptor HelperChannel), confines itself as the helper does
// (GiveUpRights, then Confine), then does what its one argument names:
//   relay           what the relay loop does: allocates, reads a socket's
//                   pending error, polls, sends an Address message, waits
//                   until the window's end of the channel closes; exits 0
//   open, socket, fork, execve
//                   that call, which confinement forbids
//   send-elsewhere  sends (sendmsg) on a socket other than the channel
//   receive-elsewhere
//                   receives (recvmsg) on a socket other than the channel
//   other-sockopt   reads a socket option other than the pending error
//   other-level     reads SO_ERROR's number at the IP level
//   exec-memory     maps memory that may be executed
//   x32-close       on x86_64, close (allowed natively) as the x32 ABI
//                   numbers it: another architecture, refused
// A forbidden call that returns instead of ending the probe exits 3; a
// failure to confine is sent as the helper sends one, exit 1.
#include "CaptureProtocol.h"
#include "Confinement.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// As the helper sends, through sendmsg.
bool SendMessage(std::string_view message)
{
    iovec part{const_cast<char*>(message.data()), message.size()};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    return sendmsg(HelperChannel, &header, MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
}

int Relay(int other)
{
    // Both of malloc's ways: a block large enough to be mapped, and many
    // small ones from the heap.
    const auto block = std::make_unique<char[]>(1 << 22);
    std::vector<std::string> small(10000, std::string(100, 'x'));
    int error = 0;
    socklen_t length = sizeof error;
    pollfd look{HelperChannel, POLLIN, 0};
    if (getsockopt(other, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || poll(&look, 1, 0) != 0
        || std::chrono::steady_clock::now().time_since_epoch().count() == 0)
        return 4;
    std::string message(1, CaptureMessage::Address);
    AppendAddress(message, "rtsp://confined/" + std::to_string(small.size()) + ".rm");
    if (!SendMessage(message))
        return 5;
    while (poll(&look, 1, -1) == 1 && (look.revents & POLLHUP) == 0) {
    }
    close(other);
    return 0;
}

int Forbidden(std::string_view call, int other)
{
    char* const arguments[] = {const_cast<char*>("/bin/true"), nullptr};
    char* const environment[] = {nullptr};
    const msghdr nothing{};
    msghdr received{};
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (call == "open")
        open("/dev/null", O_RDONLY);
    else if (call == "socket")
        socket(AF_UNIX, SOCK_STREAM, 0);
    else if (call == "fork")
        fork();
    else if (call == "execve")
        execve(arguments[0], arguments, environment);
    else if (call == "send-elsewhere")
        sendmsg(other, &nothing, MSG_NOSIGNAL);
    else if (call == "receive-elsewhere")
        recvmsg(other, &received, MSG_DONTWAIT);
    else if (call == "other-sockopt")
        getsockopt(other, SOL_SOCKET, SO_PEERCRED, &credentials, &length);
    else if (call == "other-level")
        getsockopt(other, IPPROTO_IP, SO_ERROR, &credentials, &length);
    else if (call == "exec-memory")
        mmap(nullptr, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
#ifdef __x86_64__
    else if (call == "x32-close")
        syscall(__X32_SYSCALL_BIT + SYS_close, -1);
#endif
    else
        return 2;
    return 3;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    int others[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, others) != 0 || !SendMessage("R"))
        return 2;
    int code = GiveUpRights();
    if (code == 0)
        code = Confine(HelperChannel);
    if (code != 0) {
        SendMessage(FailureMessage(code));
        return 1;
    }
    const std::string_view call = argv[1];
    return call == "relay" ? Relay(others[0]) : Forbidden(call, others[0]);
}
