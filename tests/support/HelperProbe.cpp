// Stands in for the capture helper: reports what it was started with, as the
// address of its one Address message after Ready,
//   arguments=N environment=M descriptors=0,1,2,3,
// (its open descriptors below 1024, in order), then waits until the window's
// end of the channel closes and ends with status 0.
#include "CaptureProtocol.h"

#include <string>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char**)
{
    int variables = 0;
    for (char** entry = environ; *entry != nullptr; ++entry)
        ++variables;
    std::string report = "arguments=" + std::to_string(argc) + " environment=" + std::to_string(variables)
        + " descriptors=";
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1)
            report += std::to_string(fd) + ",";
    }
    std::string message(1, CaptureMessage::Address);
    AppendAddress(message, report);
    send(HelperChannel, &CaptureMessage::Ready, 1, MSG_NOSIGNAL);
    send(HelperChannel, message.data(), message.size(), MSG_NOSIGNAL);
    char ignored = 0;
    while (recv(HelperChannel, &ignored, 1, 0) > 0) {
    }
    return 0;
}
