// The thorough scan on traffic that real programs make: nginx serving gzip'ed
// pages, a small server sending br, zstd and deflate pages in chunks, curl
// fetching them over IPv4 and IPv6, ffprobe asking an RTSP server, all on the
// loopback of a private network namespace with a small MTU, so that pages
// and addresses are split over many segments. tcpdump records it; the
// scanner must list every address the pages and requests hold, in order,
// and in JSON say where each one was found.

#include "ChildProcess.h"
#include "PrivateNetwork.h"
#include "ReadFile.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Program = VEXMORA_SCAN_PROGRAM;
const std::string EncodingServer = ENCODING_SERVER;

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

template <typename Condition>
bool WaitFor(Condition condition)
{
    for (int tries = 0; tries < 200; ++tries) {
        if (condition())
            return true;
        std::this_thread::sleep_for(25ms);
    }
    return false;
}

bool Accepts(const std::string& address, std::uint16_t port)
{
    const bool six = address.find(':') != std::string::npos;
    const int fd = ::socket(six ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (six) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr);
        length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&storage);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &in->sin_addr);
        length = sizeof *in;
    }
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) == 0;
    ::close(fd);
    return connected;
}

std::string Lines(const std::vector<std::string>& addresses)
{
    std::string text;
    for (const auto& address : addresses)
        text += address + "\r\n";
    return text;
}

// A page listing `addresses` as links, the way film sites do, some also
// named in a sentence (so the same address stands twice, once followed by a
// full stop).
std::string Page(const std::vector<std::string>& addresses)
{
    std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"gbk\"><title>Films</title></head><body><ul>\n";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        page += "<li><a href=\"" + addresses[i] + "\">Film " + std::to_string(i) + "</a>";
        if (i % 40 == 7)
            page += " <p>Also at " + addresses[i] + ".</p>";
        page += "</li>\n";
    }
    return page + "</ul></body></html>\n";
}

// `count` addresses on `host` in a mix of schemes and extensions, letter
// cases included, a few with a query.
std::vector<std::string> Films(const std::string& host, std::size_t count)
{
    static const char* const Schemes[] = {"mms://", "MMS://", "rtsp://", "RTSP://", "mmst://", "MMST://", "Rtsp://", "mMs://"};
    static const char* const Extensions[] = {".wmv", ".WMV", ".asf", ".rm", ".rmvb", ".mp4", ".avi", ".Mp4", ".mpg", ".wvx", ".RM"};
    std::vector<std::string> films;
    for (std::size_t i = 0; i < count; ++i) {
        std::string address = std::string(Schemes[i % std::size(Schemes)]) + host + "/vod/" + std::to_string(i) +
                              "/film" + Extensions[i % std::size(Extensions)];
        if (i % 25 == 3)
            address += "?start=" + std::to_string(i) + "&lang=zh";
        films.push_back(address);
    }
    return films;
}

// jq's `fields` of the JSON line of `address` in `listing`.
std::string JsonFields(const fs::path& listing, const std::string& address, const std::string& fields)
{
    return RunProgram("/usr/bin/jq", {"-c", "--arg", "a", address, "select(.address == $a) | " + fields, listing})
        .output;
}

// tcpdump's line for the record `frame` of `capture`: its time stamp (as
// seconds.microseconds) and its addresses and ports.
std::string CapturedRecord(const std::string& capture, const std::string& frame)
{
    const std::string lines = RunProgram("/usr/bin/tcpdump", {"-r", capture, "-tt", "-n", "-c", frame}).output;
    const std::size_t last = lines.rfind('\n', lines.size() - 2);
    return lines.substr(last == std::string::npos ? 0 : last + 1);
}

class ThoroughTraffic : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        fs::create_directory(folder / "www");
    }

    // nginx on both loopback addresses, serving www/ with gzip on, and
    // /moved redirecting to `moved`, /far to `far`.
    void WriteNginxConfig(const std::string& moved, const std::string& far) const
    {
        const std::string at = folder.string();
        std::string temp;
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            temp += std::string(kind) + "_temp_path " + at + "/" + kind + ";\n";
        WriteFile(folder / "nginx.conf",
                  "daemon off;\nmaster_process off;\npid " + at + "/nginx.pid;\nerror_log " + at + "/nginx.log;\n"
                  "events { worker_connections 64; }\n"
                  "http {\n access_log off;\n" + temp +
                  " types { text/html html; }\n"
                  " gzip on;\n gzip_min_length 20;\n"
                  " server {\n  listen 127.0.0.1:8080;\n  listen [::1]:8080;\n  root " + at + "/www;\n"
                  "  location = /moved { return 302 \"" + moved + "\"; }\n"
                  "  location = /far { return 302 \"" + far + "\"; }\n }\n}\n");
    }

    // Starts tcpdump on the loopback, writing `name`, once it listens. Its
    // ring's slots are as large as the snapshot length, so a small one (the
    // MTU is small too) gives room for the bursts of a page.
    std::unique_ptr<LoggedProcess> Record(const std::string& name)
    {
        const fs::path log = folder / (name + ".log");
        auto tcpdump = std::make_unique<LoggedProcess>(
            std::vector<std::string>{"tcpdump", "-i", "lo", "-Z", "root", "-U", "--immediate-mode", "-s", "2000",
                                     "-B", "16384", "-w", (folder / name).string()},
            log, SIGINT);
        EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("listening on") != std::string::npos; }))
            << ReadFile(log);
        return tcpdump;
    }

    // Stops the recording once the file has stopped growing, since tcpdump
    // drops what it has not yet read from its ring when told to stop; the
    // file must then hold every packet.
    void StopRecording(std::unique_ptr<LoggedProcess> tcpdump, const std::string& name)
    {
        std::uintmax_t size = 0;
        int quiet = 0;
        EXPECT_TRUE(WaitFor([&] {
            const std::uintmax_t now = fs::file_size(folder / name);
            quiet = now == size ? quiet + 1 : 0;
            size = now;
            return quiet == 8;
        }));
        EXPECT_EQ(tcpdump->Stop(), 0);
        const std::string log = ReadFile(folder / (name + ".log"));
        EXPECT_NE(log.find("\n0 packets dropped by kernel"), std::string::npos) << log;
    }

    int Fetch(const std::string& url)
    {
        return RunToEnd({"curl", "-s", "-g", "--compressed", "--max-time", "20", "-o", "/dev/null", url},
                   folder / "curl.log");
    }

    TemporaryFolder folder{"vexmora-traffic"};
};

TEST_F(ThoroughTraffic, FindsEveryAddressOfPagesAndRequests)
{
    // Served over IPv6: a gzip'ed page from nginx, a brotli one in chunks,
    // and an RTSP description naming the film's control address.
    const auto overIpv6 = Films("v6.example", 20);
    const auto brotli = Films("brotli.example", 20);
    const std::string stage = "rtsp://[::1]:8554/live/stage.rm";
    const std::string trailer = "rtsp://media.example/vod/trailer.rmvb";
    // Served over IPv4 with an MTU of 400: 300 films, one address of 1.7 kB
    // and one in code page 936 (电影/预告 .rmvb), gzip'ed by nginx; two
    // redirects; zstd and deflate pages in chunks.
    auto films = Films("media.example", 300);
    std::string longAddress = "mms://media.example/long/";
    while (longAddress.size() < 1700)
        longAddress += "season" + std::to_string(longAddress.size()) + "/";
    longAddress += "finale.wmv";
    films.insert(films.begin() + 150, longAddress);
    films.push_back("rtsp://media.example/\xB5\xE7\xD3\xB0/\xD4\xA4\xB8\xE6.rmvb");
    const std::string moved = "mms://media.example/moved/film.wmv";
    // A redirect whose 1.7 kB address travels as it stands, over five segments.
    std::string far = "rtsp://media.example/far/";
    while (far.size() < 1700)
        far += "part" + std::to_string(far.size()) + "/";
    far += "finale.rm";
    const auto zstd = Films("zstd.example", 20);
    const auto deflate = Films("deflate.example", 20);

    WriteFile(folder / "www" / "ipv6.html", Page(overIpv6));
    WriteFile(folder / "www" / "brotli.html", Page(brotli));
    WriteFile(folder / "www" / "films.html", Page(films));
    WriteFile(folder / "www" / "zstandard.html", Page(zstd));
    WriteFile(folder / "www" / "deflated.html", Page(deflate));
    WriteFile(folder / "www" / "description.sdp",
              "v=0\r\no=- 0 0 IN IP6 ::1\r\ns=Trailer\r\nc=IN IP6 ::1\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
              "a=rtpmap:96 H264/90000\r\na=control:" + trailer + "\r\n");
    WriteNginxConfig(moved, far);

    {
        NetworkNamespace network;
        // IPv6 needs an MTU of 1280 at least, and leaves the loopback below
        // it; one segment a packet, so that the capture shows them as sent.
        ASSERT_EQ(std::system("ip link set lo mtu 1280 gso_max_segs 1"), 0);
        const fs::path www = folder / "www";
        LoggedProcess nginx({"nginx", "-c", (folder / "nginx.conf").string()}, folder / "nginx.out");
        LoggedProcess http6({"/usr/bin/python3", EncodingServer, "http", "::1", "8081", www, folder / "http6.ready"},
                      folder / "http6.log");
        LoggedProcess http4({"/usr/bin/python3", EncodingServer, "http", "127.0.0.1", "8082", www, folder / "http4.ready"},
                      folder / "http4.log");
        LoggedProcess rtsp({"/usr/bin/python3", EncodingServer, "rtsp", "::1", "8554", www, folder / "rtsp.ready"},
                     folder / "rtsp.log");
        ASSERT_TRUE(WaitFor([&] { return Accepts("127.0.0.1", 8080) && Accepts("::1", 8080); }))
            << ReadFile(folder / "nginx.log");
        ASSERT_TRUE(WaitFor([&] {
            return fs::exists(folder / "http6.ready") && fs::exists(folder / "http4.ready") && fs::exists(folder / "rtsp.ready");
        })) << ReadFile(folder / "http6.log") << ReadFile(folder / "rtsp.log");

        auto record = Record("ipv6.pcap");
        EXPECT_EQ(Fetch("http://[::1]:8080/ipv6.html"), 0);
        EXPECT_EQ(Fetch("http://[::1]:8081/brotli.br"), 0);
        // The server refuses the SETUP that follows, so ffprobe fails.
        RunToEnd({"ffprobe", "-v", "quiet", "-timeout", "10000000", stage}, folder / "ffprobe.log");
        StopRecording(std::move(record), "ipv6.pcap");

        ASSERT_EQ(std::system("ip link set lo mtu 400"), 0);
        record = Record("ipv4.pcap");
        EXPECT_EQ(Fetch("http://127.0.0.1:8080/films.html"), 0);
        EXPECT_EQ(Fetch("http://127.0.0.1:8080/moved"), 0);
        EXPECT_EQ(Fetch("http://127.0.0.1:8080/far"), 0);
        EXPECT_EQ(Fetch("http://127.0.0.1:8082/zstandard.zstd"), 0);
        EXPECT_EQ(Fetch("http://127.0.0.1:8082/deflated.deflate"), 0);
        StopRecording(std::move(record), "ipv4.pcap");
    }

    std::vector<std::string> expected = overIpv6;
    for (const auto* more : {&brotli})
        expected.insert(expected.end(), more->begin(), more->end());
    expected.push_back(stage);
    expected.push_back(trailer);
    expected.insert(expected.end(), films.begin(), films.end());
    expected.push_back(moved);
    expected.push_back(far);
    expected.insert(expected.end(), zstd.begin(), zstd.end());
    expected.insert(expected.end(), deflate.begin(), deflate.end());

    const std::string ipv6 = (folder / "ipv6.pcap").string();
    const std::string ipv4 = (folder / "ipv4.pcap").string();
    const ProgramRun thorough = RunProgram(Program, {"--thorough", ipv6, ipv4});
    EXPECT_EQ(thorough.exitStatus, 0);
    EXPECT_EQ(thorough.errors, "");
    EXPECT_EQ(thorough.output, Lines(expected));

    // The window's rule sees only the short redirect: everything else is
    // compressed, split, or travels over IPv6.
    const ProgramRun plain = RunProgram(Program, {ipv6, ipv4});
    EXPECT_EQ(plain.exitStatus, 0);
    EXPECT_EQ(plain.output, Lines({moved}));

    const ProgramRun json = RunProgram(Program, {"--thorough", "--format", "json", ipv6, ipv4});
    EXPECT_EQ(json.exitStatus, 0);
    EXPECT_EQ(json.errors, "");
    const fs::path listing = folder / "listing.json";
    WriteFile(listing, json.output);
    // Every line is one JSON object, one for each address listed.
    const ProgramRun parsed = RunProgram("/usr/bin/jq", {"-e", "-s", "-c", "map(type) | unique", listing});
    EXPECT_EQ(parsed.exitStatus, 0) << parsed.errors;
    EXPECT_EQ(parsed.output, "[\"object\"]\n");
    EXPECT_EQ(RunProgram("/usr/bin/jq", {"-s", "length", listing}).output, std::to_string(expected.size()) + "\n");
    // Where each was found: the sender, then the receiver; the server's port
    // of the two.
    const std::string fields = "[.found_in, .protocol, .header, .status, .request.method, .request.host, "
                               ".request.target, .request.referer, .source, .destination, (.source_port < 10000), "
                               "([.source_port, .destination_port] | min)]";
    const std::vector<std::pair<std::string, std::string>> places = {
        {moved, R"(["header","http","Location",302,"GET","127.0.0.1:8080","/moved",null,"127.0.0.1","127.0.0.1",true,8080])"},
        {far, R"(["header","http","Location",302,"GET","127.0.0.1:8080","/far",null,"127.0.0.1","127.0.0.1",true,8080])"},
        {films[0], R"(["body","http",null,200,"GET","127.0.0.1:8080","/films.html",null,"127.0.0.1","127.0.0.1",true,8080])"},
        {longAddress, R"(["body","http",null,200,"GET","127.0.0.1:8080","/films.html",null,"127.0.0.1","127.0.0.1",true,8080])"},
        {zstd[0], R"(["body","http",null,200,"GET","127.0.0.1:8082","/zstandard.zstd",null,"127.0.0.1","127.0.0.1",true,8082])"},
        {overIpv6[0], R"(["body","http",null,200,"GET","[::1]:8080","/ipv6.html",null,"::1","::1",true,8080])"},
        {brotli[0], R"(["body","http",null,200,"GET","[::1]:8081","/brotli.br",null,"::1","::1",true,8081])"},
        {stage, R"(["request-line","rtsp",null,null,"OPTIONS",null,")" + stage + R"(",null,"::1","::1",false,8554])"},
        {trailer, R"(["body","rtsp",null,200,"DESCRIBE",null,")" + stage + R"(",null,"::1","::1",true,8554])"},
    };
    for (const auto& [address, place] : places) {
        SCOPED_TRACE(address.substr(0, 80));
        EXPECT_EQ(JsonFields(listing, address, fields), place + "\n");
    }
    // The redirect's line names the record that completed it: a segment
    // from the server to the client's port, at the time it was captured.
    EXPECT_EQ(JsonFields(listing, moved, ".file"), "\"" + ipv4 + "\"\n");
    const std::string frame = RunProgram("/usr/bin/jq", {"-r", "--arg", "a", moved, "select(.address == $a) | .frame", listing}).output;
    const std::string stamp = RunProgram("/usr/bin/jq", {"-r", "--arg", "a", moved,
        R"(select(.address == $a) | "\(.time[0:19] + "Z" | fromdate).\(.time[20:26]) IP \(.source).\(.source_port) > \(.destination).\(.destination_port):")",
        listing}).output;
    ASSERT_FALSE(frame.empty());
    ASSERT_FALSE(stamp.empty());
    EXPECT_EQ(CapturedRecord(ipv4, frame.substr(0, frame.size() - 1)).substr(0, stamp.size() - 1),
              stamp.substr(0, stamp.size() - 1));
}

} // namespace
