#include "ThoroughCaptureScanner.h"

#include "LinkLayer.h"
#include "ListingFormat.h"
#include "ResultList.h"
#include "ResultOutput.h"
#include "StopSignals.h"
#include "TcpSegmentOf.h"

ThoroughCaptureScanner::ThoroughCaptureScanner(ResultList& resultList, ResultOutput& resultOutput,
                                               const Listing& listingFormat, const ThoroughOptions& options)
    : CaptureFileScanner(resultList, resultOutput, listingFormat),
      scanner(AddressPatterns::DefaultWith(options.schemes, options.extensions), EngineLimits(options),
              [this](std::string_view address, const FoundPlace* place) { Found(address, place); },
              listingFormat.Places() ? ThoroughScanner::Places::Described : ThoroughScanner::Places::Omitted,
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

void ThoroughCaptureScanner::Found(std::string_view address, const FoundPlace* place)
{
    if (outputFailed || results.Full() || results.Holds(address))
        return;
    const std::size_t lengthBefore = results.TextLength();
    results.AppendLine(address);
    if (results.TextLength() == lengthBefore)
        return;
    // The record at hand only completed it: the connection it travelled in
    // may be another one, dropped for room.
    AddressOrigin origin = current;
    if (place != nullptr) {
        origin.endpoints = place->endpoints;
        origin.place = place;
    }
    outputFailed = !Write(address, origin);
}
