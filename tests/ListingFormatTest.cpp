#include "CaptureWriter.h"
#include "ChildProcess.h"
#include "LinkFrames.h"
#include "ListingFormat.h"
#include "PacketBuilder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

FlowAddress Ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    FlowAddress address;
    address.bytes = {a, b, c, d};
    address.length = 4;
    return address;
}

FlowAddress Ipv6Documentation(std::uint8_t last)
{
    FlowAddress address;
    address.bytes = {0x20, 0x01, 0x0d, 0xb8};
    address.bytes[15] = last;
    address.length = 16;
    return address;
}

AddressOrigin Origin()
{
    AddressOrigin origin;
    origin.file = "cap.pcap";
    origin.frame = 7;
    origin.seconds = 1765785600; // 2025-12-15T08:00:00Z
    origin.microseconds = 42;
    origin.endpoints = Endpoints{Ipv4(192, 0, 2, 1), Ipv4(192, 0, 2, 2), 554, 51000};
    return origin;
}

const std::string Tail = R"(,"time":"2025-12-15T08:00:00.000042Z","file":"cap.pcap","frame":7,)"
                         R"("source":"192.0.2.1","source_port":554,"destination":"192.0.2.2","destination_port":51000})"
                         "\n";

// The address field keeps every byte recoverable: text where code page 936
// converts exactly, the raw bytes in hex beside it where it does not, and
// nothing a terminal would obey either way.
TEST(JsonListing, AddressesAreTextWithTheirBytesRecoverable)
{
    struct Case {
        std::string address;
        std::string fields;
    };
    const Case cases[] = {
        {"mms://h/a.wmv", R"("address":"mms://h/a.wmv")"},
        {"mms://h/\xD6\xD0\xCE\xC4.wmv", "\"address\":\"mms://h/\xE4\xB8\xAD\xE6\x96\x87.wmv\""},
        {"mms://h/\"q\\\x1b]52;c;\x07\r\n.wmv", R"("address":"mms://h/\"q\\\u001b]52;c;\u0007\u000d\u000a.wmv")"},
        {"mms://h/\xFF.wmv", "\"address\":\"mms://h/\xEF\xBF\xBD.wmv\",\"address_hex\":\"6d6d733a2f2f682fff2e776d76\""},
        {"mms://h/\xD6.wmv", "\"address\":\"mms://h/\xEF\xBF\xBD.wmv\",\"address_hex\":\"6d6d733a2f2f682fd62e776d76\""},
    };
    const auto listing = ListingFor(ListingFormat::Json);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(listing->Entry(c.address, Origin()), "{" + c.fields + Tail);
    }
}

TEST(JsonListing, OriginFields)
{
    const auto listing = ListingFor(ListingFormat::Json);
    AddressOrigin origin = Origin();
    origin.seconds = 0;
    origin.microseconds = 999999;
    origin.file = "odd\x1b\xFFname";
    origin.endpoints = Endpoints{Ipv6Documentation(1), Ipv6Documentation(2), 80, 40000};
    EXPECT_EQ(listing->Entry("rtsp://h/b.rm", origin),
              "{\"address\":\"rtsp://h/b.rm\",\"time\":\"1970-01-01T00:00:00.999999Z\","
              "\"file\":\"odd\\u001b\xEF\xBF\xBDname\",\"frame\":7,\"source\":\"2001:db8::1\",\"source_port\":80,"
              "\"destination\":\"2001:db8::2\",\"destination_port\":40000}\n");

    origin.endpoints.reset();
    EXPECT_EQ(listing->Entry("rtsp://h/b.rm", origin).find("source"), std::string::npos);
}

// The file's name and a header's name came from whoever made the capture or
// the traffic: valid UTF-8 stays, C1 controls are escaped as C0 ones are, and
// each byte of an overlong form, a surrogate or a code point past U+10FFFF
// becomes U+FFFD, so that no reader decodes them into something else.
TEST(JsonListing, RawTextFieldsAreValidJsonText)
{
    const std::string R = "\xEF\xBF\xBD"; // U+FFFD
    struct Case {
        std::string raw;
        std::string json;
    };
    const Case cases[] = {
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
        {"a\xC2\x85" "b\xC2\x9B" "c", "a\\u0085b\\u009bc"},
        {"\xC2\xA0", "\xC2\xA0"},
        {"\xC0\xAF", R + R},
        {"\xE0\x80\xAF", R + R + R},
        {"\xED\xA0\x80", R + R + R},
        {"\xF4\x90\x80\x80", R + R + R + R},
        {"\xE4\xB8", R + R},
    };
    const auto listing = ListingFor(ListingFormat::Json);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.raw));
        AddressOrigin origin = Origin();
        origin.file = c.raw;
        FoundPlace place;
        place.in = FoundIn::Header;
        place.header = c.raw;
        origin.place = &place;
        const std::string entry = listing->Entry("mms://h/a.wmv", origin);
        EXPECT_THAT(entry, testing::HasSubstr("\"file\":\"" + c.json + "\","));
        EXPECT_THAT(entry, testing::HasSubstr("\"header\":\"" + c.json + "\""));
    }
}

// Where the thorough scan found an address: what is unknown is left out,
// every text escaped, a cut field marked.
TEST(JsonListing, PlaceFields)
{
    const auto listing = ListingFor(ListingFormat::Json);
    AddressOrigin origin = Origin();
    FoundPlace place;
    origin.place = &place;
    const auto fields = [&] {
        const std::string entry = listing->Entry("mms://h/a.wmv", origin);
        const std::size_t from = entry.find(",\"found_in\"");
        return from == std::string::npos ? entry : entry.substr(from);
    };
    EXPECT_EQ(fields(), ",\"found_in\":\"stream\"}\n");

    place.in = FoundIn::Header;
    place.header = "Location";
    place.status = 302;
    place.request.method.Set("GET");
    place.request.host.Set("h\x1b]0;x\x07");
    place.request.target.Set("/" + std::string(HeadField::FieldBytes + 10, 't'));
    EXPECT_EQ(fields(), ",\"found_in\":\"header\",\"protocol\":\"http\",\"header\":\"Location\",\"status\":302,"
                        "\"request\":{\"method\":\"GET\",\"host\":\"h\\u001b]0;x\\u0007\",\"target\":\"/"
                            + std::string(HeadField::FieldBytes - 1, 't') + "\xE2\x80\xA6\"}}\n");

    place = FoundPlace{};
    place.in = FoundIn::RequestLine;
    place.rtsp = true;
    place.request.method.Set("DESCRIBE");
    place.request.target.Set("rtsp://h/\xFF");
    place.request.referer.Set("http://r/");
    EXPECT_EQ(fields(), ",\"found_in\":\"request-line\",\"protocol\":\"rtsp\",\"request\":{\"method\":\"DESCRIBE\","
                        "\"target\":\"rtsp://h/\xEF\xBF\xBD\",\"referer\":\"http://r/\"}}\n");

    place.in = FoundIn::Body;
    place.status = 200;
    place.request = RequestFields{};
    EXPECT_EQ(fields(), ",\"found_in\":\"body\",\"protocol\":\"rtsp\",\"status\":200}\n");
}

// Players read a playlist line as a URL: the bytes that cannot stand in one
// raw are %-encoded, everything else (a % already there included) is kept.
TEST(M3uListing, EncodesWhatCannotStandInAUrl)
{
    const auto listing = ListingFor(ListingFormat::M3u);
    EXPECT_EQ(listing->Start(), "#EXTM3U\n");
    EXPECT_EQ(listing->Entry("mms://h/a b\xD6\xD0\r\n\x7F%41.wmv?x=1&y=\"", Origin()),
              "mms://h/a%20b%D6%D0%0D%0A%7F%41.wmv?x=1&y=\"\n");
}

TEST(TextListing, IsTheListsBytes)
{
    const auto listing = ListingFor(ListingFormat::Text);
    EXPECT_EQ(listing->Start(), "");
    EXPECT_EQ(listing->Entry("mms://h/\xD6\xD0.wmv", Origin()), "mms://h/\xD6\xD0.wmv\r\n");
}

class ScannerFormats : public testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "vexmora-format-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        CaptureWriter capture(CaptureFormat::Pcap, 1);
        for (const char* address : {"mms://h/a.wmv", "rtsp://h/\xD6\xD0.rm", "mms://h/a.wmv"})
            capture.Add(EthernetFrame(0x0800, BuildPacket({.payload = std::string("GET ") + address + " "})));
        capturePath = (folder / "two.pcap").string();
        capture.Save(capturePath);
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
    std::string capturePath;
};

TEST_F(ScannerFormats, EachFormatListsEachAddressOnce)
{
    const ProgramRun m3u = RunProgram(VEXMORA_SCAN_PROGRAM, {"--format", "m3u", capturePath});
    EXPECT_EQ(m3u.output, "#EXTM3U\nmms://h/a.wmv\nrtsp://h/%D6%D0.rm\n");
    EXPECT_EQ(m3u.exitStatus, 0);

    const ProgramRun json = RunProgram(VEXMORA_SCAN_PROGRAM, {"--format=json", capturePath});
    EXPECT_EQ(json.exitStatus, 0);
    EXPECT_EQ(json.output,
              "{\"address\":\"mms://h/a.wmv\",\"time\":\"2023-11-14T22:13:21.000000Z\",\"file\":\"" + capturePath +
                  "\",\"frame\":1,\"source\":\"192.0.2.1\",\"source_port\":1234,\"destination\":\"192.0.2.2\","
                  "\"destination_port\":554}\n"
                  "{\"address\":\"rtsp://h/\xE4\xB8\xAD.rm\",\"time\":\"2023-11-14T22:13:22.000000Z\",\"file\":\"" +
                  capturePath +
                  "\",\"frame\":2,\"source\":\"192.0.2.1\",\"source_port\":1234,\"destination\":\"192.0.2.2\","
                  "\"destination_port\":554}\n");

    // jq takes every line as one JSON value.
    const fs::path lines = folder / "lines.json";
    ASSERT_EQ(RunProgram(VEXMORA_SCAN_PROGRAM, {"--format", "json", "-o", lines.string(), capturePath}).exitStatus, 0);
    const ProgramRun jq = RunProgram("/usr/bin/jq", {"-r", ".frame", lines.string()});
    EXPECT_EQ(jq.output, "1\n2\n");
    EXPECT_EQ(jq.exitStatus, 0) << jq.errors;
}

TEST_F(ScannerFormats, AnUnknownFormatIsWrongUsage)
{
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--format", "xml", "x.pcap"},
                                                      std::vector<std::string>{"--format"},
                                                      std::vector<std::string>{"--format=", "x.pcap"}}) {
        const ProgramRun run = RunProgram(VEXMORA_SCAN_PROGRAM, arguments);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.errors.find("format"), std::string::npos) << run.errors;
        EXPECT_EQ(run.output, "");
    }
}

} // namespace
