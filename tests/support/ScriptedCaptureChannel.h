#pragma once

#include "CaptureChannel.h"

#include <deque>
#include <string>
#include <vector>

// A capture channel that plays a script in-process, for testing the window's
// capture without a helper program: a start can be made to fail with a
// chosen code; the running helper delivers a queue of addresses, "none ready
// yet" moments and failures; every call is recorded.
//
// Helpers are numbered from 1 in the order started. The calls are recorded as
// "Start 1" (a failed one too), "TryNextAddress 1", "RequestFinish 1" and
// "Stop 1"; a Stop while
// none runs, and WaitHandle, are not recorded. A helper whose start failed
// runs until stopped, as a process would until reaped.
//
// WaitHandle gives one real descriptor (an eventfd), readable exactly while
// the queue is not empty, so an event loop can wait on it; a "none ready"
// entry makes it readable too and then answers one try with EAGAIN, as a
// spurious wake-up would.
class ScriptedCaptureChannel final : public CaptureChannel {
public:
    ScriptedCaptureChannel();
    ScriptedCaptureChannel(const ScriptedCaptureChannel&) = delete;
    ScriptedCaptureChannel& operator=(const ScriptedCaptureChannel&) = delete;
    ~ScriptedCaptureChannel() override;

    // The next start fails with `errorCode`.
    void FailNextStart(int errorCode) { startFailures.push_back(errorCode); }

    void QueueAddress(std::string address);
    void QueueNoneReady();
    void QueueFailure(int errorCode);
    // The helper's answer to a finish request: what was queued before it
    // completes the request.
    void QueueFinished();
    std::size_t Queued() const { return deliveries.size(); }

    const std::vector<std::string>& Calls() const { return calls; }
    // The number of the running helper; 0 while none runs.
    int Running() const { return running; }

    int Start() override;
    // A started helper is set up at once.
    int SetUp() override { return running == 0 ? Fail(EBADF) : 0; }
    std::optional<std::string_view> TryNextAddress() override;
    int RequestFinish() override;
    bool FinishPending() const override { return finishesPending > 0; }
    int WaitHandle() override;
    void Stop() override;
    int LastError() const override { return lastError; }

private:
    struct Delivery {
        enum class Kind { Address, NoneReady, Failure, Finished } kind;
        std::string address;
        int errorCode = 0;
    };

    void Record(const char* call) { calls.push_back(call + (" " + std::to_string(running))); }
    int Fail(int code);
    void UpdateReadiness();

    std::deque<int> startFailures;
    std::deque<Delivery> deliveries;
    std::string delivered;
    std::vector<std::string> calls;
    int started = 0;
    int finishesPending = 0;
    int running = 0;
    int lastError = 0;
    int readiness = -1;
};
