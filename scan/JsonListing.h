#pragma once

#include "ListingFormat.h"

#include <iconv.h>

// One JSON object a line (JSON Lines), for jq and the like:
//   {"address":"mms://h/a.wmv","time":"2026-12-15T08:00:00.000001Z",
//    "file":"cap.pcap","frame":7,"source":"192.0.2.1","source_port":80,
//    "destination":"192.0.2.2","destination_port":51000}
// "address" is the address converted from code page 936; where that does not
// give its bytes back exactly (a byte that is no character), it holds U+FFFD
// in their place and "address_hex" holds the raw bytes. "file" is the name as
// given, bytes that are no UTF-8 shown as U+FFFD. The endpoints are left out
// when the packet's headers do not give them. Every control character is
// escaped, so a line holds no byte a terminal would obey.
class JsonListing final : public Listing {
public:
    JsonListing();
    ~JsonListing() override;
    JsonListing(const JsonListing&) = delete;
    JsonListing& operator=(const JsonListing&) = delete;

    std::string Entry(std::string_view address, const AddressOrigin& origin) const override;

private:
    bool Converted(std::string_view address, std::string& text) const;

    iconv_t toUtf8;
    iconv_t fromUtf8;
};
