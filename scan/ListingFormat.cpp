#include "ListingFormat.h"

#include "JsonListing.h"

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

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
    std::string Start() const override { return "#EXTM3U\n"; }
    std::string Entry(std::string_view address, const AddressOrigin&) const override
    {
        std::string line;
        for (const char c : address) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte <= 0x20 || byte >= 0x7F) {
                line += '%';
                line += HexDigits[byte >> 4];
                line += HexDigits[byte & 0x0F];
            } else {
                line += c;
            }
        }
        line += '\n';
        return line;
    }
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
