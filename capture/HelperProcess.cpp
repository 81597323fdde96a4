#include "HelperProcess.h"

#include "CaptureProtocol.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A helper ends as soon as it sees its channel closed; these are for one
// that does not, stopped or stuck.
constexpr auto LeaveTime = 100ms;
constexpr auto TermTime = 1000ms;

int PollRetrying(pollfd& wait, std::chrono::milliseconds timeout)
{
    int result = 0;
    do
        result = poll(&wait, 1, static_cast<int>(timeout.count()));
    while (result < 0 && errno == EINTR);
    return result;
}

// True once `pid` has ended (not yet reaped) within `timeout`.
bool EndsWithin(pid_t pid, std::chrono::milliseconds timeout)
{
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0)
        return false;
    pollfd wait{handle, POLLIN, 0};
    const bool ended = PollRetrying(wait, timeout) > 0;
    close(handle);
    return ended;
}

void EndAndReap(pid_t pid)
{
    if (!EndsWithin(pid, LeaveTime)) {
        kill(pid, SIGTERM);
        if (!EndsWithin(pid, TermTime))
            kill(pid, SIGKILL);
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// The code a message that ends the capture stands for.
int EndCode(std::string_view message)
{
    if (message.empty() || message.front() != CaptureMessage::Failure)
        return EPROTO;
    const auto code = FailureCode(message.substr(1));
    return code ? static_cast<int>(*code) : EPROTO;
}

// Spawn's settings: the channel at HelperChannel and no other descriptor of
// ours but the standard three, default signal handling, nothing blocked.
class SpawnSettings {
public:
    explicit SpawnSettings(int helperEnd)
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, helperEnd, HelperChannel);
        posix_spawn_file_actions_addclosefrom_np(&actions, HelperChannel + 1);
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigfillset(&signals);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;
    ~SpawnSettings()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

} // namespace

HelperProcess::HelperProcess(std::string helperProgram, std::vector<std::string> helperArguments)
    : program(std::move(helperProgram)), arguments(std::move(helperArguments)), message(LargestCaptureMessage)
{
}

HelperProcess::~HelperProcess()
{
    Stop();
}

int HelperProcess::Fail(int code)
{
    lastError = code;
    return -1;
}

int HelperProcess::Spawn()
{
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return errno;
    int result = 0;
    // dup2 onto itself would keep close-on-exec set.
    if (ends[1] == HelperChannel) {
        const int moved = fcntl(ends[1], F_DUPFD_CLOEXEC, HelperChannel + 1);
        result = moved < 0 ? errno : 0;
        close(ends[1]);
        ends[1] = moved;
    }
    std::vector<char*> argv{program.data()};
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    char* environment[] = {nullptr};
    if (result == 0) {
        const SpawnSettings settings(ends[1]);
        // glibc's posix_spawn gives exec's failure as its result.
        result = posix_spawn(&pid, program.c_str(), &settings.actions, &settings.attributes, argv.data(), environment);
        close(ends[1]);
    }
    if (result != 0) {
        pid = -1;
        close(ends[0]);
        return result;
    }
    channel = ends[0];
    return 0;
}

int HelperProcess::Start()
{
    Stop();
    if (const int code = Spawn(); code != 0)
        return Fail(code);
    setUpDeadline = std::chrono::steady_clock::now() + SetUpTime();
    return 0;
}

int HelperProcess::SetUp()
{
    if (channel == -1)
        return Fail(EBADF);
    const auto first = ReadMessage(MSG_DONTWAIT);
    if (!first)
        return lastError == EAGAIN && std::chrono::steady_clock::now() >= setUpDeadline ? Fail(ETIMEDOUT) : -1;
    if (first->size() == 1 && first->front() == CaptureMessage::Ready)
        return 0;
    return Fail(EndCode(*first));
}

std::optional<std::string_view> HelperProcess::ReadMessage(int flags)
{
    iovec buffer{message.data(), message.size()};
    msghdr header{};
    header.msg_iov = &buffer;
    header.msg_iovlen = 1;
    ssize_t length = 0;
    do
        length = recvmsg(channel, &header, flags);
    while (length < 0 && errno == EINTR);
    if (length < 0) {
        Fail(errno);
        return std::nullopt;
    }
    if (length == 0) {
        Fail(ECONNRESET);
        return std::nullopt;
    }
    if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        Fail(EPROTO);
        return std::nullopt;
    }
    return std::string_view(message.data(), static_cast<std::size_t>(length));
}

std::optional<std::string_view> HelperProcess::TryNextAddress()
{
    if (channel == -1) {
        Fail(EBADF);
        return std::nullopt;
    }
    if (unread.empty()) {
        const auto next = ReadMessage(MSG_DONTWAIT);
        if (!next)
            return std::nullopt;
        if (*next == std::string_view(&CaptureMessage::Finished, 1) && finishesPending > 0) {
            --finishesPending;
            Fail(EAGAIN);
            return std::nullopt;
        }
        // Checked whole before its first address is handed out, so a broken
        // message adds nothing to the list.
        if (next->empty() || next->front() != CaptureMessage::Address || !WellFormedAddresses(next->substr(1))) {
            Fail(EndCode(*next));
            return std::nullopt;
        }
        unread = next->substr(1);
    }
    return TakeAddress(unread);
}

int HelperProcess::RequestFinish()
{
    if (channel == -1)
        return Fail(EBADF);
    // The channel's buffer is empty but for earlier requests, which the
    // helper reads as soon as it looks; a full one means it has stopped.
    if (send(channel, &CaptureMessage::Finish, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
        return Fail(errno == EPIPE ? ECONNRESET : errno);
    ++finishesPending;
    return 0;
}

int HelperProcess::WaitHandle()
{
    return channel == -1 ? Fail(EBADF) : channel;
}

void HelperProcess::Stop()
{
    unread = {};
    finishesPending = 0;
    if (channel != -1) {
        close(channel);
        channel = -1;
    }
    if (pid != -1) {
        EndAndReap(pid);
        pid = -1;
    }
}

std::string HelperProgramPath()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    // An empty path starts nothing (ENOENT), where a relative one would start
    // whatever the working folder holds.
    if (error)
        return {};
    return (self.parent_path() / "../libexec/vexmora/vexmora-capture").lexically_normal().string();
}
