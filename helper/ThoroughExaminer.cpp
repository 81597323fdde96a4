#include "ThoroughExaminer.h"

#include "AddressPatterns.h"
#include "CaptureProtocol.h"
#include "LinkLayer.h"
#include "TcpSegmentOf.h"
#include "ThoroughScanner.h"

#include <algorithm>
#include <atomic>

namespace {

ThoroughLimits LimitsOf(const ThoroughOptions& options)
{
    ThoroughLimits limits = options.limits;
    limits.addressBytes = std::min(limits.addressBytes, LongestAddress);
    return limits;
}

} // namespace

// The engine reports from inside Segment and Finish; the sink of the call
// under way takes the address, and once it refuses one the rest of that
// call's finds are dropped, since the window is gone.
struct ThoroughExaminer::Engine {
    explicit Engine(const ThoroughOptions& options)
        : scanner(AddressPatterns::DefaultWith(options.schemes, options.extensions), LimitsOf(options),
                  [this](std::string_view address, const FoundPlace*) { Hand(address); },
                  ThoroughScanner::Places::Omitted, &stop)
    {
    }

    void Hand(std::string_view address)
    {
        if (sink != nullptr && !sink->Add(address))
            sink = nullptr;
    }

    // Runs `work` with `to` taking the addresses; false when it refused one.
    template <typename Work>
    bool Feeding(AddressSink& to, Work work)
    {
        sink = &to;
        work();
        const bool taken = sink != nullptr;
        sink = nullptr;
        return taken;
    }

    std::atomic<bool> stop{false}; // set only while Finish answers the window
    ThoroughScanner scanner;
    AddressSink* sink = nullptr;
};

ThoroughExaminer::ThoroughExaminer(const ThoroughOptions& options) : engine(std::make_unique<Engine>(options)) {}

ThoroughExaminer::~ThoroughExaminer() = default;

bool ThoroughExaminer::Examine(std::span<const std::uint8_t> packet, AddressSink& sink)
{
    // The socket delivers packets from their IP header on; the version
    // nibble tells the families apart, as for raw IP captures.
    const auto network = NetworkPacketOf(LinkType::Raw, packet);
    if (!network)
        return true;
    const auto segment = TcpSegmentOf(network->family, network->bytes);
    if (!segment)
        return true;
    return engine->Feeding(sink, [&] { engine->scanner.Segment(*segment); });
}

bool ThoroughExaminer::Finish(AddressSink& sink)
{
    engine->stop = true;
    const bool taken = engine->Feeding(sink, [&] { engine->scanner.Finish(); });
    engine->stop = false;
    return taken;
}

std::size_t ThoroughExaminer::BytesHeld() const
{
    return engine->scanner.BytesHeld();
}
