#include "Recording.h"

#include "HandOff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <utility>

namespace {

// A line of progress is some twenty bytes; a longer one is no progress line.
constexpr qint64 MaxProgressLine = 4096;
// Only the last error line is shown; what came before is let go.
constexpr qsizetype MaxErrorTail = 4096;

} // namespace

Recording::Recording(std::string recorded, QString intoFolder, QString program, QObject* parent,
                     std::chrono::milliseconds grace)
    : QObject(parent), address(std::move(recorded)), folder(std::move(intoFolder)), ffmpeg(std::move(program)),
      stopGrace(grace), sources(RecordingSources(address))
{
    StartNextSource();
}

Recording::~Recording()
{
    if (Runs())
        StopAndWait();
}

// ffmpeg creates its file only once the source has answered, so a recording
// still connecting holds its name without a file on disk: the running
// recordings of the same parent are asked too. That parent, the one recorder
// window of the user's one instance, owns every recording that could race
// for a name. Reserving the name by creating the file here would need
// ffmpeg's -y to write into it, and -y replaces whatever is at the name by
// the time ffmpeg opens it, where -n refuses a file that appeared meanwhile;
// and each failed source would leave an empty file behind to remove.
QString Recording::FreeFilePath() const
{
    for (int number = 1;; ++number) {
        const QString path =
            QDir(folder).filePath(QFile::decodeName(RecordingFileName(address, number).c_str()));
        const QFileInfo taken(path);
        // A dangling link is taken too: ffmpeg would create the file it names.
        if (!taken.exists() && !taken.isSymLink() && !HeldByAnother(path))
            return path;
    }
}

bool Recording::HeldByAnother(const QString& path) const
{
    if (!parent())
        return false;
    for (const Recording* other : parent()->findChildren<Recording*>(Qt::FindDirectChildrenOnly)) {
        if (other != this && other->state == State::Running && other->filePath == path)
            return true;
    }
    return false;
}

void Recording::StartNextSource()
{
    // Stopped while waiting for its turn.
    if (state != State::Running)
        return;
    const std::string& source = sources[nextSource++];
    filePath = FreeFilePath();
    progress = {};
    errorTail.clear();
    process = std::make_unique<QProcess>();
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process.get(), &QProcess::readyReadStandardOutput, this, &Recording::ReadProgress);
    connect(process.get(), &QProcess::readyReadStandardError, this, &Recording::ReadErrors);
    connect(process.get(), &QProcess::finished, this, &Recording::Ended);
    connect(process.get(), &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            Ended(-1, QProcess::CrashExit);
    });
    QStringList arguments;
    for (const std::string& argument : RecorderArguments(source, QFile::encodeName(filePath).toStdString()))
        arguments.append(QFile::decodeName(argument.c_str()));
    process->start(ffmpeg, arguments);
    emit Changed();
}

void Recording::ReadProgress()
{
    while (process->canReadLine())
        progress.Take(process->readLine(MaxProgressLine).toStdString());
    // A line longer than any progress line is dropped rather than kept.
    if (process->bytesAvailable() > MaxProgressLine)
        process->readAllStandardOutput();
    emit Changed();
}

void Recording::ReadErrors()
{
    errorTail.append(process->readAllStandardError());
    if (errorTail.size() > MaxErrorTail)
        errorTail = errorTail.right(MaxErrorTail);
}

void Recording::Ended(int exitCode, QProcess::ExitStatus status)
{
    if (state != State::Running)
        return;
    ReadProgress();
    ReadErrors();
    if (stopAsked) {
        state = State::Stopped;
    } else if (status == QProcess::NormalExit && exitCode == 0) {
        state = State::Finished;
    } else if (progress.bytes == 0 && nextSource < sources.size()) {
        // The next source starts once the process's own signal has returned,
        // so that nothing is started, or let go, from within it.
        process->disconnect(this);
        process.release()->deleteLater();
        QMetaObject::invokeMethod(this, &Recording::StartNextSource, Qt::QueuedConnection);
        return;
    } else {
        state = State::Failed;
        const QList<QByteArray> lines = errorTail.trimmed().split('\n');
        errorLine = lines.isEmpty() || lines.last().isEmpty() ? process->errorString()
                                                             : QString::fromUtf8(lines.last().trimmed());
    }
    emit Changed();
}

bool Recording::Runs() const
{
    return process && process->state() != QProcess::NotRunning;
}

void Recording::Interrupt()
{
    // A process id of 0 would interrupt our own process group.
    if (Runs() && process->processId() > 0)
        ::kill(static_cast<pid_t>(process->processId()), SIGINT);
}

void Recording::Kill()
{
    if (Runs())
        process->kill();
}

void Recording::Stop()
{
    if (stopAsked || state != State::Running)
        return;
    stopAsked = true;
    if (!Runs()) {
        // Between two sources no ffmpeg runs that could finish a file.
        state = State::Stopped;
        emit Changed();
        return;
    }
    Interrupt();
    QTimer::singleShot(stopGrace, process.get(), [this] { Kill(); });
}

void Recording::StopAndWait()
{
    Stop();
    const int milliseconds = static_cast<int>(stopGrace.count());
    if (Runs() && !process->waitForFinished(milliseconds)) {
        Kill();
        process->waitForFinished(milliseconds);
    }
}
