#pragma once

#include "HelperProcess.h"

#include <string>
#include <vector>

// The window's channel to the real capture helper, counting the addresses it
// hands over: one for every packet the helper examined that yields one.
class CountingChannel final : public CaptureChannel {
public:
    // `arguments`: the helper's, as HelperArgumentsOf writes them.
    explicit CountingChannel(std::vector<std::string> arguments = {}) : real(HelperProgramPath(), std::move(arguments))
    {
    }

    long long received = 0;

    int Start() override { return real.Start(); }
    int SetUp() override { return real.SetUp(); }
    std::optional<std::string_view> TryNextAddress() override
    {
        const auto address = real.TryNextAddress();
        if (address)
            ++received;
        return address;
    }
    int RequestFinish() override { return real.RequestFinish(); }
    bool FinishPending() const override { return real.FinishPending(); }
    int WaitHandle() override { return real.WaitHandle(); }
    void Stop() override { real.Stop(); }
    int LastError() const override { return real.LastError(); }

private:
    HelperProcess real;
};
