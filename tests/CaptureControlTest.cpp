#include "CaptureBench.h"
#include "PacketBuilder.h"

#include <QApplication>
#include <QElapsedTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

namespace {

using testing::ElementsAre;
using Step = ScriptedSocketLayer::Step;

constexpr int First = ScriptedSocketLayer::FirstHandle;
constexpr int Second = First + 1;

std::vector<std::uint8_t> Carrying(const std::string& address)
{
    const std::string request = "DESCRIBE " + address + " RTSP/1.0\r\n\r\n";
    return BuildPacket({.payload = request});
}

const std::vector<std::string> StartCalls = {"Socket 1001", "HostName", "FirstHostAddress", "Bind 1001",
                                             "ReceiveAll 1001"};

std::vector<std::string> StartCallsThen(std::initializer_list<std::string> more)
{
    std::vector<std::string> calls = StartCalls;
    calls.insert(calls.end(), more);
    return calls;
}

TEST(CaptureControl, AFailedStepIsReportedAndEndsTheCapture)
{
    struct Case {
        const char* what;
        Step step;
        int code;
        std::vector<std::string> calls;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"socket", Step::Socket, EPERM, {"Socket -1", "Close -1"}, "Error:1"},
        {"gethostname", Step::HostName, ENAMETOOLONG, {"Socket 1001", "HostName", "Close 1001"}, "Error:36"},
        {"host look-up", Step::FirstHostAddress, EADDRNOTAVAIL,
         {"Socket 1001", "HostName", "FirstHostAddress", "Close 1001"}, "Error:99"},
        {"bind", Step::Bind, ENODEV,
         {"Socket 1001", "HostName", "FirstHostAddress", "Bind 1001", "Close 1001"}, "Error:19"},
        {"Ioctl, code shown unsigned", Step::ReceiveAll, -2, StartCallsThen({"Close 1001"}),
         "Error:4294967294"},
        {"recv", Step::Receive, ENETDOWN,
         StartCallsThen({"TryReceive 1001", "TryReceive 1001", "Close 1001"}), "Error:100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureBench bench;
        if (c.step == Step::Receive) {
            bench.layer.QueuePacket(Carrying("rtsp://192.0.2.2/before.rm"));
            bench.layer.QueueFailure(c.code);
            bench.layer.QueuePacket(Carrying("rtsp://192.0.2.2/after.rm"));
            bench.Start();
            bench.RunCapture();
        } else {
            bench.layer.FailNext(c.step, c.code);
            bench.Start();
        }
        // The close that follows offers to save a list that holds anything.
        const bool listHoldsSomething = c.step == Step::Receive;
        ASSERT_EQ(bench.boxes.size(), listHoldsSomething ? 2u : 1u);
        if (listHoldsSomething) {
            EXPECT_EQ(bench.boxes[1].text, QStringLiteral("是否保存结果?"));
        }
        EXPECT_EQ(bench.boxes[0].text, QString::fromLatin1(c.message));
        EXPECT_EQ(bench.boxes[0].caption, ApplicationTitle());
        EXPECT_EQ(bench.boxes[0].icon, QMessageBox::NoIcon);
        EXPECT_EQ(bench.boxes[0].buttons, QMessageBox::Ok);
        EXPECT_EQ(bench.layer.Calls(), c.calls) << "no step after the failure, then the close";
        EXPECT_TRUE(bench.layer.OpenHandles().empty());
        EXPECT_EQ(bench.closes.count, 1);
        EXPECT_FALSE(bench.window->isVisible());
        EXPECT_FALSE(bench.window->Timer1->isActive());
        EXPECT_FALSE(bench.window->Capturing);
        if (c.step == Step::Receive) {
            EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://192.0.2.2/before.rm"));
            EXPECT_EQ(bench.layer.QueuedReceives(), 1u);
        }
    }
}

TEST(CaptureControl, OnlyMinusOneIsAFailure)
{
    CaptureBench bench;
    bench.Start();
    for (const int result : {0, 1, 65535, -2, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(result);
        bench.window->CheckSockError(result, "recv");
        EXPECT_TRUE(bench.boxes.empty());
        EXPECT_THAT(bench.layer.OpenHandles(), ElementsAre(First));
        EXPECT_EQ(bench.closes.count, 0);
        EXPECT_TRUE(bench.window->Timer1->isActive());
    }
}

// A stop before the timer's event changes nothing; one during the loop lets
// the pass under way receive its packet and hand it over, then the loop ends
// with the socket still open.
TEST(CaptureControl, StopLetsThePassUnderWayFinish)
{
    CaptureBench bench;
    for (const char* film : {"rtsp://a/1.rm", "rtsp://a/2.rm", "rtsp://a/3.rm"})
        bench.layer.QueuePacket(Carrying(film));
    bench.Start();
    bench.Stop();
    bench.AfterLine("rtsp://a/1.rm", [&] { bench.ClickSoon(bench.window->Button2); });
    bench.RunCapture();

    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm", "rtsp://a/2.rm"));
    EXPECT_EQ(bench.layer.QueuedReceives(), 1u);
    EXPECT_EQ(bench.layer.Calls(), StartCallsThen({"TryReceive 1001", "TryReceive 1001"}));
    EXPECT_THAT(bench.layer.OpenHandles(), ElementsAre(First));
    EXPECT_FALSE(bench.window->Capturing);
    EXPECT_FALSE(bench.window->Timer1->isActive());
    EXPECT_TRUE(bench.boxes.empty());
}

// The receive under way keeps waiting after a stop; its packet, once it
// comes, is the last one examined.
TEST(CaptureControl, StopWhileWaitingLetsOneMorePacketThrough)
{
    CaptureBench bench;
    bench.Start();
    bench.When([&] { return bench.Receives(First) == 1; },
               [&] {
                   bench.Stop();
                   bench.layer.QueuePacket(Carrying("rtsp://a/1.rm"));
                   bench.layer.QueuePacket(Carrying("rtsp://a/2.rm"));
               });
    bench.RunCapture();

    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm"));
    EXPECT_EQ(bench.layer.QueuedReceives(), 1u);
    EXPECT_THAT(bench.layer.OpenHandles(), ElementsAre(First));
}

// While no packet is ready the window handles its events, and the receive
// does not poll: it tries again only once the socket turns readable.
TEST(CaptureControl, WindowStaysResponsiveWhileNoPacketIsReady)
{
    CaptureBench bench;
    bool queuedCallRan = false;
    QElapsedTimer waiting;
    bench.Start();
    bench.When([&] { return bench.Receives(First) == 1; },
               [&] {
                   waiting.start();
                   QMetaObject::invokeMethod(bench.window.get(), [&] { queuedCallRan = true; }, Qt::QueuedConnection);
                   QTest::mouseClick(bench.window->Button2, Qt::LeftButton);
               });
    bench.When([&] { return waiting.isValid() && waiting.elapsed() >= 50; },
               [&] {
                   EXPECT_EQ(bench.Receives(First), 1);
                   bench.layer.QueuePacket(Carrying("rtsp://a/1.rm"));
               });
    bench.RunCapture();

    EXPECT_TRUE(queuedCallRan);
    EXPECT_FALSE(bench.window->Capturing) << "the click on the stop button was handled";
    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm"));
    EXPECT_EQ(bench.Receives(First), 2);
}

TEST(CaptureControl, APacketStreamListsEachAddressOnce)
{
    CaptureBench bench;
    bench.layer.QueuePacket(Carrying("mms://a/1.wmv"));
    bench.layer.QueuePacket(BuildPacket({.payload = "rtsp://udp/ignored.rm", .protocol = 17}));
    bench.layer.QueuePacket(Carrying("rtsp://a/2.rm"));
    bench.layer.QueueNoneReady();
    bench.layer.QueuePacket(Carrying("mms://a/1.wmv"));
    bench.layer.QueuePacket(BuildPacket({.payload = "GET / HTTP/1.0\r\n\r\n"}));
    bench.layer.QueuePacket(Carrying("mmst://a/3.asf"));
    bench.Start();
    bench.When([&] { return bench.layer.QueuedReceives() == 0; },
               [&] {
                   bench.Stop();
                   bench.layer.QueuePacket(Carrying("rtsp://a/2.rm"));
               });
    bench.RunCapture();

    EXPECT_THAT(bench.Lines(), ElementsAre("mms://a/1.wmv", "rtsp://a/2.rm", "mmst://a/3.asf"));
    EXPECT_EQ(bench.layer.QueuedReceives(), 0u);
}

// Under a stream of packets that never leaves the loop waiting, the window's
// events are handled once per slice, not once per packet, and still often
// enough that a stop is seen long before the stream runs dry.
TEST(CaptureControl, AStreamWithoutPausesSharesOneEventHandlingPerSlice)
{
    CaptureBench bench;
    SetEventSlice(DefaultEventSlice);
    constexpr std::size_t streamed = 40000;
    const auto packet = Carrying("mms://a/1.wmv");
    for (std::size_t i = 0; i < streamed; ++i)
        bench.layer.QueuePacket(packet);
    // A zero-interval timer fires once per round of event handling.
    long handlings = 0;
    QTimer everyRound;
    QObject::connect(&everyRound, &QTimer::timeout, [&] { ++handlings; });
    everyRound.start(0);
    bench.Start();
    bench.When([&] { return bench.layer.QueuedReceives() < streamed / 2; }, [&] { bench.Stop(); });
    bench.RunCapture();

    const long received = bench.Receives(First);
    EXPECT_GT(bench.layer.QueuedReceives(), 0u) << "the stop waited for the stream to end";
    EXPECT_LT(handlings, received / 4) << "events were handled on (almost) every pass";
    EXPECT_THAT(bench.Lines(), ElementsAre("mms://a/1.wmv"));
}

// A start while a loop waits: the socket it replaces is closed, the running
// loop's later receives read the new one, the timer's event runs a second
// loop inside the first, and one stop ends both, each after one more packet.
TEST(CaptureControl, StartWhileRunningMovesEveryLoopToTheNewSocket)
{
    CaptureBench bench;
    bench.layer.QueuePacket(Carrying("rtsp://a/1.rm"));
    bench.Start();
    bench.AfterLine("rtsp://a/1.rm", [&] { bench.ClickSoon(bench.window->Button1); });
    bench.When([&] { return bench.Called("Socket 1002") && !bench.window->Timer1->isActive(); },
               [&] {
                   bench.Stop();
                   for (const char* film : {"rtsp://a/2.rm", "rtsp://a/3.rm", "rtsp://a/4.rm"})
                       bench.layer.QueuePacket(Carrying(film));
               });
    bench.RunCapture();

    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm", "rtsp://a/2.rm", "rtsp://a/3.rm"));
    EXPECT_EQ(bench.layer.QueuedReceives(), 1u) << "both loops ended after one packet each";
    EXPECT_THAT(bench.layer.OpenHandles(), ElementsAre(Second));
    const auto& calls = bench.layer.Calls();
    const auto replaced = std::find(calls.begin(), calls.end(), "Close 1001");
    ASSERT_NE(replaced, calls.end());
    EXPECT_EQ(*std::next(replaced), "Socket 1002");
    EXPECT_EQ(std::count(replaced, calls.end(), "TryReceive 1001"), 0);
    EXPECT_GE(bench.Receives(Second), 2);
    EXPECT_TRUE(bench.boxes.empty());
}

TEST(CaptureControl, StartAfterStopOpensAFreshSocketAndKeepsTheList)
{
    CaptureBench bench;
    bench.layer.QueuePacket(Carrying("rtsp://a/1.rm"));
    bench.layer.QueuePacket(Carrying("rtsp://a/2.rm"));
    bench.Start();
    bench.Stop();
    bench.AfterLine("rtsp://a/1.rm", [&] { bench.ClickSoon(bench.window->Button2); });
    bench.RunCapture();

    bench.layer.QueuePacket(Carrying("rtsp://a/3.rm"));
    bench.Start();
    EXPECT_THAT(bench.layer.OpenHandles(), ElementsAre(Second));
    bench.AfterLine("rtsp://a/3.rm", [&] { bench.ClickSoon(bench.window->Button2); });
    bench.layer.QueuePacket(Carrying("rtsp://a/4.rm"));
    bench.layer.QueuePacket(Carrying("rtsp://a/5.rm"));
    bench.RunCapture();

    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm", "rtsp://a/2.rm", "rtsp://a/3.rm", "rtsp://a/4.rm"));
    EXPECT_EQ(bench.Receives(First), 2);
    EXPECT_EQ(bench.layer.QueuedReceives(), 1u);
}

// An accepted close ends the wait and the loop at once, without a packet.
TEST(CaptureControl, CloseDuringACaptureEndsTheLoop)
{
    CaptureBench bench;
    bench.Start();
    bench.When([&] { return bench.Receives(First) == 1; }, [&] { bench.window->close(); });
    bench.RunCapture();

    EXPECT_FALSE(bench.window->isVisible());
    EXPECT_EQ(bench.closes.count, 1);
    EXPECT_EQ(bench.Receives(First), 1);
    EXPECT_FALSE(bench.window->Capturing);
    EXPECT_TRUE(bench.boxes.empty());
}

// The application's own event loop runs the capture loop; the close of the
// window must end both.
TEST(CaptureControl, CloseDuringACaptureEndsTheApplication)
{
    CaptureBench bench;
    bench.Start();
    bench.When([&] { return bench.Receives(First) == 1; }, [&] { bench.window->Button3->click(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ADD_FAILURE() << "the application did not end";
        EndCapture(*bench.window);
        QCoreApplication::exit(1);
    });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(bench.window->isVisible());
    EXPECT_EQ(bench.Receives(First), 1);
}

// The application may be told to end by others than the window, as when the
// session ends: every event loop ends then, the wait for a packet included,
// and the capture must end with it rather than wait again.
TEST(CaptureControl, QuittingTheApplicationEndsTheCapture)
{
    CaptureBench bench;
    bench.Start();
    bench.When([&] { return bench.Receives(First) == 1; }, [] { QCoreApplication::quit(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ADD_FAILURE() << "the capture did not end";
        EndCapture(*bench.window);
    });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(bench.window->Capturing);
    EXPECT_EQ(bench.Receives(First), 1);
}

} // namespace
