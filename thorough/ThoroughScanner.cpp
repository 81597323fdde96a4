#include "ThoroughScanner.h"

#include "StreamAddressExtractor.h"

AddressPatterns AddressPatterns::Default()
{
    AddressPatterns patterns;
    for (const std::string_view scheme : StreamSchemes)
        patterns.schemes.emplace_back(scheme);
    for (const std::string_view extension : MediaExtensions)
        patterns.extensions.emplace_back(extension);
    return patterns;
}

struct ThoroughScanner::State {
    AddressPatterns patterns;
    ThoroughLimits limits;
    Found found;
};

ThoroughScanner::ThoroughScanner(AddressPatterns patterns, ThoroughLimits limits, Found found)
    : state(std::make_unique<State>(State{std::move(patterns), limits, std::move(found)}))
{
}

ThoroughScanner::~ThoroughScanner() = default;

void ThoroughScanner::Segment(const TcpSegment&) {}

void ThoroughScanner::Finish() {}

std::size_t ThoroughScanner::BytesHeld() const { return 0; }
