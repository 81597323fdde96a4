#include "ChildProcess.h"
#include "CloseScript.h"
#include "HandOff.h"
#include "PrivateNetwork.h"
#include "RecorderWindow.h"
#include "Recording.h"
#include "ResultMemo.h"
#include "ScopedVariable.h"

#include <QCoreApplication>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace {

// GStreamer's RTSP server on loopback, serving a live test pattern at
// /pattern and 404 for any other path, for as long as the test runs.
class RtspServer {
public:
    RtspServer() : server("/usr/bin/python3", {RTSP_SERVER_SCRIPT})
    {
        std::string line;
        while (line.find('\n') == std::string::npos) {
            const std::string got = server.Read(1, std::chrono::seconds(30));
            if (got.empty())
                return;
            line += got;
        }
        port = std::atoi(line.c_str());
    }
    bool Serves() const { return port > 0; }
    std::string Address(const std::string& path) const
    {
        return "rtsp://127.0.0.1:" + std::to_string(port) + path;
    }
    std::string Errors() { return server.ErrorText(); }

private:
    ChildProcess server;
    int port = 0;
};

class RecordingTest : public CloseScript {
protected:
    void SetUp() override
    {
        CloseScript::SetUp();
        window->Memo2->setFocus();
    }

    // Puts `address` in the list, as a capture would, and presses Ctrl+R on it.
    void Record(const std::string& address)
    {
        window->Results().AppendLine(address);
        // The recorder's window took the focus when it opened.
        QApplication::setActiveWindow(window.get());
        ASSERT_EQ(QApplication::activeWindow(), window.get());
        window->Memo2->setFocus();
        window->Memo2->moveCursor(QTextCursor::End);
        QTest::keyClick(window->Memo2, Qt::Key_R, Qt::ControlModifier);
    }

    Recording& Nth(std::size_t n) { return *window->Recorder->Recordings().at(n); }

    QString Cell(int row, int column) { return window->Recorder->RecordingList->item(row, column)->text(); }

    QPushButton* StopButton(int row)
    {
        return qobject_cast<QPushButton*>(window->Recorder->RecordingList->cellWidget(row, 4));
    }

    static bool WaitFor(const std::function<bool()>& done, int milliseconds = 60000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < milliseconds)
            QTest::qWait(50);
        return done();
    }

    QString Videos() const { return InFolder(QStringLiteral("Videos")); }

    // The user's video folder is the test's own.
    ScopedVariable home{"HOME", QFile::encodeName(folder.path())};
};

struct Probe {
    std::string codec;
    double seconds = 0;
};

Probe ProbeFile(const QString& path)
{
    const ProgramRun run = RunProgram("/usr/bin/ffprobe", {"-v", "error", "-show_entries",
                                                           "stream=codec_name:format=duration", "-of",
                                                           "default=noprint_wrappers=1:nokey=1",
                                                           QFile::encodeName(path).toStdString()});
    Probe probe;
    if (run.exitStatus != 0)
        ADD_FAILURE() << "ffprobe: " << run.errors;
    const std::size_t lineEnd = run.output.find('\n');
    probe.codec = run.output.substr(0, lineEnd);
    if (lineEnd != std::string::npos)
        probe.seconds = std::atof(run.output.c_str() + lineEnd + 1);
    return probe;
}

#define REQUIRE_RTSP_SERVER(server)                                                                \
    if (!(server).Serves())                                                                        \
    SKIP_OR_FAIL_UNDER_CI("GStreamer's RTSP server does not run (python3-gi, "                     \
                          "gir1.2-gst-rtsp-server-1.0): " + (server).Errors())

TEST_F(RecordingTest, RecordsUntilStoppedIntoAPlayableFileAndNeverReplacesOne)
{
    RtspServer server;
    REQUIRE_RTSP_SERVER(server);
    const std::string address = server.Address("/pattern");
    Record(address);
    ASSERT_TRUE(window->Recorder->isVisible());
    ASSERT_EQ(window->Recorder->RecordingList->rowCount(), 1);
    EXPECT_EQ(Cell(0, 0), QString::fromStdString(address));
    EXPECT_EQ(Cell(0, 1), Videos() + QStringLiteral("/pattern.mkv"));
    ASSERT_TRUE(WaitFor([&] { return Nth(0).Progress().microseconds >= 4000000; })) << Nth(0).ErrorLine().toStdString();
    EXPECT_GT(Nth(0).Progress().bytes, 0);
    EXPECT_EQ(Cell(0, 2), QStringLiteral("0:00:04")) << "time shown";

    // A second recording of the same address, shown beside the first.
    Record(address);
    ASSERT_EQ(window->Recorder->RecordingList->rowCount(), 2);
    EXPECT_EQ(Nth(1).FilePath(), Videos() + QStringLiteral("/pattern-2.mkv"));
    ASSERT_TRUE(WaitFor([&] { return Nth(1).Progress().bytes > 0; }));

    StopButton(0)->click();
    ASSERT_TRUE(WaitFor([&] { return Nth(0).CurrentState() == Recording::State::Stopped; }));
    EXPECT_FALSE(StopButton(0)->isEnabled());
    EXPECT_EQ(Cell(0, 5), QStringLiteral("已停止"));
    EXPECT_EQ(Nth(1).CurrentState(), Recording::State::Running);
    const QString screenshot = QCoreApplication::applicationDirPath() + QStringLiteral("/recorder-window.png");
    EXPECT_TRUE(window->Recorder->grab().save(screenshot));

    const Probe first = ProbeFile(Nth(0).FilePath());
    EXPECT_EQ(first.codec, "vp8");
    EXPECT_GE(first.seconds, 3.0);
    StopButton(1)->click();
    ASSERT_TRUE(WaitFor([&] { return Nth(1).CurrentState() == Recording::State::Stopped; }));
    EXPECT_EQ(ProbeFile(Nth(1).FilePath()).codec, "vp8");
    EXPECT_EQ(QDir(Videos()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("pattern-2.mkv"), QStringLiteral("pattern.mkv")}));
}

// ffmpeg creates its file only once the source answers, so two recordings
// of one name started together find the name free on disk, and yet must not
// both take it.
TEST_F(RecordingTest, TwoRecordingsOfOneNameStartedTogetherRecordIntoTwoFiles)
{
    RtspServer server;
    REQUIRE_RTSP_SERVER(server);
    Record(server.Address("/a/film.rm"));
    Record(server.Address("/b/film.rm"));
    ASSERT_EQ(window->Recorder->RecordingList->rowCount(), 2);
    EXPECT_EQ(Nth(0).FilePath(), Videos() + QStringLiteral("/film.mkv"));
    EXPECT_EQ(Nth(1).FilePath(), Videos() + QStringLiteral("/film-2.mkv"));
    const auto underWay = [this](std::size_t n) {
        return Nth(n).Progress().bytes > 0 || Nth(n).CurrentState() != Recording::State::Running;
    };
    ASSERT_TRUE(WaitFor([&] { return underWay(0) && underWay(1); }));
    for (std::size_t n : {0u, 1u})
        EXPECT_EQ(Nth(n).CurrentState(), Recording::State::Running) << Nth(n).ErrorLine().toStdString();

    window->Recorder->StopAll();
    for (std::size_t n : {0u, 1u}) {
        EXPECT_EQ(Nth(n).CurrentState(), Recording::State::Stopped);
        EXPECT_EQ(ProbeFile(Nth(n).FilePath()).codec, "vp8");
    }
}

TEST_F(RecordingTest, AnAddressThatAnswers404ShowsFfmpegsErrorAndTheWindowGoesOn)
{
    RtspServer server;
    REQUIRE_RTSP_SERVER(server);
    Record(server.Address("/missing.rm"));
    ASSERT_TRUE(WaitFor([&] { return Nth(0).CurrentState() == Recording::State::Failed; }));
    EXPECT_TRUE(Nth(0).ErrorLine().contains(QStringLiteral("404 Not Found"))) << Nth(0).ErrorLine().toStdString();
    EXPECT_TRUE(Cell(0, 5).contains(QStringLiteral("404 Not Found")));
    EXPECT_FALSE(StopButton(0)->isEnabled());

    Record(server.Address("/pattern"));
    ASSERT_TRUE(WaitFor([&] { return Nth(1).Progress().microseconds >= 1000000; }));
    boxAnswers = {QMessageBox::Yes, QMessageBox::No};
    EXPECT_TRUE(CloseWindow());
    EXPECT_EQ(Nth(1).CurrentState(), Recording::State::Stopped);
    EXPECT_EQ(ProbeFile(Nth(1).FilePath()).codec, "vp8");
}

TEST_F(RecordingTest, ClosingWhileRecordingAsksAndNoKeepsTheWindowOpen)
{
    RtspServer server;
    REQUIRE_RTSP_SERVER(server);
    Record(server.Address("/pattern"));
    ASSERT_TRUE(WaitFor([&] { return Nth(0).Progress().microseconds >= 2000000; }));

    boxAnswers = {QMessageBox::No};
    EXPECT_FALSE(CloseWindow());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QStringLiteral("还有 1 个录制正在进行，停止录制吗?"));
    EXPECT_EQ(Nth(0).CurrentState(), Recording::State::Running);

    // Yes, then the list's own save offer, unchanged, answered No.
    boxAnswers = {QMessageBox::Yes, QMessageBox::No};
    EXPECT_TRUE(CloseWindow());
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].text, Question);
    EXPECT_EQ(Nth(0).CurrentState(), Recording::State::Stopped);
    EXPECT_GE(ProbeFile(Nth(0).FilePath()).seconds, 1.0);
}

// A stand-in ffmpeg shows how the recorder runs it: an argument vector, no
// standard input, `mms:` tried as `mmsh:` and then `mmst:`, and the last error
// line shown when every try failed.
TEST_F(RecordingTest, MmsIsTriedOverHttpThenTcpWithoutStandardInput)
{
    const QString bin = InFolder(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    const QString log = InFolder(QStringLiteral("ffmpeg.log"));
    WriteAll(bin + QStringLiteral("/ffmpeg"), "#!/bin/sh\n"
                                              "printf '%s|' \"$#\" \"$(wc -c)\" \"$@\" >> '" + log.toStdString() + "'\n"
                                              "echo >> '" + log.toStdString() + "'\n"
                                              "echo 'first line' >&2\necho 'Connection refused' >&2\nexit 1\n");
    ASSERT_EQ(chmod(QFile::encodeName(bin + QStringLiteral("/ffmpeg")).constData(), 0700), 0);
    const ScopedVariable path("PATH", QFile::encodeName(bin) + ":/usr/bin:/bin");

    const std::string address = "mms://a.example/$(touch ran) x.wmv";
    Record(address);
    ASSERT_TRUE(WaitFor([&] { return Nth(0).CurrentState() == Recording::State::Failed; }));
    EXPECT_EQ(Nth(0).ErrorLine(), QStringLiteral("Connection refused"));
    std::string expected;
    for (const char* source : {"mmsh://a.example/$(touch%20ran)%20x.wmv", "mmst://a.example/$(touch%20ran)%20x.wmv"}) {
        const auto arguments = RecorderArguments(source, QFile::encodeName(Videos()).toStdString() + "/__touch_ran__x.mkv");
        expected += std::to_string(arguments.size()) + "|0|";
        for (const std::string& argument : arguments)
            expected += argument + '|';
        expected += '\n';
    }
    EXPECT_EQ(ReadAll(log), expected);
    EXPECT_FALSE(QFile::exists(InFolder(QStringLiteral("ran"))));
}

constexpr std::chrono::milliseconds ShortGrace{50};

// Recordings made straight, without the window, by the stand-in ffmpeg that
// ignores SIGINT, so that stopping ends only by the kill.
class StubbornRecordingTest : public RecordingTest {
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(Videos()));
    }

    std::unique_ptr<Recording> Start(const std::string& address, QObject* owner = nullptr)
    {
        return std::make_unique<Recording>(address, Videos(), QStringLiteral(STUBBORN_FFMPEG), owner, ShortGrace);
    }

    // Once the stand-in has reported progress, it ignores the interrupt.
    static bool Ignores(const Recording& recording)
    {
        return WaitFor([&] { return recording.Progress().bytes > 0; });
    }
};

TEST_F(StubbornRecordingTest, AnFfmpegThatIgnoresTheInterruptIsKilledAfterTheGraceTime)
{
    const std::pair<const char*, void (Recording::*)()> stops[] = {{"Stop", &Recording::Stop},
                                                                   {"StopAndWait", &Recording::StopAndWait}};
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        const std::unique_ptr<Recording> recording = Start("rtsp://a.example/x.rm");
        ASSERT_TRUE(Ignores(*recording));
        ((*recording).*stop)();
        EXPECT_TRUE(WaitFor([&] { return recording->CurrentState() == Recording::State::Stopped; }));
    }
}

TEST_F(StubbornRecordingTest, ANameIsTakenByWhatIsThereAndByARecordingStillConnecting)
{
    const QString film = Videos() + QStringLiteral("/film.mkv");
    const QString elsewhere = InFolder(QStringLiteral("elsewhere"));
    struct Case {
        const char* what;
        std::function<void(QObject& owner)> put;
        const char* chosen;
    };
    const Case cases[] = {
        {"nothing", [](QObject&) {}, "film.mkv"},
        {"a file", [&](QObject&) { WriteAll(film, "x"); }, "film-2.mkv"},
        // ffmpeg would create the file the link names, wherever that is.
        {"a dangling link", [&](QObject&) { QFile::link(elsewhere, film); }, "film-2.mkv"},
        {"a link to a file",
         [&](QObject&) {
             WriteAll(elsewhere, "x");
             QFile::link(elsewhere, film);
         },
         "film-2.mkv"},
        {"a recording of the same name whose ffmpeg has not created the file",
         [&](QObject& owner) { Start("rtsp://a.example/a/film.rm", &owner).release(); },
         "film-2.mkv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QObject owner;
        c.put(owner);
        const std::unique_ptr<Recording> recording = Start("rtsp://a.example/b/film.rm", &owner);
        EXPECT_EQ(recording->FilePath(), Videos() + '/' + QLatin1String(c.chosen));
        QFile::remove(film);
        QFile::remove(elsewhere);
    }
}

TEST_F(RecordingTest, WithoutFfmpegTheRecordActionSaysWhatToInstall)
{
    const QString empty = InFolder(QStringLiteral("empty"));
    ASSERT_TRUE(QDir().mkpath(empty));
    const ScopedVariable path("PATH", QFile::encodeName(empty));
    boxAnswers = {QMessageBox::Ok};
    Record("rtsp://a.example/x.rm");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, NoRecorderText);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("apt install ffmpeg")));
    EXPECT_EQ(window->Recorder->RecordingList->rowCount(), 0);
    EXPECT_FALSE(window->Recorder->isVisible());
}

} // namespace
