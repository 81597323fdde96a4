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

#include "ResultList.h"
#include "WindowBench.h"

#include <cstdio>

int main(int argc, char** argv)
{
    WindowBench bench(argc, argv);
    if (!bench.Start())
        return 1;
    bench.RunUntilStopped([](TForm1& window) { window.close(); });
    std::printf("examined %lld\nresults %zu\n", bench.HandedOver(), bench.window.Results().WholeText().size());
    return bench.failed ? 1 : 0;
}
