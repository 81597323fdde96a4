#include "InstanceGuard.h"
#include "MessageBoxes.h"
#include "PrivateNetwork.h"
#include "Squatter.h"
#include "TemporaryFolder.h"
#include "TestUsers.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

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

std::string UniqueName(const std::string& what)
{
    return "VornVexmoraTest." + what + "." + std::to_string(getpid());
}

// Whether this network namespace has a Unix socket of the abstract `name`.
bool AbstractNameListed(const std::string& name)
{
    QFile sockets(QStringLiteral("/proc/self/net/unix"));
    if (!sockets.open(QIODevice::ReadOnly))
        return false;
    const QByteArray ending = " @" + QByteArray::fromStdString(name);
    for (const QByteArray& line : sockets.readAll().split('\n')) {
        if (line.endsWith(ending))
            return true;
    }
    return false;
}

std::string ForThisUser(const std::string& name)
{
    return name + "." + std::to_string(getuid());
}

// Each test says whether the guard finds a runtime folder; `runtime` is a
// fitting one (this user's, mode 0700) for it to use.
class InstanceGuard : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char* before = std::getenv("XDG_RUNTIME_DIR"))
            saved = before;
        unsetenv("XDG_RUNTIME_DIR");
    }

    void TearDown() override
    {
        if (saved)
            setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }

    static void UseRuntimeFolder(const fs::path& folder) { setenv("XDG_RUNTIME_DIR", folder.c_str(), 1); }

    TemporaryFolder runtime{"vexmora-runtime"};
    std::optional<std::string> saved;
};

TEST_F(InstanceGuard, TheFirstClaimHoldsTheNameAndLaterOnesAreRefused)
{
    for (const bool withRuntimeFolder : {false, true}) {
        SCOPED_TRACE(withRuntimeFolder ? "runtime folder" : "abstract name");
        const std::string name = UniqueName(withRuntimeFolder ? "folder" : "abstract");
        if (withRuntimeFolder)
            UseRuntimeFolder(runtime);
        EXPECT_TRUE(HoldInstanceName(name));
        EXPECT_FALSE(HoldInstanceName(name));
        EXPECT_FALSE(HoldInstanceName(name));
        EXPECT_EQ(fs::exists(runtime / (name + ".lock")), withRuntimeFolder);
        EXPECT_EQ(AbstractNameListed(ForThisUser(name)), !withRuntimeFolder);
    }
}

// A runtime folder that others could reach into, or that is not plainly the
// user's own, is not used: the claim falls back to the abstract name.
TEST_F(InstanceGuard, ARuntimeFolderThatIsNotPrivateIsNotUsed)
{
    fs::create_directory(runtime / "open");
    fs::permissions(runtime / "open", fs::perms(0755));
    fs::create_directory(runtime / "private");
    fs::permissions(runtime / "private", fs::perms(0700));
    fs::create_directory_symlink(runtime / "private", runtime / "link");
    fs::create_directory(runtime / "lock-linked");
    fs::permissions(runtime / "lock-linked", fs::perms(0700));
    const struct {
        const char* what;
        std::string folder;
        bool lockIsLink;
    } cases[] = {
        {"open to others", (runtime / "open").string(), false},
        {"a link to a private folder", (runtime / "link").string(), false},
        {"relative", "private", false},
        {"missing", (runtime / "missing").string(), false},
        {"the lock is a link", (runtime / "lock-linked").string(), true},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniqueName("unfit" + std::to_string(++number));
        if (c.lockIsLink)
            fs::create_symlink(runtime / "elsewhere", fs::path(c.folder) / (name + ".lock"));
        UseRuntimeFolder(c.folder);
        EXPECT_TRUE(HoldInstanceName(name));
        EXPECT_TRUE(AbstractNameListed(ForThisUser(name)));
    }
    EXPECT_FALSE(fs::exists(runtime / "elsewhere"));
    EXPECT_TRUE(fs::is_empty(runtime / "private"));
    EXPECT_TRUE(fs::is_empty(runtime / "open"));
}

TEST_F(InstanceGuard, ARuntimeFolderOfAnotherUserIsNotUsed)
{
    REQUIRE_ROOT("to create users");
    const TestUser other("other");
    fs::create_directory(runtime / "theirs");
    fs::permissions(runtime / "theirs", fs::perms(0700));
    ASSERT_EQ(chown((runtime / "theirs").c_str(), other.uid, other.gid), 0);
    UseRuntimeFolder(runtime / "theirs");
    const std::string name = UniqueName("theirs");
    EXPECT_TRUE(HoldInstanceName(name));
    EXPECT_TRUE(fs::is_empty(runtime / "theirs"));
    EXPECT_TRUE(AbstractNameListed(ForThisUser(name)));
}

// Without a runtime folder anyone may bind the abstract name first; only a
// copy of this user's, which listens, keeps this start out.
TEST_F(InstanceGuard, OnlyAListenerOfThisUserRefusesAStart)
{
    const struct {
        const char* what;
        int type;
        bool listens;
        bool refused;
        bool claimedWhileHeld; // so that a claim afterwards is refused
    } cases[] = {
        {"a listener of this user", SOCK_STREAM, true, true, false},
        // Proves nothing of its owner: this start goes on, unguarded.
        {"a stream socket that does not listen", SOCK_STREAM, false, false, false},
        // Holds the name only among datagram sockets.
        {"a datagram socket", SOCK_DGRAM, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = UniqueName(std::to_string(c.type) + (c.listens ? "listening" : "bound"));
        {
            const Squatter squatter({ForThisUser(name)}, c.type, c.listens);
            ASSERT_TRUE(squatter.holding);
            EXPECT_EQ(HoldInstanceName(name), !c.refused);
        }
        // Nothing of a refused claim stays behind.
        EXPECT_EQ(HoldInstanceName(name), !c.claimedWhileHeld);
    }
}

// The attack of old: anyone else binding the name, this user's included,
// blocked every start. A stranger's listener no longer counts.
TEST_F(InstanceGuard, AStrangerHoldingTheNameBlocksNoOne)
{
    REQUIRE_ROOT("to create users");
    const TestUser mallory("mallory");
    const std::string name = UniqueName("stranger");
    const Squatter squatter({name, ForThisUser(name)}, SOCK_STREAM, true, &mallory);
    ASSERT_TRUE(squatter.holding);
    EXPECT_TRUE(HoldInstanceName(name));
    UseRuntimeFolder(runtime);
    EXPECT_TRUE(HoldInstanceName(name));
    EXPECT_FALSE(HoldInstanceName(name));
}

TEST_F(InstanceGuard, NamesThatCannotBeHeldAreRefused)
{
    for (const bool withRuntimeFolder : {false, true}) {
        SCOPED_TRACE(withRuntimeFolder ? "runtime folder" : "abstract name");
        if (withRuntimeFolder)
            UseRuntimeFolder(runtime);
        EXPECT_FALSE(HoldInstanceName(""));
        EXPECT_FALSE(HoldInstanceName(std::string(sizeof(sockaddr_un::sun_path), 'x')));
        EXPECT_FALSE(HoldInstanceName("Vorn/Vexmora"));
    }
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
