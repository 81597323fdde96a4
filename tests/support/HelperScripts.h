#pragma once

#include "HelperProcess.h"
#include "TemporaryFolder.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>

// Helper stand-ins written as shell scripts into a folder of their own.
class HelperScripts {
public:
    std::string Write(const std::string& name, const std::string& body)
    {
        const std::filesystem::path path = folder / name;
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path.string();
    }

    TemporaryFolder folder{"vexmora-helpers"};
};

// A shell command that sends the Address message of `addresses` (no '\\',
// '%' or quote in them), each entry's length as octal escapes.
inline std::string SendAddresses(std::initializer_list<std::string_view> addresses)
{
    std::string command = "printf 'A";
    for (const std::string_view address : addresses) {
        char length[9];
        std::snprintf(length, sizeof length, "\\%03o\\%03o", static_cast<unsigned>(address.size() >> 8),
                      static_cast<unsigned>(address.size() & 0xFF));
        command.append(length).append(address);
    }
    return command + "' >&3";
}

// True when `pid` is no child of ours left to reap.
inline bool Reaped(pid_t pid)
{
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Waits up to 5 s for the helper's next address or failure.
inline std::optional<std::string_view> NextAddress(HelperProcess& helper)
{
    pollfd wait{helper.WaitHandle(), POLLIN, 0};
    ::poll(&wait, 1, 5000);
    return helper.TryNextAddress();
}
