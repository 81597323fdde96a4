#pragma once

// Abstract Unix socket names held by a child process, as another user when
// one is given, until the object goes: a running copy, or someone who took
// the names first.

#include "TestUsers.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

class Squatter {
public:
    // `enter`, when given, runs first in the child (to join a network
    // namespace, say) and must return true.
    Squatter(const std::vector<std::string>& names, int type, bool listens, const TestUser* user = nullptr,
             const std::function<bool()>& enter = {})
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            bool bound = (!enter || enter()) && (!user || user->Become());
            for (const auto& name : names)
                bound = bound && Bind(name, type, listens);
            const char answer = bound ? 'y' : 'n';
            [[maybe_unused]] const ssize_t written = ::write(ready[1], &answer, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char answer = 'n';
        holding = child > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }

    ~Squatter()
    {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }

    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;

    pid_t Pid() const { return child; }

    bool holding = false;

private:
    static bool Bind(const std::string& name, int type, bool listens)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const int held = ::socket(AF_UNIX, type, 0);
        return held != -1
               && ::bind(held, reinterpret_cast<const sockaddr*>(&address),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0
               && (!listens || ::listen(held, 8) == 0);
    }

    pid_t child = -1;
};
