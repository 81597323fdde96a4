#include "WindowRights.h"

#include "Capabilities.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <linux/capability.h>
#include <sys/prctl.h>

namespace {

// Every capability the running kernel knows but CAP_NET_RAW leaves the
// bounding set. EPERM without CAP_SETPCAP: the set then stays as it is,
// which is only the window's loss of a safeguard, not of a right it holds.
int NarrowBoundingSet()
{
    for (int capability = 0;; ++capability) {
        const int held = prctl(PR_CAPBSET_READ, capability, 0, 0, 0);
        if (held < 0)
            return 0; // past the last one
        if (held == 0 || capability == CAP_NET_RAW)
            continue;
        if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
            return errno == EPERM ? 0 : errno;
    }
}

} // namespace

bool DropWindowCapabilities()
{
    // Narrowed first: it needs CAP_SETPCAP, which the emptying takes away.
    int code = NarrowBoundingSet();
    if (code == 0)
        code = EmptyCapabilitySets();
    if (code == 0)
        return true;
    std::fprintf(stderr, "vexmora: cannot give up its capabilities: %s\n", std::strerror(code));
    return false;
}
