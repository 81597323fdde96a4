// The capture helper's confinement, and the descriptors it insists on, shown
// on real processes: a probe that confines itself as the helper does, and the
// helper program itself, started with a channel like the window's.
#include "CaptureProtocol.h"
#include "PacketBuilder.h"
#include "PrivateNetwork.h"
#include "StartChecks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// What the child finds at descriptor HelperChannel.
enum class Slot { Channel, Closed, File, StreamSocket, DatagramSocket };

struct StartOptions {
    Slot slot = Slot::Channel;
    bool standardClosed = false;
    rlim_t descriptorLimit = RLIM_INFINITY;
};

// A program started as the window starts the helper, its other descriptors
// closed; with Slot::Channel the test holds the window's end. Destroying it
// kills the program if it still runs, and reaps it.
class HelperRun {
public:
    HelperRun(const std::string& program, const std::vector<std::string>& arguments, StartOptions options = {})
    {
        int ends[2] = {-1, -1};
        if (options.slot == Slot::Channel || options.slot == Slot::StreamSocket)
            socketpair(AF_UNIX, (options.slot == Slot::Channel ? SOCK_SEQPACKET : SOCK_STREAM) | SOCK_CLOEXEC, 0, ends);
        else if (options.slot == Slot::DatagramSocket)
            socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, ends);
        else if (options.slot == Slot::File)
            ends[1] = open("/dev/null", O_RDWR | O_CLOEXEC);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        char* environment[] = {nullptr};
        pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls between fork and exec.
            if (ends[1] != -1)
                dup2(ends[1], HelperChannel);
            syscall(SYS_close_range, ends[1] != -1 ? HelperChannel + 1 : HelperChannel, ~0U, 0);
            if (options.standardClosed) {
                for (int fd = 0; fd <= 2; ++fd)
                    close(fd);
            }
            const rlimit limit{options.descriptorLimit, options.descriptorLimit};
            if (options.descriptorLimit != RLIM_INFINITY)
                setrlimit(RLIMIT_NOFILE, &limit);
            execve(argv[0], argv.data(), environment);
            _exit(127);
        }
        if (ends[1] != -1)
            close(ends[1]);
        window = ends[0];
        handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    }
    HelperRun(const HelperRun&) = delete;
    HelperRun& operator=(const HelperRun&) = delete;
    ~HelperRun()
    {
        CloseWindow();
        if (pid > 0) {
            kill(pid, SIGKILL);
            WaitStatus();
        }
        close(handle);
    }

    pid_t Pid() const { return pid; }

    // The next message, waiting up to `timeout`; empty when none came.
    std::string Next(std::chrono::milliseconds timeout = 10s) const
    {
        pollfd wait{window, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(timeout.count())) != 1)
            return {};
        std::string message(LargestCaptureMessage, '\0');
        const ssize_t length = recv(window, message.data(), message.size(), MSG_DONTWAIT);
        message.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        return message;
    }

    void CloseWindow()
    {
        if (window != -1)
            close(window);
        window = -1;
    }

    // The wait status once the program has ended, killing it first when it
    // has not ended within `timeout`.
    int WaitStatus(std::chrono::milliseconds timeout = 10s)
    {
        pollfd ended{handle, POLLIN, 0};
        if (poll(&ended, 1, static_cast<int>(timeout.count())) != 1)
            kill(pid, SIGKILL);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
        return status;
    }

private:
    pid_t pid = -1;
    int window = -1;
    int handle = -1;
};

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The soft and hard values of each limit in a /proc/<pid>/limits text, by
// the limit's name.
std::map<std::string, std::string> Limits(pid_t pid)
{
    std::map<std::string, std::string> limits;
    std::istringstream lines(ReadText("/proc/" + std::to_string(pid) + "/limits"));
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(0, 26);
        std::istringstream values(line.substr(std::min<std::size_t>(26, line.size())));
        std::string soft;
        std::string hard;
        values >> soft >> hard;
        limits[name.substr(0, name.find_last_not_of(' ') + 1)] = soft + " " + hard;
    }
    return limits;
}

std::string StatusField(pid_t pid, const std::string& field)
{
    std::istringstream lines(ReadText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(field + ":")) {
            const auto value = line.find_first_not_of(" \t", field.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return {};
}

TEST(Confine, EndsTheHelperWithSigsysOnACallTheRelayDoesNotMake)
{
    std::vector<std::string> calls = {"open",           "socket",            "fork",
                                      "execve",         "send-elsewhere",    "receive-elsewhere",
                                      "other-sockopt",  "other-level",       "exec-memory"};
#ifdef __x86_64__
    calls.push_back("x32-close");
#endif
    for (const std::string& call : calls) {
        SCOPED_TRACE(call);
        HelperRun probe(VEXMORA_CONFINEMENT_PROBE, {call});
        EXPECT_EQ(probe.Next(), "R");
        const int status = probe.WaitStatus();
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), SIGSYS);
    }
}

TEST(Confine, LeavesTheRelayItsCalls)
{
    HelperRun probe(VEXMORA_CONFINEMENT_PROBE, {"relay"});
    EXPECT_EQ(probe.Next(), "R");
    std::string expected(1, CaptureMessage::Address);
    AppendAddress(expected, "rtsp://confined/10000.rm");
    EXPECT_EQ(probe.Next(), expected);
    probe.CloseWindow();
    const int status = probe.WaitStatus();
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The helper program in a private network namespace of its own, where it
// watches a tun interface.
class CaptureHelper : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        space = std::make_unique<NetworkNamespace>();
        tun = std::make_unique<TunInterface>("vxconf0", Ipv4Address{{192, 0, 2, 1}}, 24);
    }

    std::unique_ptr<NetworkNamespace> space;
    std::unique_ptr<TunInterface> tun;
};

// Started without its standard descriptors, so that the one it lacks would
// be the first it opens.
TEST_F(CaptureHelper, CapturesConfinedWithTheLimitsSetAndTheStandardDescriptorsOnDevNull)
{
    HelperRun helper(VEXMORA_CAPTURE_PROGRAM, {}, {.standardClosed = true});
    ASSERT_EQ(helper.Next(), "R");
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code error;
        EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(helper.Pid()) + "/fd/" + std::to_string(fd),
                                                error),
                  "/dev/null")
            << fd;
    }
    auto limits = Limits(helper.Pid());
    EXPECT_EQ(limits["Max open files"], "2 2");
    EXPECT_EQ(limits["Max file size"], "0 0");
    EXPECT_EQ(limits["Max processes"], "0 0");
    EXPECT_EQ(StatusField(helper.Pid(), "Seccomp"), "2") << "a seccomp filter";

    const std::string address = "rtsp://192.0.2.2/confined.rm";
    tun->Inject(BuildPacket({.payload = "DESCRIBE " + address + " RTSP/1.0\r\n\r\n"}));
    std::string expected(1, CaptureMessage::Address);
    AppendAddress(expected, address);
    EXPECT_EQ(helper.Next(), expected);
    helper.CloseWindow();
    const int status = helper.WaitStatus();
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// With no interface that is up, not loopback and holds an IPv4 address (here
// one that holds IPv6 only), the helper watches loopback, and finds it
// without resolving anything: under a host name that nothing resolves, set
// up while it holds the capability, it still captures.
TEST_F(CaptureHelper, WithoutAnIpv4InterfaceItWatchesLoopbackResolvingNothing)
{
    tun->SetUp(false);
    const TunInterface ipv6Only("vxsix0", "2001:db8::1", 64);
    const HostNameNamespace unresolvable("vexmora-nowhere.invalid");
    HelperRun helper(VEXMORA_CAPTURE_PROGRAM, {});
    ASSERT_EQ(helper.Next(), "R");

    constexpr Ipv4Address loopback{{127, 0, 0, 1}};
    const sockaddr_in at = SocketAddress(loopback, 8554);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    const std::string address = "rtsp://127.0.0.1/loopback.rm";
    const std::string request = "DESCRIBE " + address + " RTSP/1.0\r\n\r\n";
    ASSERT_EQ(send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string expected(1, CaptureMessage::Address);
    AppendAddress(expected, address);
    EXPECT_EQ(helper.Next(), expected);
    close(client);
    close(listener);
}

// Whatever else holds descriptor 3, the helper sets nothing up, so no packet
// socket can take the channel's place.
TEST_F(CaptureHelper, StartedWithoutItsChannelItSetsNothingUp)
{
    const std::vector<std::pair<const char*, Slot>> cases = {
        {"closed", Slot::Closed},
        {"a file", Slot::File},
        {"a stream socket", Slot::StreamSocket},
        {"a datagram socket", Slot::DatagramSocket},
    };
    for (const auto& [what, slot] : cases) {
        SCOPED_TRACE(what);
        HelperRun helper(VEXMORA_CAPTURE_PROGRAM, {}, {.slot = slot});
        const int status = helper.WaitStatus(5s);
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), NoChannelStatus);
        EXPECT_EQ(tun->Promiscuity(), 0);
    }
}

// The helper's own failures keep their codes. With room for the packet
// socket (descriptor 4) and no more, the interface listing that follows runs
// out of descriptors. Any lower limit leaves the loader no room to load the
// program's libraries.
TEST_F(CaptureHelper, ReportsRunningOutOfDescriptorsAsSuch)
{
    HelperRun helper(VEXMORA_CAPTURE_PROGRAM, {}, {.descriptorLimit = 5});
    EXPECT_EQ(helper.Next(), FailureMessage(EMFILE));
    const int status = helper.WaitStatus();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

} // namespace
