#include "Confinement.h"

#include "Capabilities.h"

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// The relay loop polls the packet socket and the channel together, and poll
// refuses more descriptors than RLIMIT_NOFILE allows (EINVAL), so this is
// the lowest limit that keeps the loop working. 0 and 1 are always open
// (the helper opens /dev/null on any standard descriptor it lacks), so no
// new descriptor fits below it.
constexpr rlim_t PolledDescriptors = 2;

int LimitResources()
{
    const rlimit descriptors{PolledDescriptors, PolledDescriptors};
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_NOFILE, &descriptors) != 0 || setrlimit(RLIMIT_FSIZE, &none) != 0
        || setrlimit(RLIMIT_NPROC, &none) != 0)
        return errno;
    return 0;
}

struct FilterDeleter {
    void operator()(void* filter) const { seccomp_release(filter); }
};

using Filter = std::unique_ptr<void, FilterDeleter>;

// libseccomp answers with a negated errno.
int Allow(const Filter& filter, int call, std::initializer_list<scmp_arg_cmp> conditions = {})
{
    return -seccomp_rule_add_array(filter.get(), SCMP_ACT_ALLOW, call, static_cast<unsigned>(conditions.size()),
                                   conditions.begin());
}

// Argument `index`, an int, equals `value`. The kernel sees the whole
// register, whose upper half a caller may leave undefined; only the lower
// half counts.
scmp_arg_cmp IntArgument(unsigned index, int value)
{
    return {index, SCMP_CMP_MASKED_EQ, 0xFFFFFFFF, static_cast<std::uint32_t>(value)};
}

int AllowRelayCalls(const Filter& filter, int channel)
{
    const scmp_arg_cmp notExecutable{2, SCMP_CMP_MASKED_EQ, PROT_EXEC, 0};
    const scmp_arg_cmp onChannel = IntArgument(0, channel);
    for (const int code : {
             // malloc's memory: the receive buffer, the address batch and
             // whatever examining a packet allocates, grown, shrunk, moved
             // and given back (madvise, when it trims); never executable, so
             // bytes from the network cannot be made to run.
             Allow(filter, SCMP_SYS(brk)),
             Allow(filter, SCMP_SYS(mmap), {notExecutable}),
             Allow(filter, SCMP_SYS(mremap)),
             Allow(filter, SCMP_SYS(munmap)),
             Allow(filter, SCMP_SYS(madvise)),
             // Waiting for packets or the window (ppoll where the
             // architecture has no poll). The batch's age is read from the
             // clock, which the vDSO answers without a call unless the
             // system's clock source needs one.
             Allow(filter, SCMP_SYS(poll)),
             Allow(filter, SCMP_SYS(ppoll)),
             Allow(filter, SCMP_SYS(clock_gettime)),
             // Handing addresses and failures to the window, on the channel
             // alone: sent through the packet socket, bytes would go onto
             // the network.
             Allow(filter, SCMP_SYS(sendmsg), {onChannel}),
             // The window's one request (finish, under the thorough rule)
             // and its going away are read from the channel alone.
             Allow(filter, SCMP_SYS(recvmsg), {onChannel}),
             // A receive that finds the ring empty asks the socket for a
             // pending failure (the interface went down).
             Allow(filter, SCMP_SYS(getsockopt), {IntArgument(1, SOL_SOCKET), IntArgument(2, SO_ERROR)}),
             // Ending: closing the socket unmaps its ring, then the process
             // leaves.
             Allow(filter, SCMP_SYS(close)),
             Allow(filter, SCMP_SYS(exit_group)),
             // A poll stopped and continued (SIGSTOP, SIGCONT) resumes
             // through restart_syscall.
             Allow(filter, SCMP_SYS(restart_syscall)),
         }) {
        if (code != 0)
            return code;
    }
    return 0;
}

// Everything not allowed kills the process, not just the calling thread, so
// the window sees the helper end. seccomp_init's filter checks the audit
// architecture first, and a call made through another ABI (32-bit or x32 on
// x86_64) meets the bad-architecture action.
int InstallAllowList(int channel)
{
    const Filter filter(seccomp_init(SCMP_ACT_KILL_PROCESS));
    if (!filter)
        return ENOMEM;
    if (const int code = -seccomp_attr_set(filter.get(), SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS); code != 0)
        return code;
    if (const int code = AllowRelayCalls(filter, channel); code != 0)
        return code;
    return -seccomp_load(filter.get());
}

} // namespace

int GiveUpRights()
{
    if (const int code = EmptyCapabilitySets(); code != 0)
        return code;
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 ? 0 : errno;
}

int Confine(int channel)
{
#ifdef __SANITIZE_ADDRESS__
    // The leak check at exit stops the process from a thread of its own,
    // which neither the allow-list nor RLIMIT_NPROC lets it make; a
    // sanitizer build runs it now instead.
    __lsan_do_leak_check();
#endif
    if (const int code = LimitResources(); code != 0)
        return code;
    return InstallAllowList(channel);
}
