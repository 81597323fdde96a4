#include "RunCapture.h"

#include "CaptureProtocol.h"
#include "PacketExaminer.h"
#include "SocketLayer.h"
#include "StreamAddressExtractor.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace {

// Reading the clock costs a fair share of what a packet of the default rule
// does; the batch's age and the time since the channel was looked at are
// read every so many packets, a few microseconds of a flood.
constexpr int PacketsBetweenClockReads = 64;

bool Send(int channel, char kind, std::string_view body)
{
    iovec parts[2] = {{&kind, 1}, {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = body.empty() ? 1 : 2;
    for (;;) {
        if (sendmsg(channel, &message, MSG_NOSIGNAL) >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

enum class WindowSays { Nothing, Finish, Gone };

// What the window's end of the channel shows in `look`'s result: a Finish
// request is read off the channel; anything else it could send, and its
// close, mean it has gone.
WindowSays ReadWindow(const pollfd& look)
{
    if ((look.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0)
        return WindowSays::Nothing;
    if ((look.revents & POLLIN) == 0)
        return WindowSays::Gone;
    char request[2];
    iovec part{request, sizeof request};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t length = 0;
    do
        length = recvmsg(look.fd, &message, MSG_DONTWAIT);
    while (length < 0 && errno == EINTR);
    if (length == 1 && request[0] == CaptureMessage::Finish && (message.msg_flags & MSG_TRUNC) == 0)
        return WindowSays::Finish;
    return WindowSays::Gone;
}

WindowSays ReadWindowNow(int channel)
{
    pollfd look{channel, POLLIN, 0};
    if (poll(&look, 1, 0) <= 0)
        return WindowSays::Nothing;
    return ReadWindow(look);
}

// The set-up steps; the failed step's code, or none.
std::optional<int> SetUp(SocketLayer& layer, int& CaptureSocket, bool ipv6)
{
    CaptureSocket = layer.Socket();
    if (CaptureSocket == -1)
        return layer.LastError();
    const auto address = layer.FirstHostAddress();
    if (!address)
        return layer.LastError();
    const int bound = ipv6 ? layer.BindIpv4AndIpv6(CaptureSocket, *address) : layer.Bind(CaptureSocket, *address);
    if (bound == -1 || layer.ReceiveAll(CaptureSocket) == -1)
        return layer.LastError();
    return std::nullopt;
}

// Room for several full Address messages while the window handles its
// events; the system caps the size at twice net.core.wmem_max, and even its
// default holds three. Set before `confine`, which may forbid it.
void EnlargeSendBuffer(int channel)
{
    const int sendBuffer = 1 << 22;
    setsockopt(channel, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
}

// The addresses of consecutive packets, gathered into one Address message:
// a message for each would cost a send, a receive and a wake-up of the
// window per packet, several times what examining the packet costs.
class AddressBatch final : public AddressSink {
public:
    AddressBatch(int window, const RelayPace::Clock& relayClock) : channel(window), clock(relayClock)
    {
        entries.reserve(LargestCaptureMessage - 1);
    }

    // Adds `address`, first sending what the message cannot hold beside it;
    // false when the window went away.
    bool Add(std::string_view address) override
    {
        if (1 + entries.size() + AddressEntrySize(address) > LargestCaptureMessage && !Flush())
            return false;
        if (entries.empty())
            firstAdded = clock();
        AppendAddress(entries, address);
        return true;
    }

    // Sends what the batch holds once its first address has waited HoldTime
    // at `now`; false when the window went away.
    bool FlushWhenDue(std::chrono::steady_clock::time_point now)
    {
        return entries.empty() || now - firstAdded < HoldTime || Flush();
    }

    // Sends what the batch holds; false when the window went away.
    bool Flush()
    {
        if (entries.empty())
            return true;
        const bool sent = Send(channel, CaptureMessage::Address, entries);
        entries.clear();
        return sent;
    }

private:
    // A flood that never leaves the ring empty still hands over its
    // addresses this soon, so the window never lags behind noticeably.
    static constexpr auto HoldTime = std::chrono::milliseconds(1);

    int channel;
    const RelayPace::Clock& clock;
    std::string entries;
    std::chrono::steady_clock::time_point firstAdded;
};

// The default rule: the one address the window's extractor finds in each
// packet.
class StreamAddressExaminer final : public PacketExaminer {
public:
    bool TakesIpv6() const override { return false; }
    bool CostsVary() const override { return false; }
    bool Examine(std::span<const std::uint8_t> packet, AddressSink& sink) override
    {
        const auto address = PacketStreamAddress(packet.data(), static_cast<std::int32_t>(packet.size()));
        return !address || sink.Add(*address);
    }
    bool Finish(AddressSink&) override { return true; }
};

// Answers a Finish request: what the batch holds, what the examiner holds
// complete, then Finished. False when the window went away.
bool AnswerFinish(PacketExaminer& examiner, AddressBatch& batch, int channel)
{
    return batch.Flush() && examiner.Finish(batch) && batch.Flush() && Send(channel, CaptureMessage::Finished, {});
}

// What the window says, acted on; false when it has gone.
bool Heed(WindowSays says, PacketExaminer& examiner, AddressBatch& batch, int channel)
{
    if (says == WindowSays::Finish)
        return AnswerFinish(examiner, batch, channel);
    return says == WindowSays::Nothing;
}

// Hands the window each packet's addresses until a receive fails (its code)
// or the window goes away (none). Addresses wait in a batch while more
// packets are ready right away; every wait for packets, and every failure,
// sends them first.
std::optional<int> Relay(SocketLayer& layer, int CaptureSocket, int channel, PacketExaminer& examiner,
                         const RelayPace& pace)
{
    // One receive of the largest IP packet, an IPv6 header and 65535 bytes
    // after it; the last byte stays zero.
    std::vector<std::uint8_t> RecvBuffer(40 + 65535 + 1);
    const auto capacity = std::span(RecvBuffer).first(RecvBuffer.size() - 1);
    AddressBatch batch(channel, pace.clock);
    const int packetsBetweenClockReads = examiner.CostsVary() ? 1 : PacketsBetweenClockReads;
    int sinceClockRead = 0;
    auto lastLook = pace.clock();
    for (;;) {
        const int length = layer.TryReceive(CaptureSocket, capacity);
        if (length >= 0) {
            if (!examiner.Examine(capacity.first(static_cast<std::size_t>(length)), batch))
                return std::nullopt;
            if (++sinceClockRead < packetsBetweenClockReads)
                continue;
            sinceClockRead = 0;
            const auto now = pace.clock();
            if (!batch.FlushWhenDue(now))
                return std::nullopt;
            if (now - lastLook >= pace.lookInterval) {
                lastLook = now;
                if (!Heed(ReadWindowNow(channel), examiner, batch, channel))
                    return std::nullopt;
            }
            continue;
        }
        if (!batch.Flush())
            return std::nullopt;
        if (layer.LastError() != EAGAIN)
            return layer.LastError();
        const int wait = layer.WaitHandle(CaptureSocket);
        if (wait == -1)
            return layer.LastError();
        pollfd both[2] = {{wait, POLLIN, 0}, {channel, POLLIN, 0}};
        if (poll(both, 2, -1) < 0 && errno != EINTR)
            return errno;
        lastLook = pace.clock();
        if (!Heed(ReadWindow(both[1]), examiner, batch, channel))
            return std::nullopt;
    }
}

} // namespace

int RunCapture(SocketLayer& layer, int channel, const std::function<int()>& confine, const RelayPace& pace)
{
    StreamAddressExaminer examiner;
    return RunCapture(layer, channel, confine, examiner, pace);
}

int RunCapture(SocketLayer& layer, int channel, const std::function<int()>& confine, PacketExaminer& examiner,
               const RelayPace& pace)
{
    int CaptureSocket = -1;
    std::optional<int> failure = SetUp(layer, CaptureSocket, examiner.TakesIpv6());
    if (!failure) {
        EnlargeSendBuffer(channel);
        if (const int code = confine(); code != 0)
            failure = code;
    }
    if (!failure) {
        if (Send(channel, CaptureMessage::Ready, {}))
            failure = Relay(layer, CaptureSocket, channel, examiner, pace);
        if (!failure) {
            layer.Close(CaptureSocket);
            return 0;
        }
    }
    // Closed first: once the window reads the failure, the interface has
    // left promiscuous mode.
    if (CaptureSocket != -1)
        layer.Close(CaptureSocket);
    const std::string message = FailureMessage(*failure);
    Send(channel, message.front(), std::string_view(message).substr(1));
    return 1;
}
