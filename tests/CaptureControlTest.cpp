#include "CaptureBench.h"
#include "RecorderWindow.h"
#include "ScopedVariable.h"
#include "TemporaryFolder.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QElapsedTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>

namespace {

using testing::ElementsAre;

const std::vector<std::string> StartCalls = {"Start 1"};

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
        bool atStart;
        int code;
        std::vector<std::string> calls;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"socket refused", true, EPERM, {"Start 1", "Stop 1"}, "Error:1"},
        {"no address to watch", true, EADDRNOTAVAIL, {"Start 1", "Stop 1"}, "Error:99"},
        {"no helper program", true, ENOENT, {"Start 1", "Stop 1"}, "Error:2"},
        {"code shown unsigned", true, -2, {"Start 1", "Stop 1"}, "Error:4294967294"},
        {"recv", false, ENETDOWN, StartCallsThen({"TryNextAddress 1", "TryNextAddress 1", "Stop 1"}), "Error:100"},
        {"helper gone", false, ECONNRESET, StartCallsThen({"TryNextAddress 1", "TryNextAddress 1", "Stop 1"}),
         "Error:104"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CaptureBench bench;
        if (c.atStart) {
            bench.helper->FailNextStart(c.code);
            bench.Start();
        } else {
            bench.helper->QueueAddress("rtsp://192.0.2.2/before.rm");
            bench.helper->QueueFailure(c.code);
            bench.helper->QueueAddress("rtsp://192.0.2.2/after.rm");
            bench.Start();
            bench.RunCapture();
        }
        // The close that follows offers to save a list that holds anything.
        const bool listHoldsSomething = !c.atStart;
        ASSERT_EQ(bench.boxes.size(), listHoldsSomething ? 2u : 1u);
        if (listHoldsSomething) {
            EXPECT_EQ(bench.boxes[1].text, QStringLiteral("是否保存结果?"));
        }
        EXPECT_EQ(bench.boxes[0].text, QString::fromLatin1(c.message));
        EXPECT_EQ(bench.boxes[0].caption, ApplicationTitle());
        EXPECT_EQ(bench.boxes[0].icon, QMessageBox::NoIcon);
        EXPECT_EQ(bench.boxes[0].buttons, QMessageBox::Ok);
        EXPECT_EQ(bench.helper->Calls(), c.calls) << "nothing taken after the failure, then the helper ended";
        EXPECT_EQ(bench.helper->Running(), 0);
        EXPECT_EQ(bench.closes.count, 1);
        EXPECT_FALSE(bench.window->isVisible());
        EXPECT_FALSE(bench.window->Timer1->isActive());
        EXPECT_FALSE(bench.window->Capturing);
        if (!c.atStart) {
            EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://192.0.2.2/before.rm"));
            EXPECT_EQ(bench.helper->Queued(), 1u);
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
        EXPECT_EQ(bench.helper->Running(), 1);
        EXPECT_EQ(bench.closes.count, 0);
        EXPECT_TRUE(bench.window->Timer1->isActive());
    }
}

// A stop before the timer's event changes nothing; one during the loop lets
// the pass under way receive its address and list it, then the loop ends with
// the helper still running.
TEST(CaptureControl, StopLetsThePassUnderWayFinish)
{
    CaptureBench bench;
    for (const char* film : {"rtsp://a/1.rm", "rtsp://a/2.rm", "rtsp://a/3.rm"})
        bench.helper->QueueAddress(film);
    bench.Start();
    bench.Stop();
    bench.AfterLine("rtsp://a/1.rm", [&] { bench.ClickSoon(bench.window->Button2); });
    bench.RunCapture();

    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm", "rtsp://a/2.rm"));
    EXPECT_EQ(bench.helper->Queued(), 1u);
    EXPECT_EQ(bench.helper->Calls(), StartCallsThen({"TryNextAddress 1", "TryNextAddress 1"}));
    EXPECT_EQ(bench.helper->Running(), 1);
    EXPECT_FALSE(bench.window->Capturing);
    EXPECT_FALSE(bench.window->Timer1->isActive());
    EXPECT_TRUE(bench.boxes.empty());
}

// The receive under way keeps waiting after a stop; its address, once it
// comes, is the last one taken.
TEST(CaptureControl, StopWhileWaitingLetsOneMoreAddressThrough)
{
    CaptureBench bench;
    bench.Start();
    bench.When([&] { return bench.Receives(1) == 1; },
               [&] {
                   bench.Stop();
                   bench.helper->QueueAddress("rtsp://a/1.rm");
                   bench.helper->QueueAddress("rtsp://a/2.rm");
               });
    bench.RunCapture();

    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm"));
    EXPECT_EQ(bench.helper->Queued(), 1u);
    EXPECT_EQ(bench.helper->Running(), 1);
}

// While no address is ready the window handles its events, and the receive
// does not poll: it tries again only once the channel turns readable.
TEST(CaptureControl, WindowStaysResponsiveWhileNoAddressIsReady)
{
    CaptureBench bench;
    bool queuedCallRan = false;
    QElapsedTimer waiting;
    bench.Start();
    bench.When([&] { return bench.Receives(1) == 1; },
               [&] {
                   waiting.start();
                   QMetaObject::invokeMethod(bench.window.get(), [&] { queuedCallRan = true; }, Qt::QueuedConnection);
                   QTest::mouseClick(bench.window->Button2, Qt::LeftButton);
               });
    bench.When([&] { return waiting.isValid() && waiting.elapsed() >= 50; },
               [&] {
                   EXPECT_EQ(bench.Receives(1), 1);
                   bench.helper->QueueAddress("rtsp://a/1.rm");
               });
    bench.RunCapture();

    EXPECT_TRUE(queuedCallRan);
    EXPECT_FALSE(bench.window->Capturing) << "the click on the stop button was handled";
    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm"));
    EXPECT_EQ(bench.Receives(1), 2);
}

// The helper hands over every packet's address, repeats included; the
// window's list takes each once, and none that already stands in its text.
TEST(CaptureControl, EachAddressIsListedOnce)
{
    CaptureBench bench;
    bench.helper->QueueAddress("mms://a/1.wmv");
    bench.helper->QueueAddress("rtsp://a/2.rmvb");
    bench.helper->QueueNoneReady();
    bench.helper->QueueAddress("mms://a/1.wmv");
    bench.helper->QueueAddress("rtsp://a/2.rm");
    bench.helper->QueueAddress("mmst://a/3.asf");
    bench.Start();
    bench.When([&] { return bench.helper->Queued() == 0; },
               [&] {
                   bench.Stop();
                   bench.helper->QueueAddress("rtsp://a/2.rm");
               });
    bench.RunCapture();

    EXPECT_THAT(bench.Lines(), ElementsAre("mms://a/1.wmv", "rtsp://a/2.rmvb", "mmst://a/3.asf"));
    EXPECT_EQ(bench.helper->Queued(), 0u);
}

// The window's own hand-offs pass the capture too: the recorder's requests
// hold the address as it was handed to ffmpeg, encoded. Those are no finds;
// what else comes is listed as ever.
TEST(CaptureControl, WhatTheWindowHandedOnIsNotListed)
{
    const TemporaryFolder home("handed-on");
    const ScopedVariable videos("HOME", QFile::encodeName(QString::fromStdString(home.string())));
    const ScopedVariable path("PATH", VEXMORA_SOURCE_DIR "/tests/support/argument-printer:/usr/bin:/bin");
    CaptureBench bench;
    const std::vector<std::string> recorded = {"mms://192.0.2.2/a b.wmv", "RTSP://192.0.2.2/c d.rm"};
    for (const std::string& line : recorded) {
        bench.window->Results().AppendLine(line);
        bench.window->Memo2->findChild<QAction*>(QStringLiteral("RecordAction"))->trigger();
    }
    ASSERT_EQ(bench.window->Recorder->Recordings().size(), 2u);
    for (const char* found :
         {"mmsh://192.0.2.2/a%20b.wmv", "mmst://192.0.2.2/a%20b.wmv", "rtsp://192.0.2.2/c%20d.rm", "rtsp://192.0.2.2/found.rm"})
        bench.helper->QueueAddress(found);
    bench.Start();
    // The stop lets the receive under way take one more address.
    bench.When([&] { return bench.helper->Queued() == 0; },
               [&] {
                   bench.Stop();
                   bench.helper->QueueAddress(recorded[0]);
               });
    bench.RunCapture();

    EXPECT_THAT(bench.Lines(), ElementsAre(recorded[0], recorded[1], "rtsp://192.0.2.2/found.rm"));
}

// Under a stream of addresses that never leaves the loop waiting, the window's
// events are handled once per slice, not once per address, and still often
// enough that a stop is seen long before the stream runs dry.
TEST(CaptureControl, AStreamWithoutPausesSharesOneEventHandlingPerSlice)
{
    CaptureBench bench;
    bench.window->Capture().SetEventSlice(CaptureSession::DefaultEventSlice);
    constexpr std::size_t streamed = 40000;
    const std::string address = "mms://a/1.wmv";
    for (std::size_t i = 0; i < streamed; ++i)
        bench.helper->QueueAddress(address);
    // A zero-interval timer fires once per round of event handling.
    long handlings = 0;
    QTimer everyRound;
    QObject::connect(&everyRound, &QTimer::timeout, [&] { ++handlings; });
    everyRound.start(0);
    bench.Start();
    bench.When([&] { return bench.helper->Queued() < streamed / 2; }, [&] { bench.Stop(); });
    bench.RunCapture();

    const long received = bench.Receives(1);
    EXPECT_GT(bench.helper->Queued(), 0u) << "the stop waited for the stream to end";
    EXPECT_LT(handlings, received / 4) << "events were handled on (almost) every pass";
    EXPECT_THAT(bench.Lines(), ElementsAre("mms://a/1.wmv"));
}

// A start while a loop waits: the helper it replaces is ended, the running
// loop's later receives read the new one, the timer's event runs a second
// loop inside the first, and one stop ends both, each after one more address.
TEST(CaptureControl, StartWhileRunningMovesEveryLoopToTheNewHelper)
{
    CaptureBench bench;
    bench.helper->QueueAddress("rtsp://a/1.rm");
    bench.Start();
    bench.AfterLine("rtsp://a/1.rm", [&] { bench.ClickSoon(bench.window->Button1); });
    bench.When([&] { return bench.Called("Start 2") && !bench.window->Timer1->isActive(); },
               [&] {
                   bench.Stop();
                   for (const char* film : {"rtsp://a/2.rm", "rtsp://a/3.rm", "rtsp://a/4.rm"})
                       bench.helper->QueueAddress(film);
               });
    bench.RunCapture();

    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm", "rtsp://a/2.rm", "rtsp://a/3.rm"));
    EXPECT_EQ(bench.helper->Queued(), 1u) << "both loops ended after one address each";
    EXPECT_EQ(bench.helper->Running(), 2);
    const auto& calls = bench.helper->Calls();
    const auto replaced = std::find(calls.begin(), calls.end(), "Stop 1");
    ASSERT_NE(replaced, calls.end());
    EXPECT_EQ(*std::next(replaced), "Start 2");
    EXPECT_EQ(std::count(replaced, calls.end(), "TryNextAddress 1"), 0);
    EXPECT_GE(bench.Receives(2), 2);
    EXPECT_TRUE(bench.boxes.empty());
}

TEST(CaptureControl, StartAfterStopStartsAFreshHelperAndKeepsTheList)
{
    CaptureBench bench;
    bench.helper->QueueAddress("rtsp://a/1.rm");
    bench.helper->QueueAddress("rtsp://a/2.rm");
    bench.Start();
    bench.Stop();
    bench.AfterLine("rtsp://a/1.rm", [&] { bench.ClickSoon(bench.window->Button2); });
    bench.RunCapture();

    bench.helper->QueueAddress("rtsp://a/3.rm");
    bench.Start();
    EXPECT_EQ(bench.helper->Running(), 2);
    bench.AfterLine("rtsp://a/3.rm", [&] { bench.ClickSoon(bench.window->Button2); });
    bench.helper->QueueAddress("rtsp://a/4.rm");
    bench.helper->QueueAddress("rtsp://a/5.rm");
    bench.RunCapture();

    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm", "rtsp://a/2.rm", "rtsp://a/3.rm", "rtsp://a/4.rm"));
    EXPECT_EQ(bench.Receives(1), 2);
    EXPECT_EQ(bench.helper->Queued(), 1u);
}

// An accepted close ends the wait and the loop at once, without an address.
TEST(CaptureControl, CloseDuringACaptureEndsTheLoop)
{
    CaptureBench bench;
    bench.Start();
    bench.When([&] { return bench.Receives(1) == 1; }, [&] { bench.window->close(); });
    bench.RunCapture();

    EXPECT_FALSE(bench.window->isVisible());
    EXPECT_EQ(bench.closes.count, 1);
    EXPECT_EQ(bench.Receives(1), 1);
    EXPECT_FALSE(bench.window->Capturing);
    EXPECT_TRUE(bench.boxes.empty());
}

// The application's own event loop runs the capture loop; the close of the
// window must end both.
TEST(CaptureControl, CloseDuringACaptureEndsTheApplication)
{
    CaptureBench bench;
    bench.Start();
    bench.When([&] { return bench.Receives(1) == 1; }, [&] { bench.window->Button3->click(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ADD_FAILURE() << "the application did not end";
        bench.window->EndCapture();
        QCoreApplication::exit(1);
    });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(bench.window->isVisible());
    EXPECT_EQ(bench.Receives(1), 1);
}

// The application may be told to end by others than the window, as when the
// session ends: every event loop ends then, the wait for an address included,
// and the capture must end with it rather than wait again.
TEST(CaptureControl, QuittingTheApplicationEndsTheCapture)
{
    CaptureBench bench;
    bench.Start();
    bench.When([&] { return bench.Receives(1) == 1; }, [] { QCoreApplication::quit(); });
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        ADD_FAILURE() << "the capture did not end";
        bench.window->EndCapture();
    });
    watchdog.start(10000);
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(bench.window->Capturing);
    EXPECT_EQ(bench.Receives(1), 1);
}

} // namespace
