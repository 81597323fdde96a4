// The scanner's reading of arbitrary capture files: libpcap's parsing, every
// link layer and, behind them, the extractor and the thorough scan (with
// small bounds, so that connections are dropped and bodies cut). Nothing may
// crash or hang; a failure names the file, and what was written is exactly
// what was found.

#include "CaptureFileFuzz.h"
#include "CaptureFileScanner.h"
#include "CaptureWriter.h"
#include "FuzzCheck.h"
#include "ListingFormat.h"
#include "MemoryOutput.h"
#include "MemoryResultList.h"
#include "ResultOutput.h"
#include "ThoroughCaptureScanner.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace CaptureFuzzInput;

std::vector<std::uint8_t> FileHeader(std::uint8_t selector, std::uint8_t snapChoice)
{
    const auto layout = static_cast<Layout>(selector / LinkTypes.size() % LayoutCount);
    if (layout == Layout::WholeFile)
        return {};
    const std::uint32_t linkType = LinkTypes[selector % LinkTypes.size()];
    const std::uint32_t snapLength = SnapLengths[snapChoice % SnapLengths.size()];
    const auto format = layout == Layout::PcapRecords ? CaptureFormat::Pcap : CaptureFormat::Pcapng;
    return CaptureWriter(format, linkType, snapLength).Bytes();
}

// A file in memory with a path that fopen takes, rewritten for every input:
// the scanner reads it exactly as it reads a file on disk.
class MemoryFile {
public:
    MemoryFile() : descriptor(::memfd_create("capture", 0)), path("/proc/self/fd/" + std::to_string(descriptor))
    {
        FuzzCheck(descriptor >= 0, "a memory file can be made");
    }

    const std::string& Fill(std::span<const std::uint8_t> header, std::span<const std::uint8_t> body)
    {
        FuzzCheck(::ftruncate(descriptor, 0) == 0, "the memory file can be emptied");
        WriteAt(0, header);
        WriteAt(header.size(), body);
        return path;
    }

private:
    void WriteAt(std::size_t offset, std::span<const std::uint8_t> bytes)
    {
        if (bytes.empty())
            return;
        const auto written = ::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        FuzzCheck(written == static_cast<ssize_t>(bytes.size()), "the memory file takes the input");
    }

    int descriptor;
    std::string path;
};

ThoroughOptions SmallBounds()
{
    ThoroughOptions options;
    options.enabled = true;
    options.extensions = {".flv"};
    options.limits.connections = 4;
    options.limits.outOfOrderBytesPerDirection = 4096;
    options.limits.decodedBytesPerBody = 65536;
    return options;
}

// A JSON Lines listing: whole objects, one a line, present when anything
// was listed, and no control byte a terminal would obey.
void CheckJsonLines(std::string_view written, bool listedAny)
{
    FuzzCheck(written.empty() != listedAny, "JSON lines when anything was listed");
    for (std::size_t end = 0; !written.empty(); written.remove_prefix(end + 1)) {
        end = written.find('\n');
        FuzzCheck(end != std::string_view::npos, "every JSON line ends");
        const std::string_view line = written.substr(0, end);
        FuzzCheck(line.starts_with("{\"address\":\"") && line.ends_with('}'), "each line is one object");
    }
    const bool safe = std::ranges::none_of(written, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && c != '\n') || byte == 0x7F;
    });
    FuzzCheck(safe, "JSON lines hold no raw control bytes");
}

// One scan of the file in `format`, checked; the status it ended with.
FileScanResult::Status ScanChecked(const std::string& path, bool thorough, ListingFormat format)
{
    MemoryResultList results;
    MemoryOutput output;
    const auto listing = ListingFor(format);
    std::unique_ptr<CaptureFileScanner> scanner;
    if (thorough)
        scanner = std::make_unique<ThoroughCaptureScanner>(results, output, *listing, SmallBounds());
    else
        scanner = std::make_unique<CaptureFileScanner>(results, output, *listing);
    const FileScanResult result = scanner->ScanFile(path);
    FuzzCheck(scanner->Finish(), "an output that never fails is not blamed at the end");

    FuzzCheck(result.status != FileScanResult::Status::OutputFailed, "an output that never fails is not blamed");
    if (result.status == FileScanResult::Status::FileFailed)
        FuzzCheck(result.message.starts_with(path + ": ") && result.message.size() > path.size() + 2,
                  "a failure names the file and a cause");
    if (format == ListingFormat::Json)
        CheckJsonLines(output.written, !results.WholeText().empty());
    else
        FuzzCheck(output.written == results.WholeText(), "everything found was written, once and in order");
    return result.status;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static MemoryFile file;
    const std::vector<std::uint8_t> header = FileHeader(data[0], data[1]);
    const std::string& path = file.Fill(header, {data + 2, size - 2});

    const auto status = ScanChecked(path, false, ListingFormat::Text);
    FuzzCheck(ScanChecked(path, true, ListingFormat::Text) == status, "both scans read the file to the same end");
    FuzzCheck(ScanChecked(path, data[0] & 1, ListingFormat::Json) == status, "every format reads the file alike");
    return 0;
}
