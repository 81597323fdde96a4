#include "FilmNetwork.h"
#include "MessageBoxes.h"
#include "PrivateNetwork.h"
#include "TestUsers.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

TEST(ApplicationTitle, FollowsTheExecutableName)
{
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/usr/bin/vexmora", "vexmora"},
        {"/opt/x/Vexmora.exe", "Vexmora"},
        {"C:/Apps/VEXMORA.EXE", "Vexmora"},
        {"/a.b/Start.Up.Test", "Start"},
        {"relative/ÄBC", "Äbc"},
        {"/no/name/.hidden", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ApplicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title));
    }
}

// A field of /proc/PID/status, such as "CapEff"; empty when there is none.
QByteArray StatusField(qint64 pid, const QByteArray& field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field + ":\t"))
            return line.mid(field.size() + 2);
    }
    return {};
}

// Reads the standard error of `program` into `seen` until it holds `text`,
// for at most 30 s.
bool WaitForError(QProcess& program, QByteArray& seen, const QByteArray& text)
{
    QElapsedTimer waited;
    waited.start();
    while (!seen.contains(text) && waited.elapsed() < 30000 && program.state() == QProcess::Running) {
        program.waitForReadyRead(100);
        seen += program.readAllStandardError();
    }
    return seen.contains(text);
}

// Root runs the window: its process gives up every capability before Qt
// loads anything, and whatever it starts can gain no more than CAP_NET_RAW
// back, which is all the helper it starts needs to capture.
TEST(WindowRights, AWindowStartedByRootHoldsNoCapabilityWhileTheHelperCaptures)
{
    REQUIRE_ROOT("to start the window as root");
    REQUIRE_PRIVATE_NETWORK();
    const FilmNetwork network;
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The guard then falls back to its name in the film network, which no
    // other copy shares.
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    window.setProcessEnvironment(environment);
    window.start(QStringLiteral(VEXMORA_LAUNCHER),
                 {QStringLiteral("--start"), QStringLiteral("--answer"), QStringLiteral("no")});
    ASSERT_TRUE(window.waitForStarted());
    QByteArray errors;
    ASSERT_TRUE(WaitForError(window, errors, "capturing\n")) << errors.toStdString();

    for (const char* set : {"CapEff", "CapPrm", "CapInh", "CapAmb"})
        EXPECT_EQ(StatusField(window.processId(), set).toStdString(), "0000000000000000") << set;
    EXPECT_EQ(StatusField(window.processId(), "CapBnd").toStdString(), "0000000000002000") << "CAP_NET_RAW alone";
    QProcess curl;
    curl.start(QStringLiteral("curl"), FilmNetwork::FetchPlaylist(files.filePath(QStringLiteral("got.asx"))));
    EXPECT_TRUE(curl.waitForFinished(30000));
    EXPECT_TRUE(WaitForError(window, errors, QByteArray::fromStdString("listed\t" + FilmNetwork::PlaylistFilm + "\n")))
        << errors.toStdString();

    window.terminate();
    EXPECT_TRUE(window.waitForFinished(30000));
    EXPECT_EQ(window.exitCode(), 0);
}

struct Box {
    QString caption;
    QMessageBox::Icon icon;
    QString text;
};

class Thrower final : public QObject {
public:
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::User)
            throw std::runtime_error("broken handler");
        if (event->type() == QEvent::User + 1)
            throw 42;
        ++handled;
        return true;
    }
    int handled = 0;
};

TEST(ExceptionReport, AHandlerThatThrowsIsReportedAndTheProgramGoesOn)
{
    std::vector<Box> boxes;
    WatchMessageBoxes([&boxes](QMessageBox& box) {
        boxes.push_back({box.windowTitle(), box.icon(), box.text()});
        box.button(QMessageBox::Ok)->click();
    });
    Thrower thrower;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::Type(QEvent::User + 1)));
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::Type(QEvent::User + 2)));
    QCoreApplication::processEvents();
    WatchMessageBoxes({});

    ASSERT_EQ(boxes.size(), 2u);
    for (const Box& box : boxes) {
        EXPECT_EQ(box.caption, ApplicationTitle());
        EXPECT_EQ(box.icon, QMessageBox::Critical);
    }
    EXPECT_EQ(boxes[0].text, QStringLiteral("broken handler"));
    EXPECT_EQ(boxes[1].text, QString());
    EXPECT_EQ(thrower.handled, 1);
}

TEST(Version, TheProgramAndItsDesktopEntryReportTheSame)
{
    EXPECT_EQ(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0.0"));
    QFile entry(qEnvironmentVariable("VEXMORA_SOURCE_DIR") + QStringLiteral("/resources/io.github.vexmora.Vexmora.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.contains("\nX-Vexmora-Version=1.0.0.0\n"));
    EXPECT_TRUE(text.contains("\nExec=vexmora\n"));
    EXPECT_TRUE(text.contains("\nIcon=vexmora\n"));
}

} // namespace
