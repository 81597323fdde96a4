// The window captures real traffic through the capture helper program and
// its Linux socket layer: curl and ffprobe talk to local servers across a
// wire between two private network namespaces, and the addresses they carry
// must each be listed once.
#include "FilmNetwork.h"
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

#include <memory>
#include <string>
#include <vector>

namespace {

using testing::UnorderedElementsAre;

// The window runs on the watched side of a film network.
class CaptureEndToEnd : public testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_PRIVATE_NETWORK();
        ASSERT_TRUE(files.isValid());
        network = std::make_unique<FilmNetwork>();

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
        network.reset();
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
    std::unique_ptr<FilmNetwork> network;
    std::vector<std::unique_ptr<QProcess>> clients;
    std::vector<std::string> boxes;
    std::unique_ptr<TForm1> window;
};

TEST_F(CaptureEndToEnd, ListsTheAddressesRealProgramsSendOnce)
{
    const std::string& playlistFilm = FilmNetwork::PlaylistFilm;
    const std::string& rtspFilm = FilmNetwork::RtspFilm;
    const QStringList fetch = FilmNetwork::FetchPlaylist(files.filePath(QStringLiteral("got.asx")));

    window->Button1->click();
    ASSERT_TRUE(boxes.empty()) << boxes.front();
    ASSERT_TRUE(window->Timer1->isActive());

    // From inside the loop: fetch the playlist, then open the film, then stop
    // and fetch again, so the pass under way gets a packet and the loop ends.
    QTimer::singleShot(0, window.get(), [&] {
        QProcess& curl = Run(QStringLiteral("curl"), fetch);
        QObject::connect(&curl, &QProcess::finished, window.get(), [&] {
            Run(QStringLiteral("ffprobe"), FilmNetwork::OpenRtspFilm());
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
