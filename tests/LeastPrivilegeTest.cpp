// The installed program captures for an ordinary user through the capture
// helper that grant-capture.sh gave CAP_NET_RAW for one group, while the
// window's own process holds no capability: code that a user makes Qt load
// into the window (here a platform-theme plugin that tries a packet socket)
// gets nothing. A user outside the group cannot run the helper at all. The
// users and the group are made for the test and removed after it.
#include "FilmNetwork.h"
#include "GrantedInstallation.h"
#include "PrivateNetwork.h"
#include "ReadFile.h"
#include "TestUsers.h"

#include "ChildProcess.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string Suffix = std::to_string(getpid());
const std::string GroupName = "vxlp" + Suffix;

// A field of /proc/PID/status, such as "CapEff", or empty when the process
// is gone.
std::string StatusField(pid_t pid, const std::string& field)
{
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":\t"))
            return line.substr(field.size() + 2);
    }
    return {};
}

// The lines of `text` that begin with `kind`.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& kind)
{
    std::istringstream lines(text);
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(kind))
            found.push_back(line);
    }
    return found;
}

// The children of `pid`: with one thread doing the forking, its task's list.
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::istringstream children(ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> pids;
    for (pid_t child = 0; children >> child;)
        pids.push_back(child);
    return pids;
}

// The granted installation, with a second install over the grant, as an
// administrator may do with an unchanged build: every test runs on that.
// Beside the member stands a user outside the group.
class Installation : public GrantedInstallation {
public:
    Installation() : GrantedInstallation("vexmora-least-privilege", GroupName, "lpm")
    {
        fs::create_directories(PluginPath() / "platformthemes");
        fs::copy_file(VEXMORA_PROBE_PLUGIN, PluginPath() / "platformthemes" / fs::path(VEXMORA_PROBE_PLUGIN).filename());
        InstallAgain();
        outsider = std::make_unique<TestUser>("lpo");
    }

    // A folder for QT_PLUGIN_PATH, holding platformthemes/ with the probe.
    fs::path PluginPath() const { return Prefix() / "probe-plugins"; }

    std::unique_ptr<TestUser> outsider;
};

// The test launcher, started as `user` with a bare environment plus `extra`:
// the list goes to a file, standard error to another that grows as it runs.
class UserWindow {
public:
    UserWindow(const Installation& installation, const TestUser& user, const std::vector<std::string>& arguments,
               const std::vector<std::string>& extra = {})
    {
        if (!files.isValid())
            throw std::runtime_error("no temporary folder");
        const int results = Create(ResultsPath());
        const int log = Create(LogPath());
        std::vector<std::string> command = installation.LauncherAs(user);
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<std::string> environment = GrantedInstallation::LauncherEnvironment(user);
        environment.insert(environment.end(), extra.begin(), extra.end());
        pid = fork();
        if (pid == 0)
            Exec(command, environment, results, log);
        close(results);
        close(log);
        if (pid < 0)
            throw std::runtime_error("fork failed");
    }
    UserWindow(const UserWindow&) = delete;
    UserWindow& operator=(const UserWindow&) = delete;
    ~UserWindow()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    pid_t Pid() const { return pid; }
    std::string Log() const { return ReadFile(LogPath()); }
    std::string Results() const { return ReadFile(ResultsPath()); }

    bool WaitForLog(const std::string& text, std::chrono::seconds timeout = 30s) const
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (Log().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !Running())
                return Log().find(text) != std::string::npos;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    // The exit status, or nullopt when it has not ended normally in time.
    std::optional<int> WaitForExit(std::chrono::seconds timeout = 30s)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

private:
    // Leaves an ended child to WaitForExit.
    bool Running() const
    {
        siginfo_t ended{};
        return pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0
               && ended.si_pid == 0;
    }

    std::string ResultsPath() const { return files.filePath(QStringLiteral("results")).toStdString(); }
    std::string LogPath() const { return files.filePath(QStringLiteral("log")).toStdString(); }

    static int Create(const std::string& path)
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot create " + path);
        return fd;
    }

    [[noreturn]] static void Exec(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                                  int output, int errors)
    {
        dup2(output, STDOUT_FILENO);
        dup2(errors, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& variable : environment)
            envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    QTemporaryDir files;
    pid_t pid = -1;
};

constexpr const char* NoCapabilities = "0000000000000000";

class LeastPrivilege : public testing::Test {
protected:
    static void SetUpTestSuite() { installation.Make(); }
    static void TearDownTestSuite() { installation.Undo(); }

    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(installation) << installation.Failure();
        ASSERT_TRUE(files.isValid());
        network = std::make_unique<FilmNetwork>();
    }

    void TearDown() override { network.reset(); }

    static void RunClient(const QString& program, const QStringList& arguments)
    {
        QProcess client;
        client.start(program, arguments);
        ASSERT_TRUE(client.waitForFinished(30000)) << program.toStdString();
    }

    // A member of the group captures the film network's traffic with the
    // window, which is closed by SIGTERM once both addresses are listed.
    void CaptureAsMember(const std::vector<std::string>& environment = {})
    {
        UserWindow window(*installation, *installation->member, {"--start", "--answer", "no", "--results", "-"},
                          environment);
        ASSERT_TRUE(window.WaitForLog("capturing\n")) << window.Log();
        ExpectNoCapabilities(window.Pid(), "the window");
        ExpectCaptureByHelper(window.Pid());

        RunClient(QStringLiteral("curl"), FilmNetwork::FetchPlaylist(files.filePath(QStringLiteral("got.asx"))));
        RunClient(QStringLiteral("ffprobe"), FilmNetwork::OpenRtspFilm());
        EXPECT_TRUE(window.WaitForLog("listed\t" + FilmNetwork::RtspFilm + "\n")) << window.Log();
        ExpectNoCapabilities(window.Pid(), "the window");

        kill(window.Pid(), SIGTERM);
        EXPECT_EQ(window.WaitForExit(), 0) << window.Log();
        EXPECT_EQ(window.Results(), FilmNetwork::PlaylistFilm + "\r\n" + FilmNetwork::RtspFilm + "\r\n");
        // The close asked the save offer, and nothing else was shown.
        EXPECT_EQ(LinesStartingWith(window.Log(), "box\t"),
                  std::vector<std::string>{"box\tConfirm\t4\t是否保存结果?\tForm1"})
            << window.Log();
        // The window kept to the runtime folder it was given: a folder Qt made
        // of its own in /tmp would outlive the user.
        EXPECT_FALSE(fs::exists(installation->member->QtOwnRuntimeFolder()));
        log = window.Log();
    }

    static void ExpectNoCapabilities(pid_t pid, const std::string& which)
    {
        for (const char* set : {"CapEff", "CapPrm", "CapAmb"})
            EXPECT_EQ(StatusField(pid, set), NoCapabilities) << which << ", " << set;
    }

    // The window's one child is the installed helper, which has given up its
    // capability once its socket was set up and can gain none again.
    void ExpectCaptureByHelper(pid_t window) const
    {
        const std::vector<pid_t> children = ChildrenOf(window);
        ASSERT_EQ(children.size(), 1u);
        std::error_code error;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(children.front()) + "/exe", error),
                  installation->Helper());
        ExpectNoCapabilities(children.front(), "the helper");
        EXPECT_EQ(StatusField(children.front(), "NoNewPrivs"), "1");
    }

    static inline SuiteInstallation<Installation> installation;
    QTemporaryDir files;
    std::unique_ptr<FilmNetwork> network;
    std::string log;
};

TEST_F(LeastPrivilege, AGroupMemberCapturesThroughTheHelperWhileTheWindowHoldsNoCapability)
{
    CaptureAsMember();
}

TEST_F(LeastPrivilege, APluginLoadedIntoTheWindowIsRefusedAPacketSocketWhileCaptureWorks)
{
    CaptureAsMember({"QT_PLUGIN_PATH=" + installation->PluginPath().string(),
                     "QT_QPA_PLATFORMTHEME=vexmora-packet-socket-probe"});
    // Loaded once, and refused with EPERM.
    EXPECT_EQ(LinesStartingWith(log, "probe\t"),
              std::vector<std::string>{"probe\tpacket-socket\t" + std::to_string(EPERM)})
        << log;
}

// Installing over the granted, unchanged helper sets its mode again, and the
// file keeps its group and its capability: that mode lets no one else run it.
TEST_F(LeastPrivilege, InstallingAgainOverTheGrantKeepsTheHelperClosedToOthers)
{
    const std::string helper = installation->Helper().string();
    struct stat status {};
    ASSERT_EQ(lstat(helper.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0750u);
    EXPECT_EQ(status.st_uid, 0u);
    const group* owners = getgrgid(status.st_gid);
    ASSERT_NE(owners, nullptr);
    EXPECT_EQ(owners->gr_name, GroupName);
    EXPECT_EQ(RunProgram("/usr/sbin/getcap", {helper}).output, helper + " cap_net_raw=ep\n");
}

TEST_F(LeastPrivilege, AUserOutsideTheGroupGetsError13AndTheWindowCloses)
{
    UserWindow window(*installation, *installation->outsider, {"--start", "--answer", "no", "--results", "-"});
    EXPECT_EQ(window.WaitForExit(), 0) << window.Log();
    EXPECT_EQ(LinesStartingWith(window.Log(), "box\t"), std::vector<std::string>{"box\tvexmora\t0\tError:13\tForm1"}) << window.Log();
    EXPECT_EQ(window.Log().find("capturing"), std::string::npos) << window.Log();
    EXPECT_EQ(window.Results(), "");
}

} // namespace
