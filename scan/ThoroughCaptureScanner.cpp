#include "ThoroughCaptureScanner.h"

#include "LinkLayer.h"
#include "ResultList.h"
#include "ResultOutput.h"
#include "StopSignals.h"
#include "TcpSegmentOf.h"

namespace {

AddressPatterns PatternsOf(const ThoroughOptions& options)
{
    AddressPatterns patterns = AddressPatterns::Default();
    patterns.schemes.insert(patterns.schemes.end(), options.schemes.begin(), options.schemes.end());
    patterns.extensions.insert(patterns.extensions.end(), options.extensions.begin(), options.extensions.end());
    return patterns;
}

} // namespace

ThoroughCaptureScanner::ThoroughCaptureScanner(ResultList& resultList, ResultOutput& resultOutput,
                                               const Listing& listingFormat, const ThoroughOptions& options)
    : CaptureFileScanner(resultList, resultOutput, listingFormat),
      scanner(PatternsOf(options), EngineLimits(options), [this](std::string_view address) { Found(address); },
              &StopSignals::Requested())
{
}

bool ThoroughCaptureScanner::ScanFrame(int linkType, std::span<const std::uint8_t> frame)
{
    const auto packet = NetworkPacketOf(linkType, frame);
    if (!packet)
        return true;
    if (const auto segment = TcpSegmentOf(packet->family, packet->bytes))
        scanner.Segment(*segment);
    return !outputFailed;
}

bool ThoroughCaptureScanner::Finish()
{
    scanner.Finish();
    return !outputFailed;
}

void ThoroughCaptureScanner::Found(std::string_view address)
{
    if (outputFailed || results.Full() || results.Holds(address))
        return;
    const std::size_t lengthBefore = results.TextLength();
    results.AppendLine(address);
    if (results.TextLength() == lengthBefore)
        return;
    outputFailed = !Write(address, current);
}
