// vexmora-capture: the only program that may hold CAP_NET_RAW. The window
// starts it for every capture, with the channel as descriptor HelperChannel;
// it sets the capture up, gives the right up, confines itself and hands the
// window nothing but the stream addresses the packets yield (RunCapture.h).
// It links no Qt, so no plug-in or module can run inside it while it holds
// the right.
#include "CaptureProtocol.h"
#include "Confinement.h"
#include "LinuxSocketLayer.h"
#include "RunCapture.h"
#include "StartChecks.h"

#include <string>

#include <sys/socket.h>

int main()
{
    if (!IsChannel(HelperChannel))
        return NoChannelStatus;
    if (const int code = OpenMissingStandardDescriptors(); code != 0) {
        const std::string message = FailureMessage(code);
        send(HelperChannel, message.data(), message.size(), MSG_NOSIGNAL);
        return 1;
    }
    LinuxSocketLayer layer;
    return RunCapture(layer, HelperChannel, [] {
        const int code = GiveUpRights();
        return code != 0 ? code : Confine(HelperChannel);
    });
}
