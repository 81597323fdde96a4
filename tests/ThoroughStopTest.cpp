// 停止 under the thorough rule: the window asks the helper for what it holds
// complete and lists it, waiting for the answer through its event loop.
#include "CaptureBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

using testing::ElementsAre;

// The helper's answer to the window's request, given once it is asked.
void AnswerTheRequest(CaptureBench& bench, std::function<void()> answer)
{
    bench.When([&bench] { return bench.Called("RequestFinish 1"); }, std::move(answer));
}

TEST(ThoroughStop, ListsWhatTheHelperHoldsAndKeepsItRunning)
{
    CaptureBench bench(nullptr, CaptureRule::Thorough);
    bench.helper->QueueAddress("rtsp://a/1.rm");
    bench.When([&] { return bench.Holds("rtsp://a/1.rm"); }, [&] { bench.Stop(); });
    AnswerTheRequest(bench, [&] {
        bench.helper->QueueAddress("rtsp://a/1.rm");
        bench.helper->QueueNoneReady();
        bench.helper->QueueAddress("rtsp://held/2.rm");
        bench.helper->QueueFinished();
        bench.helper->QueueAddress("rtsp://after/3.rm");
    });
    bench.Start();
    bench.RunCapture();
    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm", "rtsp://held/2.rm")) << "the list rule applies";
    EXPECT_TRUE(bench.boxes.empty());
    EXPECT_FALSE(bench.window->Capturing);
    EXPECT_EQ(bench.helper->Running(), 1) << "a start replaces it, as after the default 停止";
    EXPECT_EQ(bench.helper->Queued(), 1u) << "nothing taken after the answer's end";
    EXPECT_FALSE(bench.helper->FinishPending());
}

TEST(ThoroughStop, TheDefaultRuleAsksForNothing)
{
    CaptureBench bench;
    bench.helper->QueueAddress("rtsp://a/1.rm");
    bench.When([&] { return bench.Holds("rtsp://a/1.rm"); }, [&] { bench.Stop(); });
    bench.When([] { return true; }, [&] { bench.helper->QueueAddress("rtsp://a/2.rm"); });
    bench.Start();
    bench.RunCapture();
    EXPECT_FALSE(bench.Called("RequestFinish 1"));
}

TEST(ThoroughStop, StopWithoutAHelperDoesNothing)
{
    CaptureBench bench(nullptr, CaptureRule::Thorough);
    bench.Stop();
    EXPECT_TRUE(bench.helper->Calls().empty());
    EXPECT_TRUE(bench.boxes.empty());
    EXPECT_TRUE(bench.window->isVisible());
}

// A helper that fails while the window waits for its answer is reported as
// any failed capture is.
TEST(ThoroughStop, AHelperThatFailsIsReported)
{
    CaptureBench bench(nullptr, CaptureRule::Thorough);
    bench.helper->QueueAddress("rtsp://a/1.rm");
    bench.When([&] { return bench.Holds("rtsp://a/1.rm"); }, [&] { bench.Stop(); });
    AnswerTheRequest(bench, [&] { bench.helper->QueueFailure(ECONNRESET); });
    bench.Start();
    bench.RunCapture();
    ASSERT_EQ(bench.boxes.size(), 2u);
    EXPECT_EQ(bench.boxes[0].text, QStringLiteral("Error:104"));
    EXPECT_EQ(bench.helper->Running(), 0);
    EXPECT_FALSE(bench.window->isVisible());
}

// A helper that has not answered within the finish time (busy decoding,
// say) is ended; the window keeps its list, stays open and says so in the
// status bar until the next capture starts.
TEST(ThoroughStop, AHelperThatDoesNotAnswerInTimeIsEndedAndTheWindowStays)
{
    CaptureBench bench(nullptr, CaptureRule::Thorough);
    bench.window->Capture().SetFinishTime(std::chrono::milliseconds(20));
    const QString hint = bench.window->StatusPanel2->text();
    bench.helper->QueueAddress("rtsp://a/1.rm");
    // Part of the answer comes, but not its end.
    bench.When([&] { return bench.Holds("rtsp://a/1.rm"); }, [&] {
        bench.helper->QueueAddress("rtsp://held/2.rm");
        bench.Stop();
    });
    bench.Start();
    bench.RunCapture();
    EXPECT_TRUE(bench.boxes.empty()) << bench.boxes.front().text.toStdString();
    EXPECT_TRUE(bench.window->isVisible());
    EXPECT_EQ(bench.closes.count, 0);
    EXPECT_THAT(bench.Lines(), ElementsAre("rtsp://a/1.rm", "rtsp://held/2.rm"));
    EXPECT_FALSE(bench.window->Capturing);
    EXPECT_EQ(bench.helper->Running(), 0) << "the helper is ended";
    EXPECT_EQ(bench.window->StatusPanel2->text(), QStringLiteral("捕获程序未能及时结束,已停止捕获"));

    bench.Start();
    EXPECT_EQ(bench.helper->Running(), 2);
    EXPECT_EQ(bench.window->StatusPanel2->text(), hint);
}

TEST(ThoroughStop, TheCaptionShowsTheRule)
{
    CaptureBench plain;
    CaptureBench thorough(nullptr, CaptureRule::Thorough);
    EXPECT_EQ(thorough.window->windowTitle(), plain.window->windowTitle() + QStringLiteral(" [全面]"));
    EXPECT_FALSE(plain.window->windowTitle().contains(QStringLiteral("全面")));
}

} // namespace
