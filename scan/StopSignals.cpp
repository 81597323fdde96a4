#include "StopSignals.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <linux/limits.h>
#include <unistd.h>

namespace {

constexpr int HandledSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A signal handler reaches nothing but statics, and only through
// async-signal-safe calls.
volatile std::sig_atomic_t received = 0;
std::atomic<bool> requested{false};
std::atomic<int> input{-1};
int emptyInput = -1;
int temporaryFolder = -1;
char temporaryName[NAME_MAX + 1];
struct sigaction previous[std::size(HandledSignals)];

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

void OnStopSignal(int number)
{
    if (received == 0) {
        received = number;
        requested = true;
        // The read under way returns EINTR (no SA_RESTART); one that had not
        // begun yet reads the end of /dev/null instead of waiting.
        const int reading = input.load();
        if (reading >= 0 && emptyInput >= 0)
            ::dup2(emptyInput, reading);
        return;
    }
    if (temporaryFolder >= 0)
        ::unlinkat(temporaryFolder, temporaryName, 0);
    ::_exit(128 + number);
}

} // namespace

StopSignalsHeld::StopSignalsHeld()
{
    sigset_t stop;
    ::sigemptyset(&stop);
    for (const int number : HandledSignals)
        ::sigaddset(&stop, number);
    ::sigprocmask(SIG_BLOCK, &stop, &before);
}

StopSignalsHeld::~StopSignalsHeld()
{
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

StopSignals::StopSignals()
{
    emptyInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    // One handler at a time: a second signal always finds the first's work done.
    ::sigemptyset(&action.sa_mask);
    for (const int number : HandledSignals)
        ::sigaddset(&action.sa_mask, number);
    action.sa_flags = 0;
    for (std::size_t i = 0; i < std::size(HandledSignals); ++i) {
        // A signal ignored from the start stays ignored, as nohup and a
        // shell's background jobs expect.
        ::sigaction(HandledSignals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN)
            ::sigaction(HandledSignals[i], &action, nullptr);
    }
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < std::size(HandledSignals); ++i)
        ::sigaction(HandledSignals[i], &previous[i], nullptr);
    Forget();
    input = -1;
    if (emptyInput >= 0)
        ::close(emptyInput);
    emptyInput = -1;
    received = 0;
    requested = false;
}

int StopSignals::Received() const
{
    return received;
}

const std::atomic<bool>& StopSignals::Requested()
{
    return requested;
}

void StopSignals::Reading(int descriptor)
{
    input = descriptor;
    // A signal that came before the descriptor was known still ends its reading.
    if (descriptor >= 0 && received != 0 && emptyInput >= 0)
        ::dup2(emptyInput, descriptor);
}

void StopSignals::RemoveOnSecondSignal(int folder, const std::string& name)
{
    // The handler never sees half a name.
    const StopSignalsHeld held;
    if (folder < 0 || name.empty() || name.size() > NAME_MAX) {
        temporaryFolder = -1;
        return;
    }
    std::memcpy(temporaryName, name.c_str(), name.size() + 1);
    temporaryFolder = folder;
}
