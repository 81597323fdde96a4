// Runs the window's own capture: TForm1 on Qt's offscreen platform, started
// by Button1Click on the host's first address, its loop run by Timer1's
// event with one pass of event handling per packet. Counts the packets the
// loop takes in until SIGINT or SIGTERM, then closes the window, which ends
// the loop (declining the offer to save), and prints, as CaptureCount does,
//   examined N
//   kernel-packets P kernel-drops D
//   results R
// "ready" goes to stderr once the capture is started. A failure report is
// written to stderr and ends the program with status 1; the save offer that
// the close brings once the list holds anything is answered No.
//
// usage: WindowCaptureCount

#include "AnswerBox.h"
#include "CaptureControl.h"
#include "CountingLayer.h"
#include "MessageBoxes.h"
#include "ResultList.h"
#include "Unit1.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>

#include <linux/if_packet.h>
#include <sys/socket.h>

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int)
{
    stopRequested = 1;
}

void PrintCounts(long long examined, const ResultList& results)
{
    tpacket_stats_v3 stats{};
    socklen_t statsLength = sizeof stats;
    getsockopt(CaptureSocket, SOL_PACKET, PACKET_STATISTICS, &stats, &statsLength);
    std::printf("examined %lld\nkernel-packets %u kernel-drops %u\nresults %zu\n", examined, stats.tp_packets,
                stats.tp_drops, results.WholeText().size());
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    bool failed = false;
    WatchMessageBoxes([&failed](QMessageBox& box) { AnswerBox(box, failed); });
    CountingLayer layer;
    UseSocketLayer(&layer);
    TForm1 window;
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
    PrintCounts(layer.received, window.Results());
    return failed ? 1 : 0;
}
