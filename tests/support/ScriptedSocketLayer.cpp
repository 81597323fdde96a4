#include "ScriptedSocketLayer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/eventfd.h>
#include <unistd.h>

ScriptedSocketLayer::ScriptedSocketLayer()
    : readiness(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

ScriptedSocketLayer::~ScriptedSocketLayer()
{
    if (readiness >= 0)
        close(readiness);
}

void ScriptedSocketLayer::FailNext(Step step, int errorCode)
{
    if (step == Step::Receive) {
        receives.push_front({Delivery::Kind::Failure, {}, errorCode});
        UpdateReadiness();
        return;
    }
    failures[step].push_back(errorCode);
}

void ScriptedSocketLayer::QueuePacket(std::vector<std::uint8_t> packet)
{
    receives.push_back({Delivery::Kind::Packet, std::move(packet), 0});
    UpdateReadiness();
}

void ScriptedSocketLayer::QueueNoneReady()
{
    receives.push_back({Delivery::Kind::NoneReady, {}, 0});
    UpdateReadiness();
}

void ScriptedSocketLayer::QueueFailure(int errorCode)
{
    receives.push_back({Delivery::Kind::Failure, {}, errorCode});
    UpdateReadiness();
}

std::optional<Ipv4Address> ScriptedSocketLayer::BoundAddress(int handle) const
{
    const auto found = bound.find(handle);
    if (found == bound.end())
        return std::nullopt;
    return found->second;
}

int ScriptedSocketLayer::Fail(int code)
{
    lastError = code;
    errno = code;
    return -1;
}

bool ScriptedSocketLayer::TakeFailure(Step step)
{
    auto& queued = failures[step];
    if (queued.empty())
        return false;
    Fail(queued.front());
    queued.pop_front();
    return true;
}

void ScriptedSocketLayer::UpdateReadiness()
{
    std::uint64_t count = 0;
    while (read(readiness, &count, sizeof count) > 0) {
    }
    const std::uint64_t one = 1;
    if (!receives.empty() && write(readiness, &one, sizeof one) < 0)
        Fail(errno);
}

int ScriptedSocketLayer::Socket()
{
    if (TakeFailure(Step::Socket)) {
        Record("Socket -1");
        return -1;
    }
    const int handle = nextHandle++;
    open.insert(handle);
    Record("Socket " + std::to_string(handle));
    return handle;
}

std::optional<Ipv4Address> ScriptedSocketLayer::FirstHostAddress()
{
    Record("FirstHostAddress");
    if (TakeFailure(Step::FirstHostAddress))
        return std::nullopt;
    return hostAddress;
}

int ScriptedSocketLayer::BindIpv4AndIpv6(int handle, Ipv4Address address)
{
    Record("Bind " + std::to_string(handle) + " IPv6");
    return BindRecorded(handle, address);
}

int ScriptedSocketLayer::Bind(int handle, Ipv4Address address)
{
    Record("Bind " + std::to_string(handle));
    return BindRecorded(handle, address);
}

int ScriptedSocketLayer::BindRecorded(int handle, Ipv4Address address)
{
    if (!open.contains(handle))
        return Fail(EBADF);
    if (TakeFailure(Step::Bind))
        return -1;
    bound[handle] = address;
    return 0;
}

int ScriptedSocketLayer::ReceiveAll(int handle)
{
    Record("ReceiveAll " + std::to_string(handle));
    if (!open.contains(handle))
        return Fail(EBADF);
    if (TakeFailure(Step::ReceiveAll))
        return -1;
    return 0;
}

int ScriptedSocketLayer::TryReceive(int handle, std::span<std::uint8_t> buffer)
{
    Record("TryReceive " + std::to_string(handle));
    if (!open.contains(handle))
        return Fail(EBADF);
    if (receives.empty())
        return Fail(EAGAIN);
    const Delivery next = std::move(receives.front());
    receives.pop_front();
    UpdateReadiness();
    if (next.kind == Delivery::Kind::NoneReady)
        return Fail(EAGAIN);
    if (next.kind == Delivery::Kind::Failure)
        return Fail(next.errorCode);
    const std::size_t length = std::min(next.packet.size(), buffer.size());
    std::copy_n(next.packet.begin(), length, buffer.begin());
    return static_cast<int>(length);
}

int ScriptedSocketLayer::WaitHandle(int handle)
{
    return open.contains(handle) ? readiness : Fail(EBADF);
}

int ScriptedSocketLayer::Close(int handle)
{
    Record("Close " + std::to_string(handle));
    if (open.erase(handle) == 0)
        return Fail(EBADF);
    bound.erase(handle);
    if (TakeFailure(Step::Close))
        return -1;
    return 0;
}
