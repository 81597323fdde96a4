#pragma once

#include "LinuxSocketLayer.h"

// The Linux layer, counting the packets its receives hand over. The window's
// loop hands every packet a receive returns to DecodePacket, so the count is
// the number of packets the loop examined.
class CountingLayer final : public SocketLayer {
public:
    long long received = 0;

    int Socket() override { return real.Socket(); }
    int HostName(std::span<char> buffer) override { return real.HostName(buffer); }
    std::optional<Ipv4Address> FirstHostAddress(std::string_view name) override
    {
        return real.FirstHostAddress(name);
    }
    int Bind(int handle, Ipv4Address address) override { return real.Bind(handle, address); }
    int ReceiveAll(int handle) override { return real.ReceiveAll(handle); }
    int Receive(int handle, std::span<std::uint8_t> buffer) override { return Counted(real.Receive(handle, buffer)); }
    int TryReceive(int handle, std::span<std::uint8_t> buffer) override
    {
        return Counted(real.TryReceive(handle, buffer));
    }
    int WaitHandle(int handle) override { return real.WaitHandle(handle); }
    int Close(int handle) override { return real.Close(handle); }
    int LastError() const override { return real.LastError(); }

private:
    int Counted(int result)
    {
        if (result >= 0)
            ++received;
        return result;
    }

    LinuxSocketLayer real;
};
