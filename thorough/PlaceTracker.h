#pragma once

#include "FoundPlace.h"
#include "MemoryBudget.h"

#include <cstddef>
#include <memory>
#include <string_view>

// The request around the addresses a reader of one direction finds: the one
// whose head is being read, or the one the response being read answers, as
// far as a place tells it (RequestFields). A reader feeds it the values its
// heads carry, whatever their framing: an HTTP/1 or RTSP start line and
// header fields, or an HTTP/2 header block (:method, :path, :authority,
// referer). Only a reader that describes places feeds it. What it keeps is
// counted in the budget, each field cut to HeadField::FieldBytes, and
// forgotten when the budget refuses it; idle, it costs one pointer.
class PlaceTracker {
public:
    PlaceTracker() = default;
    PlaceTracker(const PlaceTracker&) = delete;
    PlaceTracker& operator=(const PlaceTracker&) = delete;
    ~PlaceTracker() = default; // the owner calls Release first

    // A request's head begins with its method and target (HTTP/2: :method
    // and :path).
    void BeginRequest(MemoryBudget& budget, std::string_view method, std::string_view target);
    // A response's head begins, answering `answered` (null when unknown).
    void BeginResponse(MemoryBudget& budget, const RequestFields* answered);
    // A field of the request whose head is being read: Host (HTTP/2:
    // :authority) and Referer are kept, the others are of no use to a place.
    void RequestField(MemoryBudget& budget, std::string_view name, std::string_view value);

    // The request as far as it is kept; null when nothing is.
    const RequestFields* Request() const { return fields.get(); }
    // Forgets what it keeps and gives its room back.
    void Release(MemoryBudget& budget);

private:
    // What it holds, as counted in the budget.
    std::size_t Held() const;
    // Counts what it holds now in place of `before`, or forgets it when the
    // budget refuses.
    void Recount(MemoryBudget& budget, std::size_t before);

    std::unique_ptr<RequestFields> fields;
};
