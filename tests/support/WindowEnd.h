#pragma once

#include "CaptureProtocol.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Both ends of a channel like the one between the window and the capture
// helper; the test plays the window at `window` and hands `helper` to the
// helper's code.
class WindowEnd {
public:
    WindowEnd()
    {
        int ends[2]{-1, -1};
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends);
        window = ends[0];
        helper = ends[1];
    }
    WindowEnd(const WindowEnd&) = delete;
    WindowEnd& operator=(const WindowEnd&) = delete;
    ~WindowEnd()
    {
        CloseWindow();
        close(helper);
    }

    void CloseWindow()
    {
        if (window != -1)
            close(window);
        window = -1;
    }

    bool Send(std::string_view message) const
    {
        return send(window, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size());
    }

    // The next message, waiting up to `timeout`; empty when none came.
    std::string Next(std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) const
    {
        pollfd wait{window, POLLIN, 0};
        if (poll(&wait, 1, static_cast<int>(timeout.count())) != 1)
            return {};
        std::string message(LargestCaptureMessage + 1, '\0');
        const ssize_t length = recv(window, message.data(), message.size(), MSG_DONTWAIT);
        message.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        return message;
    }

    // Every message waiting, in order.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> messages;
        for (std::string message = Next(); !message.empty(); message = Next())
            messages.push_back(message);
        return messages;
    }

    int window = -1;
    int helper = -1;
};

// The Address message of `addresses`.
inline std::string AddressMessage(std::initializer_list<std::string_view> addresses)
{
    std::string message(1, CaptureMessage::Address);
    for (const std::string_view address : addresses)
        AppendAddress(message, address);
    return message;
}
