#pragma once

// Abstract Unix socket names held by a child process, as another user when
// one is given, until the object goes: a running copy, or someone who took
// the names first.

#include "HoldingChild.h"
#include "TestUsers.h"

#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

class Squatter {
public:
    // `enter`, when given, runs first in the child (to join a network
    // namespace, say) and must return true.
    Squatter(const std::vector<std::string>& names, int type, bool listens, const TestUser* user = nullptr,
             const std::function<bool()>& enter = {})
        : child([&] {
              bool bound = (!enter || enter()) && (!user || user->Become());
              for (const auto& name : names)
                  bound = bound && Bind(name, type, listens);
              return bound;
          })
    {
        holding = child.succeeded;
    }

    pid_t Pid() const { return child.Pid(); }

    bool holding = false;

private:
    static bool Bind(const std::string& name, int type, bool listens)
    {
        const AbstractAddress address(name);
        const int held = ::socket(AF_UNIX, type, 0);
        return held != -1 && ::bind(held, address.Get(), address.length) == 0 && (!listens || ::listen(held, 8) == 0);
    }

    HoldingChild child;
};
