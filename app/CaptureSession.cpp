#include "CaptureSession.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

// A wait for the helper's next message: an event loop, so the window keeps
// handling its events, until the channel turns readable, the time given has
// passed or the wait is called off. Waits nest when a loop runs inside
// another's wait; only the innermost watches its channel, since outer ones
// cannot act before it returns, and each called-off wait tries again once
// control is back in it. A wait can also end for neither reason: when the
// application quits, every event loop ends, and a new one returns at once.
class PacketWait {
public:
    PacketWait(CaptureSession& owner, int descriptor, std::optional<std::chrono::milliseconds> timeout = {});
    PacketWait(const PacketWait&) = delete;
    PacketWait& operator=(const PacketWait&) = delete;
    ~PacketWait();

    // False when the wait ended for none of its reasons.
    bool Run()
    {
        loop.exec();
        return woken;
    }
    // Disables the notifier first: its descriptor may be closed next.
    void CallOff();

private:
    void Wake();

    CaptureSession& session;
    QEventLoop loop;
    QSocketNotifier notifier;
    QTimer timer;
    bool woken = false;
};

PacketWait::PacketWait(CaptureSession& owner, int descriptor, std::optional<std::chrono::milliseconds> timeout)
    : session(owner), notifier(descriptor, QSocketNotifier::Read)
{
    session.CallOffWaits();
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [this] { Wake(); });
    if (timeout) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, [this] { Wake(); });
        timer.start(*timeout);
    }
    session.waits.push_back(this);
}

PacketWait::~PacketWait()
{
    std::erase(session.waits, this);
}

void PacketWait::Wake()
{
    woken = true;
    loop.quit();
}

void PacketWait::CallOff()
{
    notifier.setEnabled(false);
    timer.stop();
    Wake();
}

CaptureSession::CaptureSession(std::unique_ptr<CaptureChannel> helperChannel, std::function<void()> endTheCapture)
    : channel(std::move(helperChannel)), endCapture(std::move(endTheCapture))
{
}

CaptureSession::~CaptureSession() = default;

void CaptureSession::CallOffWaits()
{
    for (PacketWait* wait : waits)
        wait->CallOff();
}

CaptureSession::Started CaptureSession::Start()
{
    CallOffWaits();
    const std::uint64_t thisStart = ++starts;
    const std::uint64_t endsAtStart = ends;
    if (channel->Start() != 0)
        return Started::Failed;
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + channel->SetUpTime();
    for (;;) {
        if (channel->SetUp() == 0)
            return Started::Capturing;
        if (channel->LastError() != EAGAIN)
            return Started::Failed;
        // The channel keeps the deadline; this one, no earlier than the
        // channel's, only wakes the wait for it to say so.
        const auto left = std::max(ceil<milliseconds>(deadline - steady_clock::now()), milliseconds(1));
        if (!PacketWait(*this, channel->WaitHandle(), left).Run())
            endCapture();
        // A later start has replaced this helper already.
        if (starts != thisStart)
            return Started::CalledOff;
        if (ends != endsAtStart) {
            channel->Stop();
            return Started::CalledOff;
        }
    }
}

void CaptureSession::Close()
{
    CallOffWaits();
    channel->Stop();
}

void CaptureSession::End()
{
    ++ends;
    CallOffWaits();
}

CaptureSession::Received CaptureSession::Receive(std::uint64_t endsAtStart,
                                                 std::optional<std::chrono::steady_clock::time_point> finishBy)
{
    using Kind = Received::Kind;
    using namespace std::chrono;
    for (;;) {
        if (const auto address = channel->TryNextAddress())
            return {Kind::Address, *address};
        if (channel->LastError() != EAGAIN)
            return {Kind::Failure, {}};
        std::optional<milliseconds> left;
        if (finishBy) {
            if (!channel->FinishPending())
                return {Kind::Ended, {}};
            left = ceil<milliseconds>(*finishBy - steady_clock::now());
            if (*left <= milliseconds::zero())
                return {Kind::TimedOut, {}};
        }
        const int descriptor = channel->WaitHandle();
        if (descriptor == -1)
            return {Kind::Failure, {}};
        if (!PacketWait(*this, descriptor, left).Run())
            endCapture();
        if (ends != endsAtStart)
            return {Kind::Ended, {}};
    }
}
