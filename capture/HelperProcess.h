#pragma once

#include "CaptureChannel.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

// The capture helper as a child process: `program` started with `arguments`
// after its name (HelperOptions.h writes them) and an empty environment, the
// channel (CaptureProtocol.h) as its descriptor HelperChannel and no other
// descriptor of ours.
//
// Codes of its own: a program that cannot be started gives exec's errno
// (ENOENT when missing, EACCES when not ours to run); one that sends neither
// Ready nor a failure within SetUpTime() gives ETIMEDOUT; a channel that ends
// without a failure message, the helper having died or ended, gives
// ECONNRESET; a message the protocol does not know, or a malformed one, gives
// EPROTO, as does a Finished the window did not ask for. Nothing here waits
// for the helper: the caller waits on WaitHandle, through its own event loop
// or with poll.
//
// Stop closes our end of the channel, which ends a helper at once; one that
// is still there after a moment gets SIGTERM, then SIGKILL. Every helper is
// reaped by the Stop or Start that ends it, or by the destructor.
class HelperProcess final : public CaptureChannel {
public:
    explicit HelperProcess(std::string program, std::vector<std::string> arguments = {});
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() override;

    int Start() override;
    int SetUp() override;
    std::optional<std::string_view> TryNextAddress() override;
    int RequestFinish() override;
    bool FinishPending() const override { return finishesPending > 0; }
    int WaitHandle() override;
    void Stop() override;
    int LastError() const override { return lastError; }

    // The helper's process id; -1 while none is left to reap.
    pid_t Pid() const { return pid; }

private:
    int Spawn();
    // One whole message, kind byte included; none with LastError() set.
    std::optional<std::string_view> ReadMessage(int flags);
    int Fail(int code);

    std::string program;
    std::vector<std::string> arguments;
    pid_t pid = -1;
    int finishesPending = 0;
    int channel = -1;
    std::chrono::steady_clock::time_point setUpDeadline;
    std::vector<char> message;
    std::string_view unread; // the entries of the last message not yet handed out
    int lastError = 0;
};

// Where the window finds the helper: <its own folder>/../libexec/vexmora/
// vexmora-capture, in the build tree as once installed.
std::string HelperProgramPath();
