#pragma once

#include <chrono>
#include <optional>
#include <string_view>

// The window's side of a capture helper: the separate program that holds the
// right to capture, sets the capture up and hands over, packet by packet, the
// stream address each one yields. One helper runs at a time; a start replaces
// the one before. Codes are errno values, as the helper reports its steps'
// failures.
class CaptureChannel {
public:
    // How long a helper may take to set the capture up, unless told.
    static constexpr std::chrono::milliseconds DefaultSetUpTime{10000};

    virtual ~CaptureChannel() = default;

    std::chrono::milliseconds SetUpTime() const { return setUpTime; }
    // Tests of a helper that never sets up set a short one.
    void SetSetUpTime(std::chrono::milliseconds time) { setUpTime = time; }

    // Ends the helper still running, if any (see Stop), and starts a fresh
    // one, which then sets the capture up (SetUp): 0 once it runs; -1 with
    // LastError() the reason no helper could be started.
    virtual int Start() = 0;

    // The started helper's set-up, without waiting: 0 once it captures; -1
    // with LastError() EAGAIN while the set-up is under way (WaitHandle turns
    // readable when it has an outcome), ETIMEDOUT once SetUpTime() has passed
    // since Start without one, or the code of the step that failed. Asked
    // until it gives anything but EAGAIN, before the first TryNextAddress.
    virtual int SetUp() = 0;

    // The next address the running helper handed over, valid until the next
    // call. None with LastError() EAGAIN while none is ready; any other code
    // means the capture has failed: the code of the helper's failed receive,
    // or of the channel's end when the helper ended without one.
    virtual std::optional<std::string_view> TryNextAddress() = 0;

    // Asks the running helper for the addresses its rule holds complete (the
    // thorough rule's unfinished texts); TryNextAddress hands them out after
    // those sent before, and FinishPending() turns false once they all have
    // been. 0; -1 with LastError() EBADF while no helper runs, or the code of
    // the failed send.
    virtual int RequestFinish() = 0;
    // True while a request's addresses have not all been handed out.
    virtual bool FinishPending() const = 0;

    // The descriptor that turns readable once SetUp or TryNextAddress has
    // something other than EAGAIN to give; -1 (EBADF) while no helper runs.
    virtual int WaitHandle() = 0;

    // Ends the running helper, and with it its capture, and releases all it
    // holds; nothing when none runs.
    virtual void Stop() = 0;

    virtual int LastError() const = 0;

private:
    std::chrono::milliseconds setUpTime = DefaultSetUpTime;
};
