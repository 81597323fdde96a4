#pragma once

#include "PacketExaminer.h"
#include "ThoroughOptions.h"

#include <memory>

// The thorough rule in the capture helper: every IPv4 and IPv6 TCP segment
// goes to a ThoroughScanner (reassembly, HTTP and RTSP, decoded bodies), and
// each address it reports goes to the window as it is found. The engine
// stays under the options' limits; an address is never longer than
// LongestAddress, what one message entry holds. Finish, which the window
// waits for, decodes no body: the bodies behind held segments are skipped.
class ThoroughExaminer final : public PacketExaminer {
public:
    explicit ThoroughExaminer(const ThoroughOptions& options);
    ~ThoroughExaminer() override;

    bool TakesIpv6() const override { return true; }
    bool CostsVary() const override { return true; }
    bool Examine(std::span<const std::uint8_t> packet, AddressSink& sink) override;
    bool Finish(AddressSink& sink) override;

    // What the engine keeps now, never above the memory limit.
    std::size_t BytesHeld() const;

private:
    struct Engine;
    std::unique_ptr<Engine> engine;
};
