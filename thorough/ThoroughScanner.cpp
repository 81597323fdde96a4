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

// The addresses that connections dropped for room reported, held in the
// budget until the work that dropped them is done, first reported first.
// They are kept one after another, each ended by a NUL (never an address
// byte), so that they cost their bytes and little more.
class DroppedReports {
public:
    // False when the budget has no room for it as things stand.
    bool Push(MemoryBudget& budget, std::string_view address)
    {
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

    void Deliver(MemoryBudget& budget, const std::function<void(std::string_view)>& found)
    {
        if (text.empty())
            return;
        // Out of the budget before anyone is told, so that nothing is held
        // while the reports go out.
        std::string delivered;
        delivered.swap(text);
        budget.Give(counted);
        counted = 0;
        for (std::size_t at = 0; at < delivered.size();) {
            const std::size_t end = delivered.find('\0', at);
            found(std::string_view(delivered).substr(at, end - at));
            at = end + 1;
        }
    }

    void Release(MemoryBudget& budget)
    {
        std::string().swap(text);
        budget.Give(counted);
        counted = 0;
    }

private:
    std::string text;
    std::size_t counted = 0;
};

} // namespace

struct ThoroughScanner::State {
    State(const AddressPatterns& patterns, const ThoroughLimits& bounds, Found onFound, const std::atomic<bool>* stop)
        : shape(patterns), limits(bounds), found(std::move(onFound)), budget(bounds.totalBytes),
          collect([this](std::string_view address) { leaving.emplace_back(address); }),
          context{{shape, budget, bounds.addressBytes, found}, bounds.decodedBytesPerBody, scratch, stop},
          dropContext{{shape, budget, bounds.addressBytes, collect}, bounds.decodedBytesPerBody, scratch, stop},
          table(budget, limits.connections, [this](Connection& connection) { Drop(connection); })
    {
        budget.SetRelief([this] { return table.DropOldest(current); });
    }

    ~State() { dropped.Release(budget); }

    // A connection dropped for room: what it waits for is lost, what its
    // searches hold is searched, and the addresses found there wait until
    // the work at hand is done. They are taken in once the connection has
    // given back what it held, which is where their room comes from.
    void Drop(Connection& connection)
    {
        for (Connection::Direction& direction : connection.directions) {
            direction.reassembler.Release(budget);
            direction.stream.End(dropContext);
        }
        for (const std::string& address : leaving)
            dropped.Push(budget, address);
        leaving.clear();
    }

    void Close(Connection& connection)
    {
        for (std::size_t direction = 0; direction < 2; ++direction) {
            DirectionSink sink(context, connection, direction);
            connection.directions[direction].reassembler.Close(budget, sink);
        }
    }

    void DeliverDropped() { dropped.Deliver(budget, found); }

    AddressShape shape;
    ThoroughLimits limits;
    Found found;
    MemoryBudget budget;
    std::vector<std::string> leaving; // what the connection being dropped reports
    Found collect;
    DroppedReports dropped;
    std::array<std::uint8_t, ScratchBytes> scratch{};
    StreamContext context;
    StreamContext dropContext; // reports into `leaving`
    const Connection* current = nullptr; // the connection at work, never dropped for room
    FlowTable table;                     // last: its connections go first
};

ThoroughScanner::ThoroughScanner(AddressPatterns patterns, ThoroughLimits limits, Found found,
                                 const std::atomic<bool>* stop)
    : state(std::make_unique<State>(patterns, limits, std::move(found), stop))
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
    DirectionSink sink(state->context, *connection, direction);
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
        state->table.Remove(*connection);
        state->DeliverDropped();
    }
}

std::size_t ThoroughScanner::BytesHeld() const { return state->budget.Used(); }
