#pragma once

#include "HelperProcess.h"

#include <cerrno>
#include <poll.h>

// Starts the helper and waits for its set-up's outcome, as the window does
// but with poll: 0 once it captures, -1 with its LastError().
inline int StartAndSetUp(HelperProcess& helper)
{
    if (helper.Start() != 0)
        return -1;
    while (helper.SetUp() != 0) {
        if (helper.LastError() != EAGAIN)
            return -1;
        pollfd wait{helper.WaitHandle(), POLLIN, 0};
        poll(&wait, 1, 100);
    }
    return 0;
}
