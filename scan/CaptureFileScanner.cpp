#include "CaptureFileScanner.h"

#include "LinkLayer.h"
#include "ListingFormat.h"
#include "ResultList.h"
#include "ResultOutput.h"
#include "StreamAddressExtractor.h"
#include "TcpSegmentOf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pcap/pcap.h>

namespace {

// A receive-all socket receives into a 65535-byte buffer, and an IPv4 packet
// is never longer. A captured frame may hold more (a jumbo or offloaded
// segment, or a bogus length field), so the count is cut the same way.
constexpr std::size_t MaxReceived = 65535;
constexpr std::string_view LineEnd = "\r\n";
// libpcap reads through stdio, whose own buffer (one file-system block) would
// cost a system call every 4 KiB.
constexpr std::size_t ReadBufferBytes = std::size_t{1} << 20;

struct CaptureCloser {
    void operator()(pcap_t* capture) const { pcap_close(capture); }
};
using CaptureHandle = std::unique_ptr<pcap_t, CaptureCloser>;

// The buffer outlives the capture that reads through it (members go in
// reverse order).
struct OpenedCapture {
    std::unique_ptr<char[]> buffer;
    CaptureHandle capture;
};

// Standard input is never closed, so its buffer lives as long as the program,
// past every destructor; it is set before its first read only, as a second
// "-" reads on from it.
void GiveStandardInputLargeBuffer()
{
    static char buffer[ReadBufferBytes];
    static const bool given = std::setvbuf(stdin, buffer, _IOFBF, ReadBufferBytes) == 0;
    static_cast<void>(given);
}

std::string DisplayName(const std::string& path)
{
    return path == "-" ? "standard input" : path;
}

FileScanResult FileFailed(const std::string& path, const std::string& cause)
{
    return {FileScanResult::Status::FileFailed, DisplayName(path) + ": " + cause};
}

std::string LinkTypeName(int linkType)
{
    const char* name = pcap_datalink_val_to_name(linkType);
    const std::string number = std::to_string(linkType);
    return name ? std::string(name) + " (" + number + ")" : number;
}

// Tells a watcher, if there is one, which descriptor is being read, from
// before the first byte is read to the end of its life.
class WatchedReading {
public:
    explicit WatchedReading(const std::function<void(int)>& readWatcher) : watcher(readWatcher) {}
    ~WatchedReading()
    {
        if (watcher)
            watcher(-1);
    }
    WatchedReading(const WatchedReading&) = delete;
    WatchedReading& operator=(const WatchedReading&) = delete;

    void Begin(FILE* file) const
    {
        if (watcher)
            watcher(fileno(file));
    }

private:
    const std::function<void(int)>& watcher;
};

// Opening the file here rather than in libpcap keeps the cause of a failed
// open (errno) apart from libpcap's complaints about the contents.
OpenedCapture OpenCapture(const std::string& path, const WatchedReading& watched, std::string& cause)
{
    OpenedCapture opened;
    FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) {
        cause = std::strerror(errno);
        return opened;
    }
    if (file == stdin) {
        GiveStandardInputLargeBuffer();
    } else {
        opened.buffer.reset(new char[ReadBufferBytes]);
        std::setvbuf(file, opened.buffer.get(), _IOFBF, ReadBufferBytes);
    }
    watched.Begin(file);
    char errorBuffer[PCAP_ERRBUF_SIZE] = "";
    opened.capture.reset(pcap_fopen_offline(file, errorBuffer));
    if (!opened.capture) {
        cause = errorBuffer;
        if (file != stdin)
            std::fclose(file);
    }
    return opened;
}

} // namespace

CaptureFileScanner::CaptureFileScanner(ResultList& resultList, ResultOutput& resultOutput,
                                       const Listing& listingFormat)
    : results(resultList), output(resultOutput), listing(listingFormat)
{
}

FileScanResult CaptureFileScanner::ScanFile(const std::string& path)
{
    std::string cause;
    const WatchedReading watched(readWatcher);
    const OpenedCapture opened = OpenCapture(path, watched, cause);
    const CaptureHandle& capture = opened.capture;
    if (!capture)
        return FileFailed(path, cause);
    const int linkType = pcap_datalink(capture.get());
    if (!IsSupportedLinkType(linkType))
        return FileFailed(path, "unsupported link-layer type " + LinkTypeName(linkType));

    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int status = 0;
    current = AddressOrigin{};
    current.file = path;
    // 0 (no packet yet) comes from live captures only, never from a file.
    while ((status = pcap_next_ex(capture.get(), &header, &data)) >= 0) {
        if (status != 1)
            continue;
        ++current.frame;
        current.seconds = header->ts.tv_sec;
        current.microseconds = static_cast<std::uint32_t>(header->ts.tv_usec);
        if (!ScanFrame(linkType, {data, header->caplen}))
            return {FileScanResult::Status::OutputFailed, output.Error()};
    }
    if (status != PCAP_ERROR_BREAK)
        return FileFailed(path, pcap_geterr(capture.get()));
    return {FileScanResult::Status::Complete, {}};
}

bool CaptureFileScanner::ScanFrame(int linkType, std::span<const std::uint8_t> frame)
{
    const auto packet = Ipv4PacketOf(linkType, frame);
    if (!packet)
        return true;
    const std::size_t lengthBefore = results.TextLength();
    const auto received = static_cast<std::int32_t>(std::min(packet->size(), MaxReceived));
    DecodePacket(packet->data(), received, results);
    const std::string_view text = results.WholeText();
    if (text.size() == lengthBefore)
        return true;
    AddressOrigin origin = current;
    // The window's rule reads the headers as they stand; the endpoints are
    // given only where the packet is the IPv4 and TCP it seems to be.
    if (const auto segment = TcpSegmentOf(NetworkFamily::Ipv4, *packet))
        origin.endpoints = Endpoints{segment->source, segment->destination, segment->sourcePort,
                                     segment->destinationPort};
    const std::string_view line = text.substr(lengthBefore);
    return Write(line.substr(0, line.size() - LineEnd.size()), origin);
}

bool CaptureFileScanner::Write(std::string_view address, const AddressOrigin& origin)
{
    return output.Write(listing.Entry(address, origin));
}
