// Starts the program more than once and watches the single-instance guard
// between the processes: one copy per user, whether the guard has the user's
// runtime folder or falls back to an abstract socket name. Each copy runs in
// the test launcher, which answers its message boxes and reports them on
// standard error.
#include "PrivateNetwork.h"
#include "Squatter.h"
#include "TemporaryFolder.h"
#include "TestUsers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>

namespace {

namespace fs = std::filesystem;

const QString Warning = QStringLiteral("box\t警告\t0\t\\n\\n    该程序的一个实例正在运行!   \\n\\n\t\n");

// Whether this process may make network namespaces; then the copies run in
// one of their own, so that a copy someone else runs on this machine cannot
// meet them under the guard's name.
bool CanMakeNetworkNamespace()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(unshare(CLONE_NEWNET) == 0 ? 0 : 1);
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)
           && WEXITSTATUS(status) == 0;
}

QByteArray ReadProc(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The guard's abstract name for `uid` is bound in the namespace of `pid`.
bool AbstractNameBound(qint64 pid, uid_t uid)
{
    const QByteArray ending = " @VornVexmora." + QByteArray::number(uid);
    for (const QByteArray& line : ReadProc(QStringLiteral("/proc/%1/net/unix").arg(pid)).split('\n')) {
        if (line.endsWith(ending))
            return true;
    }
    return false;
}

// `pid` holds a flock, as the guard does in the runtime folder.
bool HoldsFileLock(qint64 pid)
{
    for (const QByteArray& line : ReadProc(QStringLiteral("/proc/locks")).split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1] == "FLOCK" && fields[4] == QByteArray::number(pid))
            return true;
    }
    return false;
}

// How a copy is started: as whom, and with which runtime folder (none: the
// guard falls back to its abstract name).
struct CopyOptions {
    const TestUser* user = nullptr;
    std::optional<fs::path> runtimeFolder;
};

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        privateNetwork = CanMakeNetworkNamespace();
        if (!privateNetwork && AbstractNameBound(getpid(), getuid()))
            GTEST_SKIP() << "a copy of vexmora already runs on this machine";
        // The test users could not run the build tree's launcher where only
        // root may enter, as under root's home: every copy runs a copy of it
        // here, under the same file name, which gives the program's title.
        fs::create_directory(folder / "bin");
        fs::permissions(folder / "bin", fs::perms(0755));
        launcher = folder / "bin" / fs::path(VEXMORA_LAUNCHER).filename();
        fs::copy_file(VEXMORA_LAUNCHER, launcher);
    }

    void TearDown() override
    {
        if (networkNamespace != -1)
            close(networkNamespace);
    }

    // A runtime folder as the session would make it: the user's own, mode 0700.
    fs::path RuntimeFolder(const std::string& name, const TestUser* user = nullptr)
    {
        const fs::path made = folder / name;
        fs::create_directory(made);
        fs::permissions(made, fs::perms(0700));
        if (user) {
            EXPECT_EQ(chown(made.c_str(), user->uid, user->gid), 0);
        }
        return made;
    }

    // Joins the copies' network namespace, the first one to come making it.
    bool EnterNetwork() const
    {
        if (!privateNetwork)
            return true;
        return networkNamespace == -1 ? unshare(CLONE_NEWNET) == 0 : setns(networkNamespace, CLONE_NEWNET) == 0;
    }

    void KeepNetworkOf(qint64 pid)
    {
        if (privateNetwork && networkNamespace == -1) {
            const QByteArray path = QStringLiteral("/proc/%1/ns/net").arg(pid).toLocal8Bit();
            networkNamespace = open(path.constData(), O_RDONLY | O_CLOEXEC);
            EXPECT_NE(networkNamespace, -1);
        }
    }

    // The one place that starts the program.
    std::unique_ptr<QProcess> StartCopy(const CopyOptions& options = {})
    {
        auto copy = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        if (options.runtimeFolder)
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(options.runtimeFolder->string()));
        copy->setProcessEnvironment(environment);
        copy->setChildProcessModifier([this, user = options.user] {
            if (!EnterNetwork() || (user && !user->Become()))
                _exit(126);
        });
        copy->setWorkingDirectory(QString::fromStdString(folder.string()));
        copy->start(QString::fromStdString(launcher.string()), {});
        EXPECT_TRUE(copy->waitForStarted());
        KeepNetworkOf(copy->processId());
        return copy;
    }

    // Whether `copy` holds the guard the way `options` lets it.
    static bool Holds(QProcess& copy, const CopyOptions& options)
    {
        if (options.runtimeFolder)
            return HoldsFileLock(copy.processId());
        return AbstractNameBound(copy.processId(), options.user ? options.user->uid : getuid());
    }

    static bool WaitUntilHolding(QProcess& copy, const CopyOptions& options = {})
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000 && copy.state() == QProcess::Running) {
            if (Holds(copy, options))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    static void ExpectWarnedAndEnded(QProcess& copy)
    {
        ASSERT_TRUE(copy.waitForFinished(30000));
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copy.exitCode(), 0);
        const QString report = QString::fromUtf8(copy.readAllStandardError());
        // Caption, no icon, the text, and no other window on screen.
        EXPECT_TRUE(report.contains(Warning)) << report.toStdString();
        EXPECT_EQ(report.count(QStringLiteral("box\t")), 1);
    }

    TemporaryFolder folder{"vexmora-single", fs::perms(0755)};
    fs::path launcher;
    bool privateNetwork = false;
    int networkNamespace = -1;
};

TEST_F(SingleInstance, ASecondCopyWarnsAndEndsWhileTheFirstRunsOn)
{
    const CopyOptions ways[] = {{}, {nullptr, RuntimeFolder("runtime")}};
    for (const CopyOptions& way : ways) {
        SCOPED_TRACE(way.runtimeFolder ? "runtime folder" : "abstract name");
        const std::unique_ptr<QProcess> first = StartCopy(way);
        ASSERT_TRUE(WaitUntilHolding(*first, way)) << first->readAllStandardError().toStdString();

        const std::unique_ptr<QProcess> second = StartCopy(way);
        ExpectWarnedAndEnded(*second);
        EXPECT_EQ(first->state(), QProcess::Running);
        EXPECT_TRUE(Holds(*first, way));
    }
}

TEST_F(SingleInstance, AStartAfterTheCopyWasKilledProceeds)
{
    const std::unique_ptr<QProcess> first = StartCopy();
    ASSERT_TRUE(WaitUntilHolding(*first));
    first->kill();
    ASSERT_TRUE(first->waitForFinished());

    const std::unique_ptr<QProcess> next = StartCopy();
    ASSERT_TRUE(WaitUntilHolding(*next)) << next->readAllStandardError().toStdString();
    EXPECT_FALSE(next->readAllStandardError().contains("box\t"));
}

// Two people on one machine each run their copy; each of them still gets
// the warning on a second start of their own.
TEST_F(SingleInstance, EachUserRunsOneCopy)
{
    REQUIRE_ROOT("to create users");
    const TestUser alice("alice");
    const TestUser bob("bob");
    for (const bool withRuntimeFolders : {false, true}) {
        SCOPED_TRACE(withRuntimeFolders ? "runtime folders" : "abstract names");
        CopyOptions asAlice{&alice, {}};
        CopyOptions asBob{&bob, {}};
        if (withRuntimeFolders) {
            asAlice.runtimeFolder = RuntimeFolder("alice", &alice);
            asBob.runtimeFolder = RuntimeFolder("bob", &bob);
        }
        const std::unique_ptr<QProcess> alices = StartCopy(asAlice);
        const std::unique_ptr<QProcess> bobs = StartCopy(asBob);
        ASSERT_TRUE(WaitUntilHolding(*alices, asAlice)) << alices->readAllStandardError().toStdString();
        ASSERT_TRUE(WaitUntilHolding(*bobs, asBob)) << bobs->readAllStandardError().toStdString();

        const std::unique_ptr<QProcess> alicesSecond = StartCopy(asAlice);
        ExpectWarnedAndEnded(*alicesSecond);
        EXPECT_EQ(alices->state(), QProcess::Running);
        EXPECT_EQ(bobs->state(), QProcess::Running);
        EXPECT_FALSE(alices->readAllStandardError().contains("box\t"));
        EXPECT_FALSE(bobs->readAllStandardError().contains("box\t"));
    }
}

// Someone else binding the guard's names, the old one and the user's own,
// keeps no one from starting.
TEST_F(SingleInstance, AStrangerHoldingTheNamesBlocksNoOne)
{
    REQUIRE_ROOT("to create users");
    const TestUser alice("alice");
    const TestUser mallory("mallory");
    const std::vector<std::string> names = {"VornVexmora", "VornVexmora." + std::to_string(alice.uid)};
    const Squatter squatter(names, SOCK_STREAM, true, &mallory, [this] { return EnterNetwork(); });
    ASSERT_TRUE(squatter.holding);
    KeepNetworkOf(squatter.Pid());

    const CopyOptions withFolder{&alice, RuntimeFolder("alice", &alice)};
    const std::unique_ptr<QProcess> guarded = StartCopy(withFolder);
    ASSERT_TRUE(WaitUntilHolding(*guarded, withFolder)) << guarded->readAllStandardError().toStdString();

    // Without the runtime folder it runs unguarded: a refused copy would
    // have shown its warning and ended well within this time.
    const std::unique_ptr<QProcess> unguarded = StartCopy({&alice, {}});
    EXPECT_FALSE(unguarded->waitForFinished(5000));
    EXPECT_FALSE(unguarded->readAllStandardError().contains("box\t"));
}

} // namespace
