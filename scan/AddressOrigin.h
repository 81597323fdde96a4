#pragma once

#include "FoundPlace.h"
#include "TcpSegment.h"

#include <cstdint>
#include <optional>
#include <string_view>

// The capture record that completed an address: the file it was read from
// ("-" for standard input), its number there counting from 1, as packet
// analysers number frames, and its time stamp.
struct AddressOrigin {
    std::string_view file;
    std::uint64_t frame = 0;
    std::int64_t seconds = 0;
    std::uint32_t microseconds = 0;
    std::optional<Endpoints> endpoints; // of its connection; none when the headers do not say
    // Where in the traffic the thorough scan found it, when the listing
    // asks for it (Listing::Places).
    const FoundPlace* place = nullptr;
};
