// The window captures real traffic through the capture helper program and
// its Linux socket layer: curl and ffprobe talk to local servers across a
// wire between two private network namespaces, and the addresses they carry
// must each be listed once.
#include "MessageBoxes.h"
#include "PrivateNetwork.h"
#include "ResultList.h"
#include "SocketLayer.h"
#include "Unit1.h"

#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using testing::UnorderedElementsAre;

constexpr Ipv4Address WatchedAddress{{192, 0, 2, 1}};
constexpr Ipv4Address ServerAddress{{192, 0, 2, 2}};
constexpr std::uint16_t HttpPort = 8080;
constexpr std::uint16_t RtspPort = 8554;
const QString Server = QStringLiteral("192.0.2.2");

bool Connects(Ipv4Address address, std::uint16_t port)
{
    const sockaddr_in at = SocketAddress(address, port);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = connect(client, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    close(client);
    return connected;
}

// An RTSP server that hangs up on every client once it has read its request,
// which is all a client needs to send the address it asks for.
class HangingUpListener {
public:
    explicit HangingUpListener(Ipv4Address address, std::uint16_t port)
        : listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        const sockaddr_in at = SocketAddress(address, port);
        const int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(listener, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || listen(listener, 4) != 0)
            ADD_FAILURE() << "listener: " << std::strerror(errno);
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

// Two namespaces joined by a wire: the window's side holds 192.0.2.1 on its
// only interface besides loopback, so the start watches it; the servers live
// at 192.0.2.2 on the other side.
class CaptureEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = WhyNoPrivateNetwork(); !why.empty()) {
            if (UnderCi())
                FAIL() << why << " (CI=true: this test must run)";
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(files.isValid());
        std::ofstream(files.filePath(QStringLiteral("film.asx")).toStdString())
            << "<ASX version=\"3.0\"><Entry><Ref href=\"mms://192.0.2.2/film.wmv\"/></Entry></ASX>\r\n";

        space = std::make_unique<NetworkNamespace>();
        tun = std::make_unique<TunInterface>("vxa0", WatchedAddress, 24);
        peerSpace = std::make_unique<NetworkNamespace>();
        peer = std::make_unique<TunInterface>("vxb0", ServerAddress, 24);
        rtsp = std::make_unique<HangingUpListener>(ServerAddress, RtspPort);
        http.start(QStringLiteral("python3"), {QStringLiteral("-m"), QStringLiteral("http.server"),
                                               QString::number(HttpPort), QStringLiteral("--bind"), Server,
                                               QStringLiteral("--directory"), files.path()});
        ASSERT_TRUE(http.waitForStarted()) << http.errorString().toStdString();
        space->Enter();
        wire = std::make_unique<TunWire>(*tun, *peer);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!Connects(ServerAddress, HttpPort) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);

        WatchMessageBoxes([this](QMessageBox& box) {
            boxes.push_back(box.text().toStdString());
            box.reject();
        });
        window = std::make_unique<TForm1>();
        Form1 = window.get();
        window->show();
    }

    void TearDown() override
    {
        Form1 = nullptr;
        window.reset();
        WatchMessageBoxes({});
        http.kill();
        http.waitForFinished();
        wire.reset();
    }

    // Runs `program` from the window's namespace, while the capture loop runs.
    QProcess& Run(const QString& program, const QStringList& arguments)
    {
        clients.push_back(std::make_unique<QProcess>());
        clients.back()->start(program, arguments);
        return *clients.back();
    }

    bool Lists(const std::string& address) const
    {
        return window->Results().WholeText().find(address + "\r\n") != std::string_view::npos;
    }

    QTemporaryDir files;
    std::unique_ptr<NetworkNamespace> space;
    std::unique_ptr<TunInterface> tun;
    std::unique_ptr<NetworkNamespace> peerSpace;
    std::unique_ptr<TunInterface> peer;
    std::unique_ptr<HangingUpListener> rtsp;
    std::unique_ptr<TunWire> wire;
    QProcess http;
    std::vector<std::unique_ptr<QProcess>> clients;
    std::vector<std::string> boxes;
    std::unique_ptr<TForm1> window;
};

TEST_F(CaptureEndToEnd, ListsTheAddressesRealProgramsSendOnce)
{
    const std::string playlistFilm = "mms://192.0.2.2/film.wmv";
    const std::string rtspFilm = "rtsp://192.0.2.2:8554/film.rm";
    const QString playlist = QStringLiteral("http://192.0.2.2:8080/film.asx");
    const QStringList fetch = {QStringLiteral("-s"), QStringLiteral("-o"), files.filePath(QStringLiteral("got.asx")),
                               playlist};

    window->Button1->click();
    ASSERT_TRUE(boxes.empty()) << boxes.front();
    ASSERT_TRUE(window->Timer1->isActive());

    // From inside the loop: fetch the playlist, then open the film, then stop
    // and fetch again, so the pass under way gets a packet and the loop ends.
    QTimer::singleShot(0, window.get(), [&] {
        QProcess& curl = Run(QStringLiteral("curl"), fetch);
        QObject::connect(&curl, &QProcess::finished, window.get(), [&] {
            Run(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("quiet"), QStringLiteral("-rtsp_transport"),
                                            QStringLiteral("tcp"), QString::fromStdString(rtspFilm)});
        });
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, window.get(), [&] {
        if (!Lists(playlistFilm) || !Lists(rtspFilm))
            return;
        poll.stop();
        window->Button2->click();
        Run(QStringLiteral("curl"), fetch);
    });
    poll.start(10);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, window.get(), [&] {
        ADD_FAILURE() << "the capture did not list both addresses and end";
        window->EndCapture();
    });
    watchdog.start(30000);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Timer1->isActive(); }, 30000));

    std::vector<std::string> lines;
    std::string_view text = window->Results().WholeText();
    for (auto end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n")) {
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 2);
    }
    EXPECT_THAT(lines, UnorderedElementsAre(playlistFilm, rtspFilm));
    EXPECT_TRUE(boxes.empty());
    for (const auto& client : clients)
        client->waitForFinished();
    EXPECT_EQ(clients.front()->exitCode(), 0) << "curl fetched the playlist";
}

} // namespace
