#pragma once

#include "AddressOrigin.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>

class Listing;
class ResultList;
class ResultOutput;

// What became of one capture file. On failure `message` names the file (or
// the output) and the cause.
struct FileScanResult {
    enum class Status { Complete, FileFailed, OutputFailed };
    Status status;
    std::string message;
};

// Runs the stream address extractor over capture files, pcap or pcapng, read
// through libpcap. Every IPv4 frame is handed to DecodePacket as a
// receive-all socket would have handed it over: its captured bytes after the
// link-layer header, their count as the received length. All files feed the
// one result list, and each line it gains goes to the output at once, in
// the listing's format. ThoroughCaptureScanner hands the frames on its own
// way instead.
class CaptureFileScanner {
public:
    CaptureFileScanner(ResultList& resultList, ResultOutput& resultOutput, const Listing& listingFormat);
    virtual ~CaptureFileScanner() = default;

    // Reads the capture file at `path`, "-" for standard input, to its end or
    // to the first damage; lines found before a failure stay found and written.
    FileScanResult ScanFile(const std::string& path);

    // Told the descriptor of each file as its reading begins, and -1 once it
    // ends, so that a signal can cut the reading short.
    void WatchReads(std::function<void(int descriptor)> watcher) { readWatcher = std::move(watcher); }

    // After the last file: whatever is still held is searched and written.
    // False when the output failed.
    virtual bool Finish() { return true; }

protected:
    // One frame of link type `linkType`; false when the output failed.
    virtual bool ScanFrame(int linkType, std::span<const std::uint8_t> frame);

    // Writes a newly listed address; false when the output failed.
    bool Write(std::string_view address, const AddressOrigin& origin);

    ResultList& results;
    ResultOutput& output;
    // The record being scanned.
    AddressOrigin current;

private:
    const Listing& listing;
    std::function<void(int)> readWatcher;
};
