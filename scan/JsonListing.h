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
// when the packet's headers do not give them.
//
// With --thorough the endpoints are those of the connection's direction the
// address travelled in (sender, then receiver), and each object says where
// in the traffic it was found:
//   "found_in": "request-line", "status-line", "header" (a header or trailer
//     field), "body" (after transfer and content codings are undone) or
//     "stream" (bytes that are no HTTP or RTSP message, or whose framing was
//     lost; then none of the fields below);
//   "protocol": "http" or "rtsp";
//   "header": the field's name, as sent;
//   "status": the status code, when in a response;
//   "request": {"method","host","target","referer"}, those of the request it
//     was in, or of the request a response answers (the most recent whose
//     head ended in the other direction before the response began, so a
//     pipelined response may name a later request). Host and Referer are
//     known once their fields were read: an address in an earlier field of
//     the same request goes without them.
// Fields that are not known are left out; each text is cut to 1024 bytes,
// "…" marking the cut. Every control character is escaped, so a line holds
// no byte a terminal would obey.
class JsonListing final : public Listing {
public:
    JsonListing();
    ~JsonListing() override;
    JsonListing(const JsonListing&) = delete;
    JsonListing& operator=(const JsonListing&) = delete;

    std::string Entry(std::string_view address, const AddressOrigin& origin) const override;
    bool Places() const override { return true; }

private:
    bool Converted(std::string_view address, std::string& text) const;

    iconv_t toUtf8;
    iconv_t fromUtf8;
};
