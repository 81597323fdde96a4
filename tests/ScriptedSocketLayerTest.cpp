#include "ScriptedSocketLayer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <poll.h>

namespace {

using testing::ElementsAre;
using Step = ScriptedSocketLayer::Step;

bool Readable(int fd)
{
    pollfd wait{fd, POLLIN, 0};
    return poll(&wait, 1, 0) == 1;
}

// A set-up as the capture helper makes it; the handle, or -1 at the first
// failed step.
int Start(SocketLayer& layer)
{
    const int handle = layer.Socket();
    if (handle == -1)
        return -1;
    const auto address = layer.FirstHostAddress();
    if (!address || layer.Bind(handle, *address) == -1 || layer.ReceiveAll(handle) == -1)
        return -1;
    return handle;
}

TEST(ScriptedSocketLayer, FailsTheChosenStepOnceWithTheChosenCode)
{
    for (const auto& [step, code] : {std::pair{Step::Socket, EPERM}, std::pair{Step::FirstHostAddress, EADDRNOTAVAIL},
                                    std::pair{Step::Bind, ENODEV}, std::pair{Step::ReceiveAll, EPERM}}) {
        SCOPED_TRACE(static_cast<int>(step));
        ScriptedSocketLayer layer;
        layer.FailNext(step, code);
        EXPECT_EQ(Start(layer), -1);
        EXPECT_EQ(layer.LastError(), code);
        EXPECT_EQ(errno, code);
        EXPECT_NE(Start(layer), -1) << "the failure is used up";
    }
}

TEST(ScriptedSocketLayer, RecordsTheCallsWithTheirHandles)
{
    ScriptedSocketLayer layer;
    layer.SetHostAddress({{198, 51, 100, 7}});
    const int first = Start(layer);
    const int second = Start(layer);
    EXPECT_EQ(layer.Close(first), 0);
    EXPECT_EQ(first, ScriptedSocketLayer::FirstHandle);
    EXPECT_EQ(second, first + 1);
    EXPECT_THAT(layer.OpenHandles(), ElementsAre(second));
    EXPECT_EQ(layer.BoundAddress(second), (Ipv4Address{{198, 51, 100, 7}}));
    EXPECT_THAT(layer.Calls(), ElementsAre("Socket 1001", "FirstHostAddress", "Bind 1001", "ReceiveAll 1001",
                                           "Socket 1002", "FirstHostAddress", "Bind 1002", "ReceiveAll 1002",
                                           "Close 1001"));
}

TEST(ScriptedSocketLayer, DeliversTheQueueInOrderAndSignalsReadiness)
{
    ScriptedSocketLayer layer;
    const int handle = Start(layer);
    const int wait = layer.WaitHandle(handle);
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_FALSE(Readable(wait));
    EXPECT_EQ(layer.TryReceive(handle, buffer), -1);
    EXPECT_EQ(layer.LastError(), EAGAIN);

    layer.QueuePacket({1, 2, 3, 4, 5, 6});
    layer.QueueNoneReady();
    layer.QueuePacket({7});
    layer.QueueFailure(ENETDOWN);
    layer.FailNext(Step::Receive, EINTR);

    EXPECT_TRUE(Readable(wait));
    EXPECT_EQ(layer.TryReceive(handle, buffer), -1);
    EXPECT_EQ(layer.LastError(), EINTR);
    EXPECT_EQ(layer.TryReceive(handle, buffer), 4) << "cut to the buffer";
    EXPECT_THAT(buffer, ElementsAre(1, 2, 3, 4));
    EXPECT_TRUE(Readable(wait));
    EXPECT_EQ(layer.TryReceive(handle, buffer), -1);
    EXPECT_EQ(layer.LastError(), EAGAIN);
    EXPECT_EQ(layer.TryReceive(handle, buffer), 1);
    EXPECT_EQ(buffer[0], 7);
    EXPECT_EQ(layer.TryReceive(handle, buffer), -1);
    EXPECT_EQ(layer.LastError(), ENETDOWN);
    EXPECT_FALSE(Readable(wait));
    EXPECT_EQ(layer.QueuedReceives(), 0u);
}

TEST(ScriptedSocketLayer, RefusesHandlesThatAreNotOpen)
{
    ScriptedSocketLayer layer;
    const int handle = Start(layer);
    layer.QueuePacket({1});
    ASSERT_EQ(layer.Close(handle), 0);
    std::array<std::uint8_t, 4> buffer{};
    EXPECT_EQ(layer.TryReceive(handle, buffer), -1);
    EXPECT_EQ(layer.LastError(), EBADF);
    EXPECT_EQ(layer.QueuedReceives(), 1u) << "a refused receive takes nothing";
    EXPECT_EQ(layer.Close(handle), -1);
    EXPECT_EQ(layer.WaitHandle(handle), -1);
    EXPECT_EQ(layer.Bind(-1, {}), -1);
    EXPECT_EQ(layer.LastError(), EBADF);
}

} // namespace
