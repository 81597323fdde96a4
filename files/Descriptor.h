#pragma once

#include <unistd.h>

#include <utility>

// An open file descriptor, closed when its holder goes; -1 holds none.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : value(descriptor) {}
    Descriptor(Descriptor&& other) noexcept : value(std::exchange(other.value, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other)
            Reset(std::exchange(other.value, -1));
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { Reset(); }

    int Get() const { return value; }
    bool Valid() const { return value >= 0; }
    // Gives up the descriptor without closing it.
    int Release() { return std::exchange(value, -1); }
    // Closes the descriptor held; the result of close(2), 0 when none was held.
    int Reset(int descriptor = -1)
    {
        const int closed = value >= 0 ? ::close(value) : 0;
        value = descriptor;
        return closed;
    }

private:
    int value = -1;
};
