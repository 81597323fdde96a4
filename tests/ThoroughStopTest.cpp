// 停止 under the thorough rule: the window asks the helper for what it holds
// complete and lists it, waiting for the answer through its event loop.
#include "CaptureBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>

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

// A helper that fails or says nothing while the window waits for its
// answer is reported as any failed capture is.
TEST(ThoroughStop, AHelperThatFailsOrHangsIsReported)
{
    struct Case {
        const char* what;
        int code; // 0: the helper never answers
        const char* message;
    };
    for (const Case& c : {Case{"helper gone", ECONNRESET, "Error:104"}, Case{"no answer", 0, "Error:110"}}) {
        SCOPED_TRACE(c.what);
        CaptureBench bench(nullptr, CaptureRule::Thorough);
        bench.helper->QueueAddress("rtsp://a/1.rm");
        bench.When([&] { return bench.Holds("rtsp://a/1.rm"); }, [&] { bench.Stop(); });
        AnswerTheRequest(bench, [&] {
            if (c.code != 0)
                bench.helper->QueueFailure(c.code);
        });
        QElapsedTimer waited;
        waited.start();
        bench.Start();
        bench.RunCapture();
        ASSERT_EQ(bench.boxes.size(), 2u);
        EXPECT_EQ(bench.boxes[0].text, QString::fromLatin1(c.message));
        EXPECT_EQ(bench.helper->Running(), 0);
        EXPECT_FALSE(bench.window->isVisible());
        if (c.code == 0) {
            EXPECT_GE(waited.elapsed(), std::chrono::milliseconds(TForm1::FinishTime).count());
        }
    }
}

TEST(ThoroughStop, TheCaptionShowsTheRule)
{
    CaptureBench plain;
    CaptureBench thorough(nullptr, CaptureRule::Thorough);
    EXPECT_EQ(thorough.window->windowTitle(), plain.window->windowTitle() + QStringLiteral(" [全面]"));
    EXPECT_FALSE(plain.window->windowTitle().contains(QStringLiteral("全面")));
}

} // namespace
