#include "FlowTable.h"

#include <algorithm>

namespace {

bool Before(const FlowAddress& address, std::uint16_t port, const FlowAddress& other, std::uint16_t otherPort)
{
    if (address.length != other.length)
        return address.length < other.length;
    if (address.bytes != other.bytes)
        return address.bytes < other.bytes;
    return port < otherPort;
}

} // namespace

FlowKey FlowKey::Of(const TcpSegment& segment, std::size_t& direction)
{
    const bool fromLow = !Before(segment.destination, segment.destinationPort, segment.source, segment.sourcePort);
    direction = fromLow ? 0 : 1;
    if (fromLow)
        return {segment.source, segment.destination, segment.sourcePort, segment.destinationPort};
    return {segment.destination, segment.source, segment.destinationPort, segment.sourcePort};
}

std::size_t FlowKeyHash::operator()(const FlowKey& key) const
{
    // FNV-1a over the fields that tell connections apart.
    std::uint64_t hash = 14695981039346656037u;
    const auto mix = [&](std::uint8_t byte) {
        hash ^= byte;
        hash *= 1099511628211u;
    };
    for (const FlowAddress* address : {&key.lowAddress, &key.highAddress}) {
        mix(address->length);
        for (std::size_t i = 0; i < std::min<std::size_t>(address->length, address->bytes.size()); ++i)
            mix(address->bytes[i]);
    }
    for (const std::uint16_t port : {key.lowPort, key.highPort}) {
        mix(static_cast<std::uint8_t>(port >> 8));
        mix(static_cast<std::uint8_t>(port));
    }
    return static_cast<std::size_t>(hash);
}

FlowTable::FlowTable(MemoryBudget& counter, std::size_t connections, Drop dropping)
    : budget(counter), limit(connections), drop(std::move(dropping))
{
}

FlowTable::~FlowTable()
{
    // Quietly: nothing is searched any more.
    for (Connection& connection : order) {
        for (Connection::Direction& direction : connection.directions) {
            direction.reassembler.Release(budget);
            direction.stream.Release(budget);
        }
        connection.requests.Release(budget);
        budget.Give(ConnectionCost);
    }
}

Connection* FlowTable::Touch(const FlowKey& key, bool create)
{
    const auto found = index.find(key);
    if (found != index.end()) {
        order.splice(order.begin(), order, found->second);
        return &*found->second;
    }
    if (!create || limit == 0)
        return nullptr;
    if (index.size() >= limit)
        DropOldest(nullptr);
    if (!budget.Take(ConnectionCost))
        return nullptr;
    order.emplace_front();
    order.front().key = key;
    index.emplace(key, order.begin());
    return &order.front();
}

bool FlowTable::DropOldest(const Connection* keep)
{
    auto oldest = order.end();
    for (auto candidate = order.rbegin(); candidate != order.rend(); ++candidate) {
        if (&*candidate != keep) {
            oldest = std::prev(candidate.base());
            break;
        }
    }
    if (oldest == order.end())
        return false;
    // Out of the table before it is told, so that whatever dropping it sets
    // off never meets it again; its cost is given back first, so that what
    // it reports as it goes finds room (it is freed right after).
    Order leaving;
    leaving.splice(leaving.begin(), order, oldest);
    index.erase(leaving.front().key);
    budget.Give(ConnectionCost);
    drop(leaving.front());
    return true;
}

void FlowTable::Remove(Connection& connection)
{
    const auto found = index.find(connection.key);
    if (found == index.end())
        return;
    order.erase(found->second);
    index.erase(found);
    budget.Give(ConnectionCost);
}

Connection* FlowTable::Oldest() { return order.empty() ? nullptr : &order.back(); }
