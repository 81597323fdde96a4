#pragma once

#include <fcntl.h>
#include <cerrno>
#include <unistd.h>

#include <filesystem>
#include <string>

// The reading end of a FIFO, opened at once: a writer that will not wait for
// a reader (it opens with O_NONBLOCK) finds one already there. Reading then
// waits as usual, until the last writer has closed.
class FifoReader {
public:
    explicit FifoReader(const std::filesystem::path& fifo)
        : descriptor(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC))
    {
        if (descriptor >= 0)
            ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;
    ~FifoReader() { Close(); }

    bool Valid() const { return descriptor >= 0; }

    // What the writers wrote; empty when none came.
    std::string ReadToEnd()
    {
        std::string text;
        char chunk[4096];
        ssize_t got = 0;
        while (descriptor >= 0 && ((got = ::read(descriptor, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)))
            text.append(chunk, static_cast<std::size_t>(got > 0 ? got : 0));
        return text;
    }

    // The reader goes away: a writer meets a closed end.
    void Close()
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = -1;
    }

private:
    int descriptor;
};
