#include "FilmNetwork.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <stop_token>
#include <system_error>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t HttpPort = 8080;
constexpr std::uint16_t RtspPort = 8554;

bool Connects(Ipv4Address address, std::uint16_t port)
{
    const sockaddr_in at = SocketAddress(address, port);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    close(client);
    return connected;
}

} // namespace

class HangingUpListener {
public:
    HangingUpListener(Ipv4Address address, std::uint16_t port) : listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_in at = SocketAddress(address, port);
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(listener, 4) != 0) {
            const int error = errno;
            close(listener);
            throw std::system_error(error, std::generic_category(), "RTSP listener");
        }
        server = std::jthread([this](const std::stop_token& stop) { Serve(stop); });
    }
    HangingUpListener(const HangingUpListener&) = delete;
    HangingUpListener& operator=(const HangingUpListener&) = delete;
    ~HangingUpListener()
    {
        server.request_stop();
        server.join();
        close(listener);
    }

private:
    void Serve(const std::stop_token& stop) const
    {
        while (!stop.stop_requested()) {
            pollfd ready{listener, POLLIN, 0};
            if (poll(&ready, 1, 20) <= 0)
                continue;
            const int client = accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            pollfd request{client, POLLIN, 0};
            char text[4096];
            if (poll(&request, 1, 2000) > 0)
                [[maybe_unused]] const ssize_t ignored = read(client, text, sizeof text);
            close(client);
        }
    }

    int listener;
    std::jthread server;
};

FilmNetwork::FilmNetwork()
{
    if (!files.isValid())
        throw std::runtime_error("no temporary folder for the served files");
    std::ofstream(files.filePath(QStringLiteral("film.asx")).toStdString())
        << "<ASX version=\"3.0\"><Entry><Ref href=\"" << PlaylistFilm << "\"/></Entry></ASX>\r\n";

    space = std::make_unique<NetworkNamespace>();
    tun = std::make_unique<TunInterface>("vxa0", WatchedAddress, 24);
    peerSpace = std::make_unique<NetworkNamespace>();
    peer = std::make_unique<TunInterface>("vxb0", ServerAddress, 24);
    rtsp = std::make_unique<HangingUpListener>(ServerAddress, RtspPort);
    http.start(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(HttpPort),
                                           QStringLiteral("--bind"), QStringLiteral("192.0.2.2"),
                                           QStringLiteral("--directory"), files.path()});
    if (!http.waitForStarted())
        throw std::runtime_error("python3 http.server: " + http.errorString().toStdString());
    space->Enter();
    wire = std::make_unique<TunWire>(*tun, *peer);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!Connects(ServerAddress, HttpPort)) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the HTTP server did not answer within 20 s");
        std::this_thread::sleep_for(100ms);
    }
}

FilmNetwork::~FilmNetwork()
{
    http.kill();
    http.waitForFinished();
    wire.reset();
    rtsp.reset();
}

QStringList FilmNetwork::FetchPlaylist(const QString& outputPath)
{
    return {QStringLiteral("-s"), QStringLiteral("-o"), outputPath, QStringLiteral("http://192.0.2.2:8080/film.asx")};
}

QStringList FilmNetwork::OpenRtspFilm()
{
    return {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-rtsp_transport"), QStringLiteral("tcp"),
            QString::fromStdString(RtspFilm)};
}
