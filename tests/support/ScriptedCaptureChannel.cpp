#include "ScriptedCaptureChannel.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

ScriptedCaptureChannel::ScriptedCaptureChannel() : readiness(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

ScriptedCaptureChannel::~ScriptedCaptureChannel()
{
    if (readiness >= 0)
        close(readiness);
}

int ScriptedCaptureChannel::Fail(int code)
{
    lastError = code;
    errno = code;
    return -1;
}

void ScriptedCaptureChannel::UpdateReadiness()
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(readiness, &count, sizeof count);
    if (!deliveries.empty()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(readiness, &one, sizeof one);
    }
}

void ScriptedCaptureChannel::QueueAddress(std::string address)
{
    deliveries.push_back({Delivery::Kind::Address, std::move(address)});
    UpdateReadiness();
}

void ScriptedCaptureChannel::QueueNoneReady()
{
    deliveries.push_back({Delivery::Kind::NoneReady, {}});
    UpdateReadiness();
}

void ScriptedCaptureChannel::QueueFailure(int errorCode)
{
    deliveries.push_back({Delivery::Kind::Failure, {}, errorCode});
    UpdateReadiness();
}

void ScriptedCaptureChannel::QueueFinished()
{
    deliveries.push_back({Delivery::Kind::Finished, {}});
    UpdateReadiness();
}

int ScriptedCaptureChannel::RequestFinish()
{
    if (running == 0)
        return Fail(EBADF);
    Record("RequestFinish");
    ++finishesPending;
    return 0;
}

int ScriptedCaptureChannel::Start()
{
    Stop();
    running = ++started;
    Record("Start");
    if (startFailures.empty())
        return 0;
    const int code = startFailures.front();
    startFailures.pop_front();
    return Fail(code);
}

std::optional<std::string_view> ScriptedCaptureChannel::TryNextAddress()
{
    if (running == 0) {
        Fail(EBADF);
        return std::nullopt;
    }
    Record("TryNextAddress");
    if (deliveries.empty()) {
        Fail(EAGAIN);
        return std::nullopt;
    }
    Delivery next = std::move(deliveries.front());
    deliveries.pop_front();
    UpdateReadiness();
    switch (next.kind) {
    case Delivery::Kind::Address:
        delivered = std::move(next.address);
        return delivered;
    case Delivery::Kind::NoneReady:
        Fail(EAGAIN);
        return std::nullopt;
    case Delivery::Kind::Failure:
        Fail(next.errorCode);
        return std::nullopt;
    case Delivery::Kind::Finished:
        if (finishesPending == 0) {
            Fail(EPROTO);
            return std::nullopt;
        }
        --finishesPending;
        Fail(EAGAIN);
        return std::nullopt;
    }
    return std::nullopt;
}

int ScriptedCaptureChannel::WaitHandle()
{
    return running == 0 ? Fail(EBADF) : readiness;
}

void ScriptedCaptureChannel::Stop()
{
    if (running == 0)
        return;
    Record("Stop");
    running = 0;
    finishesPending = 0;
}
