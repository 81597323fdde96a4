#pragma once

#include "CaptureChannel.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

class PacketWait;

// The window's capture state beside TForm1::Capturing: the channel to the
// capture helper, the waits of the running capture loops, the count of the
// capture's ends and the slice of event handling. TForm1 owns it; its
// handlers (Button1Click, Timer1Timer, CheckSockError) drive it.
class CaptureSession {
public:
    // What one receive of a capture loop brings.
    struct Received {
        enum class Kind { Address, Failure, Ended, TimedOut } kind;
        std::string_view address; // an Address, valid until the next receive
    };

    // While addresses follow each other without a wait, the capture loop
    // handles the window's events once per slice rather than once per
    // address; a slice of zero handles them on every pass.
    static constexpr std::chrono::nanoseconds DefaultEventSlice = std::chrono::milliseconds(1);
    // How long 停止 waits for the helper's answer under the thorough rule;
    // past it the helper counts as stuck.
    static constexpr std::chrono::milliseconds DefaultFinishTime = std::chrono::seconds(5);

    // `endTheCapture` ends the window's capture (TForm1::EndCapture); it is
    // called when the application quits while a loop waits.
    CaptureSession(std::unique_ptr<CaptureChannel> helperChannel, std::function<void()> endTheCapture);
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;
    ~CaptureSession();

    // How a start ended.
    enum class Started {
        Capturing, // the helper has set the capture up
        Failed, // LastError() holds the code
        CalledOff, // the capture ended, or a later start replaced this one
    };

    // A fresh helper in place of the one before, and the wait for its
    // set-up (at most the channel's SetUpTime()), while which the window's
    // events are handled: a close or a quit meanwhile ends the wait and the
    // helper at once. Waits on the old helper are called off first and
    // watch the new one when they resume.
    Started Start();

    // Ends the running helper: the failure report's close.
    void Close();

    // Counts an end of the capture and calls off every wait. A loop notes
    // Ends() when it begins and ends as soon as it changes: Capturing alone
    // cannot tell, since a start after the end may run a fresh loop, which
    // sets Capturing again, nested inside one that must end.
    void End();
    std::uint64_t Ends() const { return ends; }

    // The next address the helper hands over, from the helper running at
    // each try. While none is ready the window's events are handled; a start
    // meanwhile calls the wait off, so the next try reads the new helper.
    // Ended when the capture ended during the wait (nothing to report); a
    // Failure leaves its code in LastError().
    //
    // With `finishBy`, the addresses of a finish request (RequestFinish),
    // waiting at most until then: Ended once all have come, TimedOut past
    // the deadline.
    Received Receive(std::uint64_t endsAtStart,
                     std::optional<std::chrono::steady_clock::time_point> finishBy = std::nullopt);

    // Asks the helper for what its rule holds complete (CaptureChannel::
    // RequestFinish): 0, or -1 with LastError().
    int RequestFinish() { return channel->RequestFinish(); }

    int LastError() const { return channel->LastError(); }

    std::chrono::nanoseconds EventSlice() const { return eventSlice; }
    // Tests that follow the loop pass by pass set zero.
    void SetEventSlice(std::chrono::nanoseconds slice) { eventSlice = slice; }

    std::chrono::milliseconds FinishTime() const { return finishTime; }
    // Tests of a helper that never answers set a short one.
    void SetFinishTime(std::chrono::milliseconds time) { finishTime = time; }

private:
    friend class PacketWait;
    void CallOffWaits();

    std::unique_ptr<CaptureChannel> channel;
    std::function<void()> endCapture;
    std::vector<PacketWait*> waits;
    std::uint64_t ends = 0;
    std::uint64_t starts = 0;
    std::chrono::nanoseconds eventSlice = DefaultEventSlice;
    std::chrono::milliseconds finishTime = DefaultFinishTime;
};
