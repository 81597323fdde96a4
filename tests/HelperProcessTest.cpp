// The window's side of the capture helper as a real child process: stand-ins
// for the helper (a probe program and small shell scripts) play its part.
#include "CaptureBench.h"
#include "HelperProcess.h"
#include "HelperSetUp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// True when `pid` is no child of ours left to reap.
bool Reaped(pid_t pid)
{
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Waits up to 5 s for the helper's next address or failure.
std::optional<std::string_view> NextAddress(HelperProcess& helper)
{
    pollfd wait{helper.WaitHandle(), POLLIN, 0};
    poll(&wait, 1, 5000);
    return helper.TryNextAddress();
}

// A shell command that sends the Address message of `addresses` (no '\\',
// '%' or quote in them), each entry's length as octal escapes.
std::string SendAddresses(std::initializer_list<std::string_view> addresses)
{
    std::string command = "printf 'A";
    for (const std::string_view address : addresses) {
        char length[9];
        std::snprintf(length, sizeof length, "\\%03o\\%03o", static_cast<unsigned>(address.size() >> 8),
                      static_cast<unsigned>(address.size() & 0xFF));
        command.append(length).append(address);
    }
    return command + "' >&3";
}

// Helper stand-ins written as shell scripts into a folder of their own.
class Scripts {
public:
    std::string Write(const std::string& name, const std::string& body)
    {
        const std::string path = folder.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    QTemporaryDir folder;
};

TEST(HelperProcess, StartsTheHelperWithItsChannelAloneAndAnEmptyEnvironment)
{
    // Neither reaches the helper: the environment is not passed on, and the
    // descriptor, though inheritable, is not the channel.
    setenv("VEXMORA_NOT_FOR_THE_HELPER", "1", 1);
    const int inheritable = open("/dev/null", O_RDONLY);
    HelperProcess helper(VEXMORA_HELPER_PROBE);
    ASSERT_EQ(StartAndSetUp(helper), 0) << helper.LastError();
    const auto report = NextAddress(helper);
    close(inheritable);
    unsetenv("VEXMORA_NOT_FOR_THE_HELPER");
    ASSERT_TRUE(report) << helper.LastError();
    const std::string text(*report);
    const std::string prefix = "arguments=1 environment=0 descriptors=";
    ASSERT_THAT(text, testing::StartsWith(prefix));
    std::vector<int> beyondStandard;
    std::istringstream descriptors(text.substr(prefix.size()));
    for (std::string fd; std::getline(descriptors, fd, ',');) {
        if (std::stoi(fd) > 2)
            beyondStandard.push_back(std::stoi(fd));
    }
    EXPECT_THAT(beyondStandard, ElementsAre(3)) << "the channel alone beside the standard three";

    const pid_t pid = helper.Pid();
    helper.Stop();
    EXPECT_TRUE(Reaped(pid));
    EXPECT_EQ(helper.WaitHandle(), -1);
    EXPECT_EQ(helper.LastError(), EBADF);
}

TEST(HelperProcess, AStartThatFailsGivesItsCode)
{
    Scripts scripts;
    const std::string notExecutable = scripts.Write("not-executable", "printf R >&3");
    using std::filesystem::perms;
    std::filesystem::permissions(notExecutable, perms::owner_read | perms::owner_write);
    struct Case {
        const char* what;
        std::string program;
        int code;
    };
    const std::vector<Case> cases = {
        {"missing", scripts.folder.filePath(QStringLiteral("missing")).toStdString(), ENOENT},
        {"not executable", notExecutable, EACCES},
        {"ends without a word", scripts.Write("ends", "exit 0"), ECONNRESET},
        {"a failed step", scripts.Write("fails", "printf E100 >&3"), 100},
        {"the largest code", scripts.Write("largest", "printf E4294967295 >&3"), -1},
        {"an unknown message", scripts.Write("unknown", "printf X >&3"), EPROTO},
        {"a code too large", scripts.Write("too-large", "printf E4294967296 >&3"), EPROTO},
        {"a code not a number", scripts.Write("not-a-number", "printf E12x >&3"), EPROTO},
        {"an address first", scripts.Write("address-first", SendAddresses({"rtsp://a/1.rm"})), EPROTO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HelperProcess helper(c.program);
        EXPECT_EQ(StartAndSetUp(helper), -1);
        EXPECT_EQ(helper.LastError(), c.code);
        const pid_t pid = helper.Pid();
        helper.Stop();
        EXPECT_TRUE(pid == -1 || Reaped(pid));
    }
}

// Each message's addresses come out one by one, in order. A malformed
// message gives none of its addresses.
TEST(HelperProcess, AHelperThatEndsMidCaptureEndsTheCaptureWithACode)
{
    Scripts scripts;
    const std::string ready = "printf R >&3; " + SendAddresses({"rtsp://a/1.rm"}) + "; ";
    const std::string two = SendAddresses({"rtsp://a/2.rm", "mms://b/3.wmv"});
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> addresses;
        int code;
    };
    const std::vector<Case> cases = {
        {"dies", ready + "kill -KILL $$", {"rtsp://a/1.rm"}, ECONNRESET},
        {"ends", ready, {"rtsp://a/1.rm"}, ECONNRESET},
        {"reports", ready + two + "; printf E100 >&3", {"rtsp://a/1.rm", "rtsp://a/2.rm", "mms://b/3.wmv"}, 100},
        {"ready twice", ready + "printf R >&3; exec sleep 5", {"rtsp://a/1.rm"}, EPROTO},
        {"no address", ready + "printf A >&3; exec sleep 5", {"rtsp://a/1.rm"}, EPROTO},
        {"an address of no bytes", ready + "printf 'A\\000\\001x\\000\\000' >&3; exec sleep 5", {"rtsp://a/1.rm"}, EPROTO},
        {"a length running past the message", ready + "printf 'A\\000\\001x\\000\\003ab' >&3; exec sleep 5",
         {"rtsp://a/1.rm"}, EPROTO},
        {"half a length", ready + "printf 'A\\000\\001x\\000' >&3; exec sleep 5", {"rtsp://a/1.rm"}, EPROTO},
        {"an address without its length", ready + "printf Artsp://a/2.rm >&3; exec sleep 5", {"rtsp://a/1.rm"},
         EPROTO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HelperProcess helper(scripts.Write(c.what, c.body));
        ASSERT_EQ(StartAndSetUp(helper), 0) << helper.LastError();
        for (const std::string& address : c.addresses)
            EXPECT_EQ(NextAddress(helper), address);
        EXPECT_EQ(NextAddress(helper), std::nullopt);
        EXPECT_EQ(helper.LastError(), c.code);
        const pid_t pid = helper.Pid();
        helper.Stop();
        EXPECT_TRUE(Reaped(pid));
    }
}

// A helper that neither ends with its channel nor on SIGTERM is killed, so
// a start or a stop never waits for long and leaves no process behind.
TEST(HelperProcess, AHelperThatWillNotEndIsKilled)
{
    Scripts scripts;
    HelperProcess helper(scripts.Write("stubborn", "trap '' TERM; printf R >&3; while :; do sleep 0.1; done"));
    ASSERT_EQ(StartAndSetUp(helper), 0) << helper.LastError();
    const pid_t pid = helper.Pid();
    const auto start = std::chrono::steady_clock::now();
    helper.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(Reaped(pid));
    EXPECT_EQ(helper.Pid(), -1);
}

TEST(HelperProcess, TheHelperIsFoundBesideTheProgram)
{
    // Test programs are built one folder below the top of the build tree, as
    // the window is.
    EXPECT_TRUE(std::filesystem::equivalent(HelperProgramPath(), VEXMORA_CAPTURE_PROGRAM));
}

TEST(HelperProcess, TheWindowShowsTheCodeOfAHelperThatCannotStart)
{
    CaptureBench bench(std::make_unique<HelperProcess>("/nonexistent/vexmora-capture"));
    bench.Start();
    ASSERT_EQ(bench.boxes.size(), 1u) << "an empty list brings no save offer";
    EXPECT_EQ(bench.boxes[0].text, QStringLiteral("Error:2"));
    EXPECT_EQ(bench.closes.count, 1);
    EXPECT_FALSE(bench.window->isVisible());
    EXPECT_FALSE(bench.window->Timer1->isActive());
}

TEST(HelperProcess, TheWindowReportsAHelperThatDiesLikeAFailedReceive)
{
    Scripts scripts;
    CaptureBench bench(std::make_unique<HelperProcess>(scripts.Write(
        "dies", "printf R >&3; " + SendAddresses({"rtsp://a/1.rm", "rtsp://a/1.rm"}) + "; kill -KILL $$")));
    bench.Start();
    bench.RunCapture();
    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm"));
    ASSERT_EQ(bench.boxes.size(), 2u);
    EXPECT_EQ(bench.boxes[0].text, QStringLiteral("Error:104"));
    EXPECT_EQ(bench.boxes[1].text, QStringLiteral("是否保存结果?"));
    EXPECT_EQ(bench.closes.count, 1);
    EXPECT_FALSE(bench.window->isVisible());
    EXPECT_FALSE(bench.window->Capturing);
}

// A confined helper that makes a call its allow-list lacks is killed with
// SIGSYS; the window reports that as it does any helper that dies.
TEST(HelperProcess, TheWindowReportsAHelperKilledByItsConfinementLikeOneThatDies)
{
    Scripts scripts;
    CaptureBench bench(std::make_unique<HelperProcess>(
        scripts.Write("forbidden", std::string("exec '") + VEXMORA_CONFINEMENT_PROBE + "' open")));
    bench.Start();
    bench.RunCapture();
    ASSERT_EQ(bench.boxes.size(), 1u) << "an empty list brings no save offer";
    EXPECT_EQ(bench.boxes[0].text, QStringLiteral("Error:104"));
    EXPECT_EQ(bench.closes.count, 1);
    EXPECT_FALSE(bench.window->Capturing);
}

// A helper that never says whether it could set up: the window goes on
// handling its events (here a timer's) all the while, and reports the
// time-out once the set-up time (made short here) is up.
TEST(HelperProcess, TheWindowHandlesItsEventsWhileAHelperSetsUp)
{
    Scripts scripts;
    auto channel = std::make_unique<HelperProcess>(scripts.Write("silent", "exec sleep 60"));
    channel->SetSetUpTime(500ms);
    CaptureBench bench(std::move(channel));
    int ticksBeforeTheReport = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticksBeforeTheReport += bench.boxes.empty() ? 1 : 0; });
    ticker.start(10);
    QElapsedTimer waited;
    waited.start();
    bench.Start();
    EXPECT_GE(waited.elapsed(), 500) << "timed out early";
    EXPECT_GE(ticksBeforeTheReport, 5) << "the timer hardly ran during the wait";
    ASSERT_EQ(bench.boxes.size(), 1u);
    EXPECT_EQ(bench.boxes[0].text, QStringLiteral("Error:110"));
    EXPECT_EQ(bench.closes.count, 1);
    EXPECT_FALSE(bench.window->isVisible());
    EXPECT_FALSE(bench.window->Timer1->isActive());
}

// A close of the window, or the application's end, while the helper sets up
// ends the wait and the helper at once, with nothing to report. The start
// runs from the application's own event loop, as a click does.
TEST(HelperProcess, AnEndWhileTheHelperSetsUpEndsItAtOnce)
{
    struct Case {
        const char* what;
        std::function<void(TForm1&)> end;
    };
    const std::vector<Case> cases = {
        {"window closed", [](TForm1& window) { window.close(); }},
        {"application quit", [](TForm1&) { QApplication::quit(); }},
    };
    Scripts scripts;
    const std::string silent = scripts.Write("silent", "exec sleep 60");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto channel = std::make_unique<HelperProcess>(silent);
        const HelperProcess& helper = *channel;
        CaptureBench bench(std::move(channel));
        pid_t settingUp = -1;
        QTimer::singleShot(0, bench.window.get(), [&] { bench.Start(); });
        QTimer::singleShot(200, bench.window.get(), [&] {
            settingUp = helper.Pid();
            c.end(*bench.window);
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(1); });
        watchdog.start(20000);
        QElapsedTimer waited;
        waited.start();
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_LT(waited.elapsed(), 5000);
        EXPECT_TRUE(bench.boxes.empty()) << bench.boxes.front().text.toStdString();
        EXPECT_FALSE(bench.window->isVisible());
        EXPECT_FALSE(bench.window->Timer1->isActive());
        EXPECT_FALSE(bench.window->Capturing);
        EXPECT_EQ(helper.Pid(), -1);
        EXPECT_TRUE(settingUp > 0 && Reaped(settingUp));
    }
}

// A second click on 启动 while the first helper sets up replaces it: the
// first start ends without a word, the second one captures.
TEST(HelperProcess, AStartWhileTheHelperSetsUpReplacesIt)
{
    Scripts scripts;
    const std::string marker = scripts.folder.filePath(QStringLiteral("started-once")).toStdString();
    auto channel = std::make_unique<HelperProcess>(scripts.Write(
        "ready-the-second-time",
        "if [ -e '" + marker + "' ]; then printf R >&3; else : > '" + marker + "'; fi; exec sleep 60"));
    const HelperProcess& helper = *channel;
    CaptureBench bench(std::move(channel));
    pid_t first = -1;
    QTimer::singleShot(200, bench.window.get(), [&] {
        first = helper.Pid();
        bench.Start();
    });
    QElapsedTimer waited;
    waited.start();
    bench.Start();
    EXPECT_LT(waited.elapsed(), 5000);
    EXPECT_TRUE(bench.boxes.empty()) << bench.boxes.front().text.toStdString();
    EXPECT_TRUE(bench.window->Timer1->isActive());
    EXPECT_TRUE(first > 0 && Reaped(first));
    EXPECT_GT(helper.Pid(), 0);
    EXPECT_NE(helper.Pid(), first);
}

} // namespace
