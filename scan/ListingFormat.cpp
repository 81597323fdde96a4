#include "ListingFormat.h"

#include "HandOff.h"
#include "JsonListing.h"

namespace {

class TextListing final : public Listing {
public:
    std::string Entry(std::string_view address, const AddressOrigin&) const override
    {
        std::string line(address);
        line += "\r\n";
        return line;
    }
};

class M3uListing final : public Listing {
public:
    std::string Start() const override { return std::string(M3uHeader); }
    std::string Entry(std::string_view address, const AddressOrigin&) const override { return M3uLine(address); }
};

} // namespace

std::optional<ListingFormat> ListingFormatNamed(std::string_view name)
{
    if (name == "text")
        return ListingFormat::Text;
    if (name == "m3u")
        return ListingFormat::M3u;
    if (name == "json")
        return ListingFormat::Json;
    return std::nullopt;
}

std::unique_ptr<Listing> ListingFor(ListingFormat format)
{
    switch (format) {
    case ListingFormat::M3u:
        return std::make_unique<M3uListing>();
    case ListingFormat::Json:
        return std::make_unique<JsonListing>();
    case ListingFormat::Text:
        break;
    }
    return std::make_unique<TextListing>();
}
