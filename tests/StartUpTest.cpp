#include "InstanceGuard.h"
#include "MessageBoxes.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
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

std::string UniqueName(const char* what)
{
    return "VornVexmoraTest." + std::string(what) + "." + std::to_string(getpid());
}

TEST(InstanceGuard, TheFirstClaimHoldsTheNameAndLaterOnesAreRefused)
{
    const std::string name = UniqueName("twice");
    EXPECT_TRUE(HoldInstanceName(name));
    EXPECT_FALSE(HoldInstanceName(name));
    EXPECT_FALSE(HoldInstanceName(name));
}

TEST(InstanceGuard, ANameHeldBySocketsOfAnyKindRefuses)
{
    const struct {
        const char* kind;
        int type;
    } kinds[] = {{"stream", SOCK_STREAM}, {"datagram", SOCK_DGRAM}, {"seqpacket", SOCK_SEQPACKET}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        const std::string name = UniqueName(kind.kind);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const int other = socket(AF_UNIX, kind.type, 0);
        ASSERT_NE(other, -1);
        ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&address),
                       static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
                  0);
        EXPECT_FALSE(HoldInstanceName(name));
        close(other);
        // Nothing of the refused claim stays behind.
        EXPECT_TRUE(HoldInstanceName(name));
    }
}

TEST(InstanceGuard, NamesTheKernelCannotHoldAreRefused)
{
    EXPECT_FALSE(HoldInstanceName(""));
    EXPECT_FALSE(HoldInstanceName(std::string(sizeof(sockaddr_un::sun_path), 'x')));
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
