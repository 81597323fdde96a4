#include "ThoroughScanner.h"

#include "AddressShape.h"
#include "FlowTable.h"
#include "HttpStream.h"
#include "MemoryBudget.h"

#include <array>
#include <functional>
#include <vector>

namespace {

// Decoded output is searched piece by piece through this buffer.
constexpr std::size_t ScratchBytes = 16 << 10;

// The place of the address `direction` of `connection` reports now: where
// its stream stands in its text, and the direction's endpoints.
void DescribeDirection(const Connection& connection, std::size_t direction, FoundPlace& place)
{
    connection.directions[direction].stream.Describe(place);
    const FlowKey& key = connection.key;
    const bool fromLow = direction == 0;
    place.endpoints = fromLow ? Endpoints{key.lowAddress, key.highAddress, key.lowPort, key.highPort}
                              : Endpoints{key.highAddress, key.lowAddress, key.highPort, key.lowPort};
}

} // namespace

struct ThoroughScanner::State {
    // One direction of a connection at work: its bytes, in sequence order,
    // go into its stream, and what the stream finds is reported as this
    // direction's, so that no report has to ask which one is at work.
    class DirectionSink final : public ByteSink {
    public:
        // `leaving`: the connection is being dropped, and what it finds is
        // staged (State::Drop).
        DirectionSink(State& engine, Connection& connection, std::size_t direction, bool leaving)
            : state(engine), owner(connection), at(direction), staged(leaving),
              context{{engine.shape, engine.budget, engine.limits.addressBytes, found},
                      engine.limits.decodedBytesPerBody,
                      engine.scratch,
                      engine.stop,
                      engine.describe,
                      &engine.decoding,
                      &connection.decoding}
        {
        }
        DirectionSink(const DirectionSink&) = delete;
        DirectionSink& operator=(const DirectionSink&) = delete;

        void Data(std::span<const std::uint8_t> bytes) override { Stream().Data(context, owner.requests, bytes); }
        void Gap(std::uint64_t size) override { Stream().Gap(context, size); }
        void End() override { Stream().End(context); }

    private:
        HttpStream& Stream() { return owner.directions[at].stream; }

        State& state;
        Connection& owner;
        std::size_t at;
        bool staged;
        const std::function<void(std::string_view)> found{
            [this](std::string_view address) { state.Reported(owner, at, address, staged); }};
        StreamContext context;
    };

    State(const AddressPatterns& patterns, const ThoroughLimits& bounds, Found onFound, Places places,
          const std::atomic<bool>* stopFlag)
        : shape(patterns), limits(bounds), found(std::move(onFound)), describe(places == Places::Described),
          stop(stopFlag), budget(bounds.totalBytes),
          table(budget, limits.connections, [this](Connection& connection) { Drop(connection); })
    {
        budget.SetRelief([this] { return table.DropOldest(current); });
    }

    ~State() { dropped.Release(budget); }

    // What a direction's stream found: told at once, or staged while its
    // connection is being dropped.
    void Reported(const Connection& connection, std::size_t direction, std::string_view address, bool leaving)
    {
        const FoundPlace* where = nullptr;
        if (describe) {
            DescribeDirection(connection, direction, place);
            where = &place;
        }
        if (leaving)
            staged.push_back(Report::Of(address, where));
        else
            found(address, where);
    }

    // A connection dropped for room: what it waits for is lost, what its
    // searches hold is searched, and the addresses found there wait until
    // the work at hand is done. They are taken into the budget once the
    // connection has given back what it held, which is where their room
    // comes from.
    void Drop(Connection& connection)
    {
        for (std::size_t direction = 0; direction < 2; ++direction) {
            connection.directions[direction].reassembler.Release(budget);
            DirectionSink(*this, connection, direction, true).End();
        }
        connection.requests.Release(budget);
        for (Report& report : staged)
            dropped.Push(budget, std::move(report));
        staged.clear();
    }

    void Close(Connection& connection)
    {
        for (std::size_t direction = 0; direction < 2; ++direction) {
            DirectionSink sink(*this, connection, direction, false);
            connection.directions[direction].reassembler.Close(budget, sink);
        }
    }

    void DeliverDropped() { dropped.Drain(budget, found); }

    AddressShape shape;
    ThoroughLimits limits;
    Found found;
    bool describe;
    const std::atomic<bool>* stop;
    MemoryBudget budget;
    std::vector<Report> staged; // what the connection being dropped reports
    ReportQueue dropped;
    std::array<std::uint8_t, ScratchBytes> scratch{};
    EngineDecoding decoding{limits.engineDecodingReserve, limits.connectionDecodingReserve, {}, {}};
    FoundPlace place; // reused for each address told at once
    const Connection* current = nullptr; // the connection at work, never dropped for room
    FlowTable table;                     // last: its connections go first
};

ThoroughScanner::ThoroughScanner(AddressPatterns patterns, ThoroughLimits limits, Found found, Places places,
                                 const std::atomic<bool>* stop)
    : state(std::make_unique<State>(patterns, limits, std::move(found), places, stop))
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
    State::DirectionSink sink(*state, *connection, direction, false);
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
