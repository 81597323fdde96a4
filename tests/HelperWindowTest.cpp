// The window with a real helper process: stand-ins for the helper (small
// shell scripts, the confinement probe) play its part, and the window's
// boxes are answered by the bench.
#include "CaptureBench.h"
#include "HelperProcess.h"
#include "HelperScripts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

TEST(HelperWindow, TheWindowShowsTheCodeOfAHelperThatCannotStart)
{
    CaptureBench bench(std::make_unique<HelperProcess>("/nonexistent/vexmora-capture"));
    bench.Start();
    ASSERT_EQ(bench.boxes.size(), 1u) << "an empty list brings no save offer";
    EXPECT_EQ(bench.boxes[0].text, QStringLiteral("Error:2"));
    EXPECT_EQ(bench.closes.count, 1);
    EXPECT_FALSE(bench.window->isVisible());
    EXPECT_FALSE(bench.window->Timer1->isActive());
}

TEST(HelperWindow, TheWindowReportsAHelperThatDiesLikeAFailedReceive)
{
    HelperScripts scripts;
    CaptureBench bench(std::make_unique<HelperProcess>(scripts.Write(
        "dies", "printf R >&3; " + SendAddresses({"rtsp://a/1.rm", "rtsp://a/1.rm"}) + "; kill -KILL $$")));
    bench.Start();
    bench.RunCapture();
    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm"));
    ASSERT_EQ(bench.boxes.size(), 2u);
    EXPECT_EQ(bench.boxes[0].text, QStringLiteral("Error:104"));
    EXPECT_EQ(bench.boxes[1].text, QStringLiteral("是否保存结果?"));
    EXPECT_EQ(bench.closes.count, 1);
    EXPECT_FALSE(bench.window->isVisible());
    EXPECT_FALSE(bench.window->Capturing);
}

// A confined helper that makes a call its allow-list lacks is killed with
// SIGSYS; the window reports that as it does any helper that dies.
TEST(HelperWindow, TheWindowReportsAHelperKilledByItsConfinementLikeOneThatDies)
{
    HelperScripts scripts;
    CaptureBench bench(std::make_unique<HelperProcess>(
        scripts.Write("forbidden", std::string("exec '") + VEXMORA_CONFINEMENT_PROBE + "' open")));
    bench.Start();
    bench.RunCapture();
    ASSERT_EQ(bench.boxes.size(), 1u) << "an empty list brings no save offer";
    EXPECT_EQ(bench.boxes[0].text, QStringLiteral("Error:104"));
    EXPECT_EQ(bench.closes.count, 1);
    EXPECT_FALSE(bench.window->Capturing);
}

// A helper that never says whether it could set up: the window goes on
// handling its events (here a timer's) all the while, and reports the
// time-out once the set-up time (made short here) is up.
TEST(HelperWindow, TheWindowHandlesItsEventsWhileAHelperSetsUp)
{
    HelperScripts scripts;
    auto channel = std::make_unique<HelperProcess>(scripts.Write("silent", "exec sleep 60"));
    channel->SetSetUpTime(500ms);
    CaptureBench bench(std::move(channel));
    int ticksBeforeTheReport = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticksBeforeTheReport += bench.boxes.empty() ? 1 : 0; });
    ticker.start(10);
    QElapsedTimer waited;
    waited.start();
    bench.Start();
    EXPECT_GE(waited.elapsed(), 500) << "timed out early";
    EXPECT_GE(ticksBeforeTheReport, 5) << "the timer hardly ran during the wait";
    ASSERT_EQ(bench.boxes.size(), 1u);
    EXPECT_EQ(bench.boxes[0].text, QStringLiteral("Error:110"));
    EXPECT_EQ(bench.closes.count, 1);
    EXPECT_FALSE(bench.window->isVisible());
    EXPECT_FALSE(bench.window->Timer1->isActive());
}

// A close of the window, or the application's end, while the helper sets up
// ends the wait and the helper at once, with nothing to report: the set-up
// time is a day here, so only the end can end the wait before the watchdog
// does. The start runs from the application's own event loop, as a click
// does.
TEST(HelperWindow, AnEndWhileTheHelperSetsUpEndsItAtOnce)
{
    struct Case {
        const char* what;
        std::function<void(TForm1&)> end;
    };
    const std::vector<Case> cases = {
        {"window closed", [](TForm1& window) { window.close(); }},
        {"application quit", [](TForm1&) { QApplication::quit(); }},
    };
    HelperScripts scripts;
    const std::string silent = scripts.Write("silent", "exec sleep 60");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto channel = std::make_unique<HelperProcess>(silent);
        channel->SetSetUpTime(24h);
        const HelperProcess& helper = *channel;
        CaptureBench bench(std::move(channel));
        pid_t settingUp = -1;
        QTimer::singleShot(0, bench.window.get(), [&] { bench.Start(); });
        QTimer::singleShot(200, bench.window.get(), [&] {
            settingUp = helper.Pid();
            c.end(*bench.window);
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(1); });
        watchdog.start(60000);
        EXPECT_EQ(QApplication::exec(), 0) << "the end did not end the wait";
        EXPECT_TRUE(bench.boxes.empty()) << bench.boxes.front().text.toStdString();
        EXPECT_FALSE(bench.window->isVisible());
        EXPECT_FALSE(bench.window->Timer1->isActive());
        EXPECT_FALSE(bench.window->Capturing);
        EXPECT_EQ(helper.Pid(), -1);
        EXPECT_TRUE(settingUp > 0 && Reaped(settingUp));
    }
}

// A second click on 启动 while the first helper sets up replaces it: the
// first start ends without a word, the second one captures. The set-up time
// is a day, so only the second start can end the first one's wait before the
// watchdog closes the window.
TEST(HelperWindow, AStartWhileTheHelperSetsUpReplacesIt)
{
    HelperScripts scripts;
    const std::string marker = (scripts.folder / "started-once").string();
    auto channel = std::make_unique<HelperProcess>(scripts.Write(
        "ready-the-second-time",
        "if [ -e '" + marker + "' ]; then printf R >&3; else : > '" + marker + "'; fi; exec sleep 60"));
    channel->SetSetUpTime(24h);
    const HelperProcess& helper = *channel;
    CaptureBench bench(std::move(channel));
    pid_t first = -1;
    QTimer::singleShot(200, bench.window.get(), [&] {
        first = helper.Pid();
        bench.Start();
    });
    bool watchdogFired = false;
    QTimer::singleShot(60000, bench.window.get(), [&] {
        watchdogFired = true;
        bench.window->close();
    });
    bench.Start();
    EXPECT_FALSE(watchdogFired) << "the second start did not end the first one's wait";
    EXPECT_TRUE(bench.boxes.empty()) << bench.boxes.front().text.toStdString();
    EXPECT_TRUE(bench.window->Timer1->isActive());
    EXPECT_TRUE(first > 0 && Reaped(first));
    EXPECT_GT(helper.Pid(), 0);
    EXPECT_NE(helper.Pid(), first);
}

} // namespace
