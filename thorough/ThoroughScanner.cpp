#include "ThoroughScanner.h"

#include "AddressShape.h"
#include "FlowTable.h"
#include "HttpStream.h"
#include "MemoryBudget.h"

#include <array>

namespace {

// Decoded output is searched piece by piece through this buffer.
constexpr std::size_t ScratchBytes = 16 << 10;

// One direction's bytes in sequence order, into its stream.
class DirectionSink final : public ByteSink {
public:
    DirectionSink(const StreamContext& streamContext, Connection& connection, std::size_t direction)
        : context(streamContext), requests(connection.requests), stream(connection.directions[direction].stream)
    {
    }
    void Data(std::span<const std::uint8_t> bytes) override { stream.Data(context, requests, bytes); }
    void Gap(std::uint64_t size) override { stream.Gap(context, size); }
    void End() override { stream.End(context); }

private:
    const StreamContext& context;
    PendingRequests& requests;
    HttpStream& stream;
};

} // namespace

struct ThoroughScanner::State {
    State(const AddressPatterns& patterns, const ThoroughLimits& bounds, Found onFound)
        : shape(patterns), limits(bounds), found(std::move(onFound)), budget(bounds.totalBytes),
          context{{shape, budget, bounds.addressBytes, found}, bounds.decodedBytesPerBody, scratch},
          table(budget, limits.connections, [this](Connection& connection) { Drop(connection); })
    {
        budget.SetRelief([this] { return table.DropOldest(current); });
    }

    // A connection dropped for room: what it waits for is lost, what its
    // searches hold is searched.
    void Drop(Connection& connection)
    {
        for (Connection::Direction& direction : connection.directions) {
            direction.reassembler.Release(budget);
            direction.stream.End(context);
        }
    }

    void Close(Connection& connection)
    {
        for (std::size_t direction = 0; direction < 2; ++direction) {
            DirectionSink sink(context, connection, direction);
            connection.directions[direction].reassembler.Close(budget, sink);
        }
    }

    AddressShape shape;
    ThoroughLimits limits;
    Found found;
    MemoryBudget budget;
    std::array<std::uint8_t, ScratchBytes> scratch{};
    StreamContext context;
    const Connection* current = nullptr; // the connection at work, never dropped for room
    FlowTable table;                     // last: its connections go first
};

ThoroughScanner::ThoroughScanner(AddressPatterns patterns, ThoroughLimits limits, Found found)
    : state(std::make_unique<State>(patterns, limits, std::move(found)))
{
}

ThoroughScanner::~ThoroughScanner() = default;

void ThoroughScanner::Segment(const TcpSegment& segment)
{
    std::size_t direction = 0;
    const FlowKey key = FlowKey::Of(segment, direction);
    // Only a segment that opens a connection or carries data begins one.
    Connection* connection = state->table.Touch(key, segment.syn || !segment.payload.empty());
    if (connection == nullptr)
        return;
    state->current = connection;
    DirectionSink sink(state->context, *connection, direction);
    connection->directions[direction].reassembler.Segment(state->budget, state->limits.outOfOrderBytesPerDirection,
                                                          segment.sequence, segment.syn, segment.fin,
                                                          segment.payload, sink);
    // A reset ends both directions at once (RFC 9293, 3.5.3).
    if (segment.rst)
        state->Close(*connection);
    state->current = nullptr;
}

void ThoroughScanner::Finish()
{
    while (Connection* connection = state->table.Oldest()) {
        state->current = connection;
        state->Close(*connection);
        state->current = nullptr;
        state->table.Remove(*connection);
    }
}

std::size_t ThoroughScanner::BytesHeld() const { return state->budget.Used(); }
