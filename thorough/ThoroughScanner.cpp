#include "ThoroughScanner.h"

#include "AddressShape.h"
#include "FlowTable.h"
#include "HttpStream.h"
#include "MemoryBudget.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace {

// Decoded output is searched piece by piece through this buffer.
constexpr std::size_t ScratchBytes = 16 << 10;

// The direction whose stream is at work, so that what it reports can be
// placed.
struct Reporting {
    const Connection* connection = nullptr;
    std::size_t direction = 0;
};

// One direction's bytes in sequence order, into its stream.
class DirectionSink final : public ByteSink {
public:
    DirectionSink(const StreamContext& streamContext, Connection& connection, std::size_t direction,
                  Reporting& reportingNow)
        : context(streamContext), requests(connection.requests), stream(connection.directions[direction].stream),
          reporting(reportingNow), at{&connection, direction}
    {
        context.connectionDecoding = &connection.decoding;
    }
    void Data(std::span<const std::uint8_t> bytes) override
    {
        reporting = at;
        stream.Data(context, requests, bytes);
    }
    void Gap(std::uint64_t size) override
    {
        reporting = at;
        stream.Gap(context, size);
    }
    void End() override
    {
        reporting = at;
        stream.End(context);
    }

private:
    StreamContext context;
    PendingRequests& requests;
    HttpStream& stream;
    Reporting& reporting;
    Reporting at;
};

void Describe(const Reporting& reporting, FoundPlace& place)
{
    const Connection& connection = *reporting.connection;
    connection.directions[reporting.direction].stream.Describe(place);
    const FlowKey& key = connection.key;
    const bool fromLow = reporting.direction == 0;
    place.endpoints = fromLow ? Endpoints{key.lowAddress, key.highAddress, key.lowPort, key.highPort}
                              : Endpoints{key.highAddress, key.lowAddress, key.highPort, key.lowPort};
}

// The addresses that connections dropped for room reported, held in the
// budget until the work that dropped them is done, first reported first.
// They are kept one after another, each ended by a NUL (never an address
// byte), so that they cost their bytes and little more; their places, when
// described, beside them.
class DroppedReports {
public:
    // False when the budget has no room for it as things stand.
    bool Push(MemoryBudget& budget, std::string_view address, const FoundPlace* place)
    {
        if (place != nullptr) {
            // The vector's room grows as the text's does, counted whole.
            const std::size_t room = places.size() < places.capacity() ? 0 : std::max<std::size_t>(4, places.size());
            const std::size_t bytes = room * sizeof(FoundPlace) + place->Bytes() - sizeof(FoundPlace);
            if (!budget.TakeAsIs(bytes))
                return false;
            if (!Push(budget, address, nullptr)) {
                budget.Give(bytes);
                return false;
            }
            places.reserve(places.size() + room);
            placeBytes += bytes;
            places.push_back(*place);
            return true;
        }
        const std::size_t needed = text.size() + address.size() + 1;
        if (needed > counted) {
            const std::size_t grown = std::max({needed, 2 * counted, std::size_t{64}});
            if (budget.TakeAsIs(grown - counted))
                counted = grown;
            else if (budget.TakeAsIs(needed - counted))
                counted = needed;
            else
                return false;
            text.reserve(counted);
        }
        text.append(address);
        text.push_back('\0');
        return true;
    }

    // `place` is told each one's place when places were pushed.
    void Deliver(MemoryBudget& budget, const std::function<void(std::string_view, const FoundPlace*)>& found)
    {
        if (text.empty())
            return;
        // Out of the budget before anyone is told, so that nothing is held
        // while the reports go out.
        std::string delivered;
        delivered.swap(text);
        std::vector<FoundPlace> placed;
        placed.swap(places);
        Release(budget);
        std::size_t index = 0;
        for (std::size_t at = 0; at < delivered.size(); ++index) {
            const std::size_t end = delivered.find('\0', at);
            found(std::string_view(delivered).substr(at, end - at), index < placed.size() ? &placed[index] : nullptr);
            at = end + 1;
        }
    }

    void Release(MemoryBudget& budget)
    {
        std::string().swap(text);
        std::vector<FoundPlace>().swap(places);
        budget.Give(counted + placeBytes);
        counted = 0;
        placeBytes = 0;
    }

private:
    std::string text;
    std::size_t counted = 0;
    std::vector<FoundPlace> places;
    std::size_t placeBytes = 0;
};

} // namespace

struct ThoroughScanner::State {
    State(const AddressPatterns& patterns, const ThoroughLimits& bounds, Found onFound, FoundWithPlace onPlaced,
          const std::atomic<bool>* stop)
        : shape(patterns), limits(bounds), plain(std::move(onFound)), placed(std::move(onPlaced)),
          found(placed ? Found([this](std::string_view address) { Placed(address); }) : plain),
          budget(bounds.totalBytes),
          collect([this](std::string_view address) { Collect(address); }),
          context{{shape, budget, bounds.addressBytes, found}, bounds.decodedBytesPerBody, scratch, stop, bool(placed),
                  &decoding},
          dropContext{{shape, budget, bounds.addressBytes, collect}, bounds.decodedBytesPerBody, scratch, stop,
                      bool(placed)},
          table(budget, limits.connections, [this](Connection& connection) { Drop(connection); })
    {
        budget.SetRelief([this] { return table.DropOldest(current); });
    }

    ~State() { dropped.Release(budget); }

    void Placed(std::string_view address)
    {
        Describe(reporting, place);
        placed(address, place);
    }

    void Collect(std::string_view address)
    {
        leaving.emplace_back(address);
        if (placed) {
            leavingPlaces.emplace_back();
            Describe(reporting, leavingPlaces.back());
        }
    }

    // A connection dropped for room: what it waits for is lost, what its
    // searches hold is searched, and the addresses found there wait until
    // the work at hand is done. They are taken in once the connection has
    // given back what it held, which is where their room comes from.
    void Drop(Connection& connection)
    {
        const Reporting interrupted = reporting;
        for (std::size_t direction = 0; direction < 2; ++direction) {
            reporting = {&connection, direction};
            connection.directions[direction].reassembler.Release(budget);
            connection.directions[direction].stream.End(dropContext);
        }
        reporting = interrupted;
        connection.requests.Release(budget);
        for (std::size_t at = 0; at < leaving.size(); ++at)
            dropped.Push(budget, leaving[at], placed ? &leavingPlaces[at] : nullptr);
        leaving.clear();
        leavingPlaces.clear();
    }

    void Close(Connection& connection)
    {
        for (std::size_t direction = 0; direction < 2; ++direction) {
            DirectionSink sink(context, connection, direction, reporting);
            connection.directions[direction].reassembler.Close(budget, sink);
        }
    }

    void DeliverDropped()
    {
        dropped.Deliver(budget, [this](std::string_view address, const FoundPlace* where) {
            if (where != nullptr)
                placed(address, *where);
            else
                plain(address);
        });
    }

    AddressShape shape;
    ThoroughLimits limits;
    Found plain;
    FoundWithPlace placed; // when places are described
    Found found;           // what the searches report to
    MemoryBudget budget;
    std::vector<std::string> leaving; // what the connection being dropped reports
    std::vector<FoundPlace> leavingPlaces;
    Found collect;
    DroppedReports dropped;
    std::array<std::uint8_t, ScratchBytes> scratch{};
    EngineDecoding decoding{limits.engineDecodingReserve, limits.connectionDecodingReserve, {}, {}};
    StreamContext context;
    StreamContext dropContext; // reports into `leaving`
    Reporting reporting;
    FoundPlace place; // reused for each address
    const Connection* current = nullptr; // the connection at work, never dropped for room
    FlowTable table;                     // last: its connections go first
};

ThoroughScanner::ThoroughScanner(AddressPatterns patterns, ThoroughLimits limits, Found found,
                                 const std::atomic<bool>* stop)
    : state(std::make_unique<State>(patterns, limits, std::move(found), nullptr, stop))
{
}

ThoroughScanner::ThoroughScanner(AddressPatterns patterns, ThoroughLimits limits, FoundWithPlace found,
                                 const std::atomic<bool>* stop)
    : state(std::make_unique<State>(patterns, limits, nullptr, std::move(found), stop))
{
}

ThoroughScanner::~ThoroughScanner() = default;

void ThoroughScanner::Segment(const TcpSegment& segment)
{
    std::size_t direction = 0;
    const FlowKey key = FlowKey::Of(segment, direction);
    // Only a segment that opens a connection or carries data begins one.
    Connection* connection = state->table.Touch(key, segment.syn || !segment.payload.empty());
    if (connection == nullptr) {
        state->DeliverDropped();
        return;
    }
    state->current = connection;
    DirectionSink sink(state->context, *connection, direction, state->reporting);
    connection->directions[direction].reassembler.Segment(state->budget, state->limits.outOfOrderBytesPerDirection,
                                                          segment.sequence, segment.syn, segment.fin,
                                                          segment.payload, sink);
    // A reset ends both directions at once (RFC 9293, 3.5.3).
    if (segment.rst)
        state->Close(*connection);
    state->current = nullptr;
    state->DeliverDropped();
}

void ThoroughScanner::Finish()
{
    while (Connection* connection = state->table.Oldest()) {
        state->current = connection;
        state->Close(*connection);
        state->current = nullptr;
        connection->requests.Release(state->budget);
        state->table.Remove(*connection);
        state->DeliverDropped();
    }
}

std::size_t ThoroughScanner::BytesHeld() const { return state->budget.Used(); }

const DecodingCuts& ThoroughScanner::Cuts() const { return state->decoding.cuts; }
