#include "WindowRights.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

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

int EmptyOwnSets()
{
    // The raw call spares a library for one request; version 3 covers all 64
    // capability bits in two words.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3]{};
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 || syscall(SYS_capset, &header, none) != 0)
        return errno;
    return 0;
}

} // namespace

bool DropWindowCapabilities()
{
    // Narrowed first: it needs CAP_SETPCAP, which the emptying takes away.
    int code = NarrowBoundingSet();
    if (code == 0)
        code = EmptyOwnSets();
    if (code == 0)
        return true;
    std::fprintf(stderr, "vexmora: cannot give up its capabilities: %s\n", std::strerror(code));
    return false;
}
