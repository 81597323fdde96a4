// The window's side of the capture helper as a real child process, without
// the window: stand-ins for the helper (a probe program and small shell
// scripts) play its part.
#include "HelperProcess.h"
#include "HelperScripts.h"
#include "HelperSetUp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using testing::ElementsAre;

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
    HelperScripts scripts;
    const std::string notExecutable = scripts.Write("not-executable", "printf R >&3");
    using std::filesystem::perms;
    std::filesystem::permissions(notExecutable, perms::owner_read | perms::owner_write);
    struct Case {
        const char* what;
        std::string program;
        int code;
    };
    const std::vector<Case> cases = {
        {"missing", (scripts.folder / "missing").string(), ENOENT},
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
    HelperScripts scripts;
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
// a start or a stop never waits for it and leaves no process behind.
TEST(HelperProcess, AHelperThatWillNotEndIsKilled)
{
    HelperScripts scripts;
    HelperProcess helper(scripts.Write("stubborn", "trap '' TERM; printf R >&3; while :; do sleep 0.1; done"));
    ASSERT_EQ(StartAndSetUp(helper), 0) << helper.LastError();
    const pid_t pid = helper.Pid();
    helper.Stop();
    EXPECT_TRUE(Reaped(pid)) << "it ignores SIGTERM and never ends by itself";
    EXPECT_EQ(helper.Pid(), -1);
}

TEST(HelperProcess, TheHelperIsFoundBesideTheProgram)
{
    // Test programs are built one folder below the top of the build tree, as
    // the window is.
    EXPECT_TRUE(std::filesystem::equivalent(HelperProgramPath(), VEXMORA_CAPTURE_PROGRAM));
}

} // namespace
