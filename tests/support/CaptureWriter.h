#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

enum class CaptureFormat { Pcap, Pcapng };

// Builds a capture file in memory, byte by byte and little-endian, so that
// tests need no libpcap to make their input: pcap (file header, then a record
// header before each frame) or pcapng (a section header block, one interface
// description block, then one enhanced packet block per frame). The link type
// is written as given, so any value, known to libpcap or not, can be tried.
class CaptureWriter {
public:
    CaptureWriter(CaptureFormat captureFormat, std::uint32_t linkType, std::uint32_t snapLength = 262144)
        : format(captureFormat)
    {
        if (format == CaptureFormat::Pcap)
            AddPcapHeader(linkType, snapLength);
        else
            AddPcapngHeader(linkType, snapLength);
    }

    CaptureWriter& Add(std::span<const std::uint8_t> frame)
    {
        ++frameCount;
        if (format == CaptureFormat::Pcap)
            AddPcapRecord(frame);
        else
            AddEnhancedPacketBlock(frame);
        return *this;
    }

    const std::vector<std::uint8_t>& Bytes() const { return bytes; }

    // Writes the first `keep` bytes only, to make a file damaged part-way.
    void Save(const std::filesystem::path& path, std::size_t keep = SIZE_MAX) const
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        const std::size_t count = keep < bytes.size() ? keep : bytes.size();
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(count));
    }

private:
    void Put16(std::uint32_t value)
    {
        bytes.push_back(static_cast<std::uint8_t>(value));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }

    void Put32(std::uint32_t value)
    {
        Put16(value & 0xFFFF);
        Put16(value >> 16);
    }

    void PutFrame(std::span<const std::uint8_t> frame, std::size_t alignTo)
    {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        while (bytes.size() % alignTo != 0)
            bytes.push_back(0);
    }

    void AddPcapHeader(std::uint32_t linkType, std::uint32_t snapLength)
    {
        Put32(0xA1B2C3D4); // microsecond timestamps
        Put16(2);
        Put16(4);
        Put32(0); // time zone
        Put32(0); // timestamp accuracy
        Put32(snapLength);
        Put32(linkType);
    }

    void AddPcapRecord(std::span<const std::uint8_t> frame)
    {
        Put32(1700000000 + frameCount); // seconds
        Put32(0);                      // microseconds
        Put32(static_cast<std::uint32_t>(frame.size()));
        Put32(static_cast<std::uint32_t>(frame.size()));
        PutFrame(frame, 1);
    }

    void AddPcapngHeader(std::uint32_t linkType, std::uint32_t snapLength)
    {
        Put32(0x0A0D0D0A); // section header block
        Put32(28);
        Put32(0x1A2B3C4D); // byte-order magic
        Put16(1);
        Put16(0);
        Put32(0xFFFFFFFF); // section length unknown
        Put32(0xFFFFFFFF);
        Put32(28);

        Put32(1); // interface description block
        Put32(20);
        Put16(linkType);
        Put16(0);
        Put32(snapLength);
        Put32(20);
    }

    void AddEnhancedPacketBlock(std::span<const std::uint8_t> frame)
    {
        const auto padded = static_cast<std::uint32_t>((frame.size() + 3) / 4 * 4);
        Put32(6);
        Put32(32 + padded);
        Put32(0); // interface
        Put32(0); // timestamp, high and low halves
        Put32(frameCount);
        Put32(static_cast<std::uint32_t>(frame.size()));
        Put32(static_cast<std::uint32_t>(frame.size()));
        PutFrame(frame, 4);
        Put32(32 + padded);
    }

    CaptureFormat format;
    std::uint32_t frameCount = 0;
    std::vector<std::uint8_t> bytes;
};
