#include "Compress.h"
#include "TcpFlow.h"
#include "ThoroughScanner.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// The thorough scanner's throughput in bytes of TCP payload a second, with
// memchr over the same payloads as the yardstick of one look at every byte.

namespace {

constexpr std::size_t SegmentSize = 1460;

// A page of links and text with an address now and then.
std::string Page(std::size_t size, std::size_t seed)
{
    std::string page = "<html><body>\n";
    for (std::size_t line = 0; page.size() < size; ++line) {
        page += "<p><a href=\"http://www.example.com/news/" + std::to_string(line) + ".html\">News: item " + std::to_string(line)
            + "</a> at 12:34, see also https://cdn.example.com/img/" + std::to_string(line) + ".png</p>\n";
        if (line % 50 == 0)
            page += "<a href=\"mms://media.example.com/films/" + std::to_string(seed) + "-" + std::to_string(line) + ".wmv\">film</a>\n";
    }
    return page;
}

struct Traffic {
    std::vector<TcpFlow> flows; // the segments' payloads live here
    std::vector<TcpSegment> segments;
    std::size_t bytes = 0;   // of TCP payload
    std::size_t decoded = 0; // of the bodies' text, where it differs
};

void AddExchange(Traffic& traffic, TcpFlow& flow, const std::string& request, const std::string& response)
{
    for (const auto& segment : flow.Pieces(Side::Client, request, SegmentSize))
        traffic.segments.push_back(segment);
    for (const auto& segment : flow.Pieces(Side::Server, response, SegmentSize))
        traffic.segments.push_back(segment);
    traffic.bytes += request.size() + response.size();
}

std::string Response(const std::string& headers, const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nServer: bench\r\nContent-Type: text/html\r\n" + headers
        + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string Request = "GET /index.html HTTP/1.1\r\nHost: www.example.com\r\nAccept: */*\r\n\r\n";

// One keep-alive connection carrying 64 pages of 64 KiB.
Traffic OneConnection(bool gzip)
{
    Traffic traffic;
    traffic.flows.reserve(1);
    TcpFlow& flow = traffic.flows.emplace_back();
    std::size_t clientAt = 0;
    std::size_t serverAt = 0;
    for (std::size_t page = 0; page < 64; ++page) {
        const std::string body = Page(64 << 10, page);
        const std::string response = gzip ? Response("Content-Encoding: gzip\r\n", Compressed(Coding::Gzip, body)) : Response("", body);
        for (const auto& segment : flow.Pieces(Side::Client, Request, SegmentSize, clientAt))
            traffic.segments.push_back(segment);
        for (const auto& segment : flow.Pieces(Side::Server, response, SegmentSize, serverAt))
            traffic.segments.push_back(segment);
        clientAt += Request.size();
        serverAt += response.size();
        traffic.bytes += Request.size() + response.size();
        traffic.decoded += body.size();
    }
    return traffic;
}

// 10,000 connections, each one request and a 2 KiB page, interleaved.
Traffic ManyConnections()
{
    Traffic traffic;
    constexpr std::uint32_t count = 10000;
    traffic.flows.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        TcpFlow& flow = traffic.flows.emplace_back(i + 1, static_cast<std::uint16_t>(1024 + i));
        AddExchange(traffic, flow, Request, Response("", Page(2 << 10, i)));
    }
    return traffic;
}

Traffic Binary()
{
    Traffic traffic;
    traffic.flows.reserve(1);
    std::mt19937 random(1460);
    std::string bytes(4 << 20, '\0');
    for (auto& byte : bytes)
        byte = static_cast<char>(random() % 0xFF);
    TcpFlow& flow = traffic.flows.emplace_back();
    for (const auto& segment : flow.Pieces(Side::Server, bytes, SegmentSize))
        traffic.segments.push_back(segment);
    traffic.bytes = bytes.size();
    return traffic;
}

void Scan(benchmark::State& state, const Traffic& traffic)
{
    std::size_t found = 0;
    for (auto _ : state) {
        ThoroughScanner scanner(AddressPatterns::Default(), {}, [&](std::string_view, const FoundPlace*) { ++found; },
                                ThoroughScanner::Places::Omitted);
        for (const TcpSegment& segment : traffic.segments)
            scanner.Segment(segment);
        scanner.Finish();
    }
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(traffic.bytes));
    state.counters["addresses"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    if (traffic.decoded != 0)
        state.counters["decoded_bytes_per_second"] = benchmark::Counter(
            static_cast<double>(traffic.decoded) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Memchr(benchmark::State& state, const Traffic& traffic)
{
    for (auto _ : state) {
        for (const TcpSegment& segment : traffic.segments)
            benchmark::DoNotOptimize(std::memchr(segment.payload.data(), 0xFF, segment.payload.size()));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(traffic.bytes));
}

const Traffic& PlainHttp()
{
    static const Traffic traffic = OneConnection(false);
    return traffic;
}

const Traffic& GzipHttp()
{
    static const Traffic traffic = OneConnection(true);
    return traffic;
}

const Traffic& Small()
{
    static const Traffic traffic = ManyConnections();
    return traffic;
}

const Traffic& Random()
{
    static const Traffic traffic = Binary();
    return traffic;
}

void ThoroughPlainHttp(benchmark::State& state) { Scan(state, PlainHttp()); }
void ThoroughGzipHttp(benchmark::State& state) { Scan(state, GzipHttp()); }
void ThoroughManySmallConnections(benchmark::State& state) { Scan(state, Small()); }
void ThoroughBinary(benchmark::State& state) { Scan(state, Random()); }
void MemchrPlainHttp(benchmark::State& state) { Memchr(state, PlainHttp()); }
void MemchrBinary(benchmark::State& state) { Memchr(state, Random()); }

} // namespace

BENCHMARK(ThoroughPlainHttp)->Unit(benchmark::kMillisecond);
BENCHMARK(ThoroughGzipHttp)->Unit(benchmark::kMillisecond);
BENCHMARK(ThoroughManySmallConnections)->Unit(benchmark::kMillisecond);
BENCHMARK(ThoroughBinary)->Unit(benchmark::kMillisecond);
BENCHMARK(MemchrPlainHttp)->Unit(benchmark::kMillisecond);
BENCHMARK(MemchrBinary)->Unit(benchmark::kMillisecond);
