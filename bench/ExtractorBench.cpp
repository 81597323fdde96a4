#include "MemoryResultList.h"
#include "SchemeSearch.h"
#include "StreamAddressExtractor.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// What the capture loop pays per packet, with memchr over the same bytes as
// the yardstick: a pass that cannot do less than look at every byte once.

namespace {

constexpr std::size_t PayloadSize = 1460; // an Ethernet frame's TCP payload
constexpr std::uint8_t AbsentByte = 0xFF; // kept out of every payload, so memchr reads it all

std::string BinaryPayload()
{
    std::mt19937 random(1460);
    std::string bytes(PayloadSize, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() % AbsentByte);
    return bytes;
}

// Request and response headers: a ':' on every line and '.' in every name.
std::string HttpPayload(std::size_t size)
{
    static const char* const lines[] = {
        "GET /images/logo.png?v=1.2.3 HTTP/1.1\r\n",
        "Host: www.example.com:8080\r\n",
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:109.0) Gecko/20100101 Firefox/115.0\r\n",
        "Accept: text/html,application/xhtml+xml;q=0.9,*/*;q=0.8\r\n",
        "Referer: http://www.example.com/news/2026/12/index.html\r\n",
        "Date: Tue, 15 Dec 2026 08:38:17 GMT\r\n",
        "Cookie: session=ab12.cd34.ef56; last=12:34:56.789\r\n",
    };
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += lines[i % std::size(lines)];
    text.resize(size);
    return text;
}

// IPv4 and TCP headers of 20 bytes each before `payload`.
std::vector<std::uint8_t> Packet(const std::string& payload)
{
    std::vector<std::uint8_t> packet(40, 0);
    packet[0] = 0x45;
    packet[9] = 6;
    packet[32] = 0x50;
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

void RunDecode(benchmark::State& state, const std::string& payload, ResultList& results)
{
    const auto packet = Packet(payload);
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodePacket(packet.data(), static_cast<std::int32_t>(packet.size()), results));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

void RunMemchr(benchmark::State& state, const std::string& payload)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(payload.data());
        benchmark::DoNotOptimize(std::memchr(payload.data(), AbsentByte, payload.size()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

void DecodeNoSchemeBinary(benchmark::State& state)
{
    MemoryResultList results;
    RunDecode(state, BinaryPayload(), results);
}

void DecodeNoSchemeHttp(benchmark::State& state)
{
    MemoryResultList results;
    RunDecode(state, HttpPayload(PayloadSize), results);
}

// Steady state of a repeated stream: the address is cut and found held.
void DecodeAddressNearEnd(benchmark::State& state)
{
    const std::string address = "mms://media.example.com/films/clip.wmv";
    MemoryResultList results;
    results.AppendLine(address);
    RunDecode(state, HttpPayload(PayloadSize - address.size() - 2) + address + "\r\n", results);
}

void MemchrBinary(benchmark::State& state) { RunMemchr(state, BinaryPayload()); }
void MemchrHttp(benchmark::State& state) { RunMemchr(state, HttpPayload(PayloadSize)); }

// The scheme search alone, each way the processor has; arg 0 binary, 1 HTTP.
void SchemeSearchKinds(benchmark::State& state)
{
    const auto kind = static_cast<SchemeSearchKind>(state.range(0));
    if (!CpuHas(kind)) {
        state.SkipWithError("this processor lacks it");
        return;
    }
    const std::string payload = state.range(1) == 0 ? BinaryPayload() : HttpPayload(PayloadSize);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(FindStreamSchemeWith(kind, bytes));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}

std::string ListedAddress(std::int64_t i)
{
    return "mms://media" + std::to_string(i % 97) + ".example.com/films/" + std::to_string(i) + "/clip.wmv";
}

MemoryResultList ListOf(std::int64_t lines)
{
    MemoryResultList list;
    for (std::int64_t i = 0; i < lines; ++i)
        list.AppendLine(ListedAddress(i));
    return list;
}

// The address in the middle of the list, or one that is not in it.
void RunHolds(benchmark::State& state, bool byScan)
{
    const std::int64_t lines = state.range(0);
    const bool hit = state.range(1) != 0;
    const MemoryResultList list = ListOf(lines);
    const std::string address = hit ? ListedAddress(lines / 2) : ListedAddress(lines + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(byScan ? list.HoldsByScan(address) : list.Holds(address));
    state.counters["text_bytes"] = static_cast<double>(list.TextLength());
}

void Holds(benchmark::State& state) { RunHolds(state, false); }
void HoldsByScan(benchmark::State& state) { RunHolds(state, true); }

// Kinds of line, each with a unique part, that a list may be made of: what
// the window and the scanner meet, and what an index of whole addresses
// cannot take apart.
enum class LineKind { Control, CrLf, SharedRun, AddedScheme, Crowded };

std::string LineOf(LineKind kind, std::int64_t i)
{
    const std::string n = std::to_string(i);
    switch (kind) {
    case LineKind::Control:
        return ListedAddress(i);
    case LineKind::CrLf:
        return "mms://media.example.com/films/" + n + "\r\nCookie: s=" + n + "/clip.wmv";
    case LineKind::SharedRun:
        return "rtsp://h/a.rm?K" + n;
    case LineKind::AddedScheme:
        return "rtmp://live.example.com/show/" + n + "/episode.flv";
    case LineKind::Crowded: {
        std::string line;
        for (int pair = 0; pair < 17; ++pair)
            line += "mms:" + std::to_string(pair) + ".rm ";
        return line + n;
    }
    }
    return n;
}

// A list built the way the window and the scanner build theirs: each line
// tested, then added. The time per line is one duplicate test and one append.
void ListBuilding(benchmark::State& state)
{
    const auto kind = static_cast<LineKind>(state.range(0));
    const std::int64_t lines = state.range(1);
    double bytesPerTextByte = 0;
    for (auto _ : state) {
        MemoryResultList list(SIZE_MAX);
        for (std::int64_t i = 0; i < lines; ++i) {
            const std::string line = LineOf(kind, i);
            if (!list.Holds(line))
                list.AppendLine(line);
        }
        bytesPerTextByte = static_cast<double>(list.MemoryUsed()) / static_cast<double>(list.TextLength());
    }
    state.counters["memory_per_text_byte"] = bytesPerTextByte;
    state.counters["per_line"] = benchmark::Counter(static_cast<double>(lines),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(DecodeNoSchemeBinary);
BENCHMARK(MemchrBinary);
BENCHMARK(DecodeNoSchemeHttp);
BENCHMARK(MemchrHttp);
BENCHMARK(DecodeAddressNearEnd);
BENCHMARK(SchemeSearchKinds)->ArgNames({"kind", "http"})->ArgsProduct({{0, 1, 2, 3}, {0, 1}});
BENCHMARK(Holds)->ArgNames({"lines", "hit"})->ArgsProduct({{1000, 10000, 100000}, {1, 0}});
BENCHMARK(HoldsByScan)->ArgNames({"lines", "hit"})->ArgsProduct({{1000, 10000, 100000}, {1, 0}});
#ifdef NDEBUG
// A crowded list of 160,000 lines would take over a gigabyte.
BENCHMARK(ListBuilding)
    ->ArgNames({"kind", "lines"})
    ->ArgsProduct({{0, 1, 2, 3}, {10000, 40000, 160000}})
    ->Args({4, 10000})
    ->Args({4, 40000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
#else
// The smoke test of a build without optimisation.
BENCHMARK(ListBuilding)->ArgNames({"kind", "lines"})->ArgsProduct({{0, 1, 2, 3, 4}, {1000}})->Iterations(1);
#endif
