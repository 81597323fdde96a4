// Starts the program more than once and watches the single-instance guard
// between the processes. Each copy runs in the test launcher, which answers
// its message boxes and reports them on standard error.
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

namespace {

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

bool HoldsGuardName(qint64 pid)
{
    QFile sockets(QStringLiteral("/proc/%1/net/unix").arg(pid));
    if (!sockets.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : sockets.readAll().split('\n')) {
        if (line.endsWith(" @VornVexmora"))
            return true;
    }
    return false;
}

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override
    {
        privateNetwork = CanMakeNetworkNamespace();
        if (!privateNetwork && HoldsGuardName(getpid()))
            GTEST_SKIP() << "a copy of vexmora already runs on this machine";
    }

    void TearDown() override
    {
        if (networkNamespace != -1)
            close(networkNamespace);
    }

    // The first copy makes the namespace; the later ones join it.
    // `arguments` go to the test launcher.
    std::unique_ptr<QProcess> StartCopy(const QStringList& arguments = {})
    {
        auto copy = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        copy->setProcessEnvironment(environment);
        if (privateNetwork) {
            const int joined = networkNamespace;
            copy->setChildProcessModifier([joined] {
                if (joined == -1 ? unshare(CLONE_NEWNET) != 0 : setns(joined, CLONE_NEWNET) != 0)
                    _exit(126);
            });
        }
        copy->start(QStringLiteral(VEXMORA_LAUNCHER), arguments);
        EXPECT_TRUE(copy->waitForStarted());
        if (privateNetwork && networkNamespace == -1) {
            const QByteArray path = QStringLiteral("/proc/%1/ns/net").arg(copy->processId()).toLocal8Bit();
            networkNamespace = open(path.constData(), O_RDONLY | O_CLOEXEC);
            EXPECT_NE(networkNamespace, -1);
        }
        return copy;
    }

    static bool WaitUntilHolding(QProcess& copy)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 30000 && copy.state() == QProcess::Running) {
            if (HoldsGuardName(copy.processId()))
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    bool privateNetwork = false;
    int networkNamespace = -1;
};

TEST_F(SingleInstance, ASecondCopyWarnsAndEndsWhileTheFirstRunsOn)
{
    const std::unique_ptr<QProcess> first = StartCopy();
    ASSERT_TRUE(WaitUntilHolding(*first)) << first->readAllStandardError().toStdString();

    const std::unique_ptr<QProcess> second = StartCopy();
    ASSERT_TRUE(second->waitForFinished(30000));
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    const QString report = QString::fromUtf8(second->readAllStandardError());
    // Caption, no icon, the text, and no other window on screen.
    EXPECT_TRUE(report.contains(QStringLiteral(
        "box\t警告\t0\t\\n\\n    该程序的一个实例正在运行!   \\n\\n\t\n")))
        << report.toStdString();
    EXPECT_EQ(report.count(QStringLiteral("box\t")), 1);

    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_TRUE(HoldsGuardName(first->processId()));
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

} // namespace
