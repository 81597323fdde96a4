// The window under the thorough rule, end to end: installed under a fresh
// prefix, its helper granted to a test group, the window started as an
// ordinary member of that group in a private network namespace. Real
// programs make the traffic across a veth pair to a second namespace: nginx
// with gzip'ed pages, a small server with br, zstd and deflate pages in odd
// chunks, ffprobe asking an RTSP server; over IPv4 at an MTU of 400 and over
// IPv6 with a small MSS, so that pages and addresses are split. The saved
// list must equal the addresses written into the pages; the same traffic
// under the default rule gives the default rule's list.
//
// The helper watches the watched namespace's one interface besides loopback,
// so both families travel over the veth pair's own addresses, not over
// 127.0.0.1 or [::1], which that interface never carries.

#include "ChildProcess.h"
#include "GrantedInstallation.h"
#include "PrivateNetwork.h"
#include "ReadFile.h"
#include "TemporaryFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string Suffix = std::to_string(getpid());
const std::string GroupName = "vxtw" + Suffix;
const std::string Watched4 = "10.77.0.1";
const std::string Server4 = "10.77.0.2";
const std::string Watched6 = "fd00:77::1";
const std::string Server6 = "fd00:77::2";

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

int Shell(const std::string& command)
{
    return std::system(command.c_str());
}

void MustShell(const std::string& command)
{
    if (Shell(command) != 0)
        throw std::runtime_error("failed: " + command);
}

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(25ms);
    }
    return true;
}

std::string Lines(const std::vector<std::string>& addresses)
{
    std::string text;
    for (const auto& address : addresses)
        text += address + "\r\n";
    return text;
}

// A page listing `addresses` as links.
std::string Page(const std::vector<std::string>& addresses)
{
    std::string page = "<!DOCTYPE html>\n<html><head><title>Films</title></head><body><ul>\n";
    for (std::size_t i = 0; i < addresses.size(); ++i)
        page += "<li><a href=\"" + addresses[i] + "\">Film " + std::to_string(i) + "</a></li>\n";
    return page + "</ul></body></html>\n";
}

std::vector<std::string> Films(const std::string& host, std::size_t count)
{
    static const char* const Schemes[] = {"mms://", "rtsp://", "mmst://", "RTSP://", "Mms://"};
    static const char* const Extensions[] = {".wmv", ".asf", ".rm", ".rmvb", ".mp4", ".AVI"};
    std::vector<std::string> films;
    for (std::size_t i = 0; i < count; ++i)
        films.push_back(std::string(Schemes[i % std::size(Schemes)]) + host + "/vod/" + std::to_string(i) + "/film" +
                        Extensions[i % std::size(Extensions)]);
    return films;
}

class ThoroughWindow : public testing::Test {
protected:
    static void SetUpTestSuite() { installation.Make("vexmora-thorough-window", GroupName, "tw"); }
    static void TearDownTestSuite() { installation.Undo(); }

    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(installation) << installation.Failure();
        fs::create_directory(folder / "www");
        WritePages();
        watched = std::make_unique<NetworkNamespace>();
        ASSERT_NO_THROW(JoinServerNamespace());
        StartServers();
    }

    void TearDown() override
    {
        servers.clear();
        serverSpace.reset();
        watched.reset();
    }

    void WritePages()
    {
        overIpv6 = Films("v6.example", 30);
        brotli = Films("brotli.example", 30);
        films = Films("media.example", 200);
        std::string longAddress = "mms://media.example/long/";
        while (longAddress.size() < 1200)
            longAddress += "season" + std::to_string(longAddress.size()) + "/";
        films.insert(films.begin() + 100, longAddress + "finale.wmv");
        zstd = Films("zstd.example", 30);
        deflate = Films("deflate.example", 30);
        stage = "rtsp://[" + Server6 + "]:8554/live/stage.rm";
        trailer = "rtsp://media.example/vod/trailer.rmvb";
        moved = "mms://media.example/moved/film.wmv";
        WriteFile(folder / "www" / "ipv6.html", Page(overIpv6));
        WriteFile(folder / "www" / "brotli.html", Page(brotli));
        WriteFile(folder / "www" / "films.html", Page(films));
        WriteFile(folder / "www" / "zstandard.html", Page(zstd));
        WriteFile(folder / "www" / "deflated.html", Page(deflate));
        WriteFile(folder / "www" / "description.sdp",
                  "v=0\r\no=- 0 0 IN IP6 ::1\r\ns=Trailer\r\nc=IN IP6 ::1\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                  "a=control:" + trailer + "\r\n");
        const std::string at = folder.string();
        std::string temp;
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            temp += std::string(kind) + "_temp_path " + at + "/" + kind + ";\n";
        WriteFile(folder / "nginx.conf",
                  "daemon off;\nmaster_process off;\npid " + at + "/nginx.pid;\nerror_log " + at + "/nginx.log;\n"
                  "events { worker_connections 64; }\nhttp {\n access_log off;\n" + temp +
                  " types { text/html html; }\n gzip on;\n gzip_min_length 20;\n"
                  " server {\n  listen " + Server4 + ":8080;\n  listen [" + Server6 + "]:8080;\n  root " + at +
                  "/www;\n  location = /moved { return 302 \"" + moved + "\"; }\n }\n}\n");
    }

    // The servers' namespace: a process that sleeps in a fresh one, joined to
    // the watched namespace by a veth pair. Packets go out one segment each,
    // as the MTU or MSS cuts them, so the capture sees them as they travel.
    void JoinServerNamespace()
    {
        serverSpace = std::make_unique<LoggedProcess>(std::vector<std::string>{"unshare", "--net", "sleep", "600"},
                                                folder / "space.log", SIGKILL);
        const std::string pid = std::to_string(serverSpace->Pid());
        // unshare has made the namespace once the sleep runs in it.
        if (!WaitFor([&] { return fs::read_symlink("/proc/" + pid + "/exe").filename() == "sleep"; }))
            throw std::runtime_error("the server namespace did not come up");
        const std::string there = "nsenter -t " + pid + " -n ";
        MustShell("ip link add vxw type veth peer name vxs");
        MustShell("ip link set vxs netns " + pid);
        for (const auto& [prefix, name, four, six] :
             {std::tuple{std::string(), "vxw", Watched4, Watched6}, std::tuple{there, "vxs", Server4, Server6}}) {
            MustShell(prefix + "ip link set lo up");
            MustShell(prefix + "ip link set " + name + " gso_max_segs 1 gso_max_size 1500");
            MustShell(prefix + "ip addr add " + four + "/24 dev " + name);
            MustShell(prefix + "ip -6 addr add " + six + "/64 dev " + name + " nodad");
            MustShell(prefix + "ip link set " + name + " up mtu 1280");
            // A small MSS for IPv6, whose links need an MTU of 1280.
            MustShell(prefix + "ip -6 route replace fd00:77::/64 dev " + name + " advmss 300");
        }
        serverPrefix = there;
    }

    void StartServers()
    {
        const std::string www = (folder / "www").string();
        auto start = [&](std::vector<std::string> command, const std::string& log) {
            std::vector<std::string> inThere{"nsenter", "-t", std::to_string(serverSpace->Pid()), "-n"};
            inThere.insert(inThere.end(), command.begin(), command.end());
            servers.push_back(std::make_unique<LoggedProcess>(inThere, folder / log));
        };
        start({"nginx", "-c", (folder / "nginx.conf").string()}, "nginx.out");
        start({"/usr/bin/python3", ENCODING_SERVER, "http", Server6, "8081", www, (folder / "http6.ready").string()},
              "http6.log");
        start({"/usr/bin/python3", ENCODING_SERVER, "http", Server4, "8082", www, (folder / "http4.ready").string()},
              "http4.log");
        start({"/usr/bin/python3", ENCODING_SERVER, "rtsp", Server6, "8554", www, (folder / "rtsp.ready").string()},
              "rtsp.log");
        EXPECT_TRUE(WaitFor([&] {
            return fs::exists(folder / "http6.ready") && fs::exists(folder / "http4.ready") &&
                   fs::exists(folder / "rtsp.ready") && Fetch("http://" + Server4 + ":8080/nothing") == 0;
        })) << ReadFile(folder / "nginx.log");
    }

    int Fetch(const std::string& url)
    {
        return RunToEnd({"curl", "-s", "-g", "--compressed", "--max-time", "20", "-o", "/dev/null", url}, folder / "curl.log");
    }

    // Every fetch of the test, in order: IPv6 first (MTU 1280, MSS 300), then
    // IPv4 at an MTU of 400.
    void MakeTraffic()
    {
        EXPECT_EQ(Fetch("http://[" + Server6 + "]:8080/ipv6.html"), 0);
        EXPECT_EQ(Fetch("http://[" + Server6 + "]:8081/brotli.br"), 0);
        RunToEnd({"ffprobe", "-v", "quiet", "-timeout", "10000000", stage}, folder / "ffprobe.log");
        MustShell("ip link set vxw mtu 400 && " + serverPrefix + "ip link set vxs mtu 400");
        EXPECT_EQ(Fetch("http://" + Server4 + ":8080/films.html"), 0);
        EXPECT_EQ(Fetch("http://" + Server4 + ":8080/moved"), 0);
        EXPECT_EQ(Fetch("http://" + Server4 + ":8082/zstandard.zstd"), 0);
        EXPECT_EQ(Fetch("http://" + Server4 + ":8082/deflated.deflate"), 0);
    }

    // The window as the group's member, capturing with `options`, while the
    // traffic passes; its saved list once it has listed `last` (or waited
    // long enough) and been closed.
    std::string CaptureWith(const std::vector<std::string>& options, const std::string& last)
    {
        const fs::path log = folder / "window.log";
        fs::remove(log);
        const fs::path results = folder / "results";
        std::vector<std::string> command = installation->LauncherAs(*installation->member);
        command.insert(command.end(), {"--start", "--answer", "no", "--results", "-"});
        command.insert(command.end(), options.begin(), options.end());
        {
            LoggedProcess window(command, log, SIGTERM, GrantedInstallation::LauncherEnvironment(*installation->member));
            EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("capturing\n") != std::string::npos; }, 30s))
                << ReadFile(log);
            MakeTraffic();
            WaitFor([&] { return ReadFile(log).find("listed\t" + last + "\n") != std::string::npos; }, 20s);
            EXPECT_EQ(window.Stop(), 0) << ReadFile(log);
        }
        // Standard output and error share the log: the list is what the
        // launcher's lines leave.
        std::string text = ReadFile(log);
        std::string list;
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
            at = end == std::string::npos ? text.size() : end + 1;
            if (line.ends_with("\r\n"))
                list += line;
        }
        return list;
    }

    static inline SuiteInstallation<> installation;
    // The pages and the servers' files, which the window's user reaches too.
    TemporaryFolder folder{"vexmora-thorough-pages", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec};
    std::unique_ptr<NetworkNamespace> watched;
    std::unique_ptr<LoggedProcess> serverSpace;
    std::string serverPrefix;
    std::vector<std::unique_ptr<LoggedProcess>> servers;
    std::vector<std::string> overIpv6, brotli, films, zstd, deflate;
    std::string stage, trailer, moved;
};

TEST_F(ThoroughWindow, ListsEveryAddressOfThePagesOverIpv4AndIpv6)
{
    std::vector<std::string> expected = overIpv6;
    expected.insert(expected.end(), brotli.begin(), brotli.end());
    expected.push_back(stage);
    expected.push_back(trailer);
    expected.insert(expected.end(), films.begin(), films.end());
    expected.push_back(moved);
    expected.insert(expected.end(), zstd.begin(), zstd.end());
    expected.insert(expected.end(), deflate.begin(), deflate.end());
    EXPECT_EQ(CaptureWith({"--thorough"}, expected.back()), Lines(expected));
}

// Everything but the short redirect is compressed, split or IPv6.
TEST_F(ThoroughWindow, TheSameTrafficUnderTheDefaultRuleGivesItsList)
{
    EXPECT_EQ(CaptureWith({}, moved), Lines({moved}));
}

} // namespace
