#pragma once

#include "AddressOrigin.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// How the scanner writes the addresses it lists:
// - Text: each address's bytes followed by CR LF, the window's saved list.
// - M3u: the playlist the window exports (PlaylistText), address by address.
// - Json: JSON Lines, one object per address with where it was found.
enum class ListingFormat { Text, M3u, Json };

std::optional<ListingFormat> ListingFormatNamed(std::string_view name);

// Turns each listed address into the bytes of the chosen format.
class Listing {
public:
    virtual ~Listing() = default;
    // What goes before the first address.
    virtual std::string Start() const { return {}; }
    virtual std::string Entry(std::string_view address, const AddressOrigin& origin) const = 0;
    // Whether Entry shows AddressOrigin::place, which the thorough scan then
    // works out.
    virtual bool Places() const { return false; }
};

std::unique_ptr<Listing> ListingFor(ListingFormat format);
