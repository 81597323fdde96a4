// vexmora-capture: the only program that may hold CAP_NET_RAW. The window
// starts it for every capture, with the channel as descriptor HelperChannel;
// it sets the capture up, gives the right up, confines itself and hands the
// window nothing but the stream addresses the packets yield (RunCapture.h).
// It links no Qt, so no plug-in or module can run inside it while it holds
// the right.
#include "CaptureProtocol.h"
#include "Confinement.h"
#include "HelperOptions.h"
#include "LinuxSocketLayer.h"
#include "RunCapture.h"
#include "StartChecks.h"
#include "ThoroughExaminer.h"

#include <cstdio>
#include <span>
#include <string>
#include <variant>

#include <cerrno>
#include <sys/socket.h>

namespace {

// Wrong arguments end the helper before any set-up step; the window hears
// why in the protocol's own terms.
int RefuseArguments(const std::string& reason)
{
    std::fprintf(stderr, "vexmora-capture: %s\n", reason.c_str());
    const std::string message = FailureMessage(EINVAL);
    send(HelperChannel, message.data(), message.size(), MSG_NOSIGNAL);
    return 2;
}

// Gives up the rights the set-up needed, then limits the process to what
// the relay needs.
int GiveUpRightsAndConfine()
{
    const int code = GiveUpRights();
    return code != 0 ? code : Confine(HelperChannel);
}

} // namespace

int main(int argc, char** argv)
{
    if (!IsChannel(HelperChannel))
        return NoChannelStatus;
    if (const int code = OpenMissingStandardDescriptors(); code != 0) {
        const std::string message = FailureMessage(code);
        send(HelperChannel, message.data(), message.size(), MSG_NOSIGNAL);
        return 1;
    }
    const auto rule = HelperOptionsOf(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    if (const auto* reason = std::get_if<std::string>(&rule))
        return RefuseArguments(*reason);
    const auto& options = std::get<ThoroughOptions>(rule);
    LinuxSocketLayer layer;
    if (!options.enabled)
        return RunCapture(layer, HelperChannel, GiveUpRightsAndConfine);
    ThoroughExaminer examiner(options);
    return RunCapture(layer, HelperChannel, GiveUpRightsAndConfine, examiner);
}
