// vexmora-capture: the only program that may hold CAP_NET_RAW. The window
// starts it for every capture, with the channel as descriptor HelperChannel;
// it sets the capture up, gives the right up and hands the window nothing but
// the stream addresses the packets yield (RunCapture.h). It links no Qt, so
// no plug-in or module can run inside it while it holds the right.
#include "CaptureProtocol.h"
#include "Confinement.h"
#include "LinuxSocketLayer.h"
#include "RunCapture.h"

int main()
{
    LinuxSocketLayer layer;
    return RunCapture(layer, HelperChannel, GiveUpRights);
}
