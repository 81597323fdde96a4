// Runs the window's own capture: TForm1 on Qt's offscreen platform, started
// by Button1Click on the host's first address through the capture helper
// (found beside this program, at ../libexec/vexmora/), its loop run by
// Timer1's event. Counts the addresses the loop takes in until SIGINT or
// SIGTERM, then closes the window, which ends the loop (declining the offer
// to save), and prints
//   examined N
//   results R
// N counts the packets the helper examined that yield an address: all of
// them when every packet carries one, as capture-flood.sh sends for this
// loop. The kernel's counts belong to the helper's socket, out of reach.
// "ready" goes to stderr once the capture is started. A failure report is
// written to stderr and ends the program with status 1; the save offer that
// the close brings once the list holds anything is answered No.
//
// usage: WindowCaptureCount

#include "AnswerBox.h"
#include "CountingChannel.h"
#include "MessageBoxes.h"
#include "ResultList.h"
#include "Unit1.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int)
{
    stopRequested = 1;
}

void PrintCounts(long long examined, const ResultList& results)
{
    std::printf("examined %lld\nresults %zu\n", examined, results.WholeText().size());
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    bool failed = false;
    WatchMessageBoxes([&failed](QMessageBox& box) { AnswerBox(box, failed); });
    auto counting = std::make_unique<CountingChannel>();
    const CountingChannel& channel = *counting;
    TForm1 window(std::move(counting));
    Form1 = &window;
    window.show();

    struct sigaction action{};
    action.sa_handler = RequestStop;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    window.Button1Click();
    if (failed)
        return 1;
    std::fprintf(stderr, "ready\n");
    QTimer stopWatch;
    QObject::connect(&stopWatch, &QTimer::timeout, &window, [&window] {
        if (stopRequested != 0)
            window.close();
    });
    stopWatch.start(50);
    application.exec();
    PrintCounts(channel.received, window.Results());
    return failed ? 1 : 0;
}
