#pragma once

#include <atomic>
#include <csignal>
#include <string>

// Lets SIGINT, SIGTERM and SIGHUP end a scan in order instead of at once: the
// first such signal stops the reading (the read under way returns, and the
// input being read reads as ended from then on), so that what was found so
// far is still delivered; a second one ends the process at once, removing the
// output's temporary file first. The handlers are process-wide, so their state
// is too: one StopSignals at a time.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The number of the first signal received, or 0.
    int Received() const;

    // Set by the first signal, for work that cannot wait for a read to end
    // (a long decoding) to look at.
    static const std::atomic<bool>& Requested();

    // The descriptor being read, -1 while none; it reads as ended once a
    // signal has come.
    void Reading(int descriptor);

    // The temporary file that the second signal removes; the folder's
    // descriptor and the name must stay valid until Forget, and an empty name
    // forgets at once.
    void RemoveOnSecondSignal(int folder, const std::string& name);
    void Forget() { RemoveOnSecondSignal(-1, {}); }
};

// Keeps the stop signals waiting while it lives (they come once it ends), so
// that what is done in between is never cut in half: a temporary file created
// and then registered for removal is never left behind by a second signal
// that landed between the two.
class StopSignalsHeld {
public:
    StopSignalsHeld();
    ~StopSignalsHeld();
    StopSignalsHeld(const StopSignalsHeld&) = delete;
    StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

private:
    sigset_t before;
};
