#pragma once

#include "RecordingProgress.h"

#include <QObject>
#include <QProcess>
#include <QString>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// One address recorded by ffmpeg into a folder. ffmpeg runs as a child with an
// argument vector, never through a shell, with standard input on /dev/null; it
// copies the streams without re-encoding into a new file named after the
// address, and never replaces a file (another name is chosen, and ffmpeg's
// own -n refuses one that appears meanwhile). Recordings that share a parent
// never choose the same name, even before ffmpeg has created its file. Each
// of the address's sources (RecordingSources) is tried in turn while ffmpeg
// fails before receiving anything. Stopping interrupts ffmpeg with SIGINT,
// which makes it finish the file properly, so that a stopped recording plays;
// an ffmpeg that has not finished within the grace time is killed.
class Recording final : public QObject {
    Q_OBJECT

public:
    enum class State { Running, Finished, Stopped, Failed };

    // Time enough for ffmpeg to finish a file, whose index it writes last.
    static constexpr std::chrono::milliseconds StopGrace{10000};

    // Starts recording `recorded` into `intoFolder` at once; `program` is
    // ffmpeg's path, and `grace` how long a stopped ffmpeg has to finish.
    Recording(std::string recorded, QString intoFolder, QString program, QObject* parent = nullptr,
              std::chrono::milliseconds grace = StopGrace);
    ~Recording() override;

    const std::string& Address() const { return address; }
    // The file's path; it changes while sources are tried.
    const QString& FilePath() const { return filePath; }
    const RecordingProgress& Progress() const { return progress; }
    State CurrentState() const { return state; }
    // ffmpeg's last line on standard error, once it failed.
    const QString& ErrorLine() const { return errorLine; }

    // Interrupts ffmpeg, and kills it when it has not finished within the
    // grace time.
    void Stop();
    // Stops and waits for ffmpeg to finish the file, killing it when it does
    // not within the grace time.
    void StopAndWait();

signals:
    void Changed();

private:
    bool Runs() const;
    // The polite step: one SIGINT, after which ffmpeg finishes the file. A
    // second would make it leave at once without doing so.
    void Interrupt();
    // The final step: the file is left as far as ffmpeg got.
    void Kill();
    void StartNextSource();
    void ReadProgress();
    void ReadErrors();
    void Ended(int exitCode, QProcess::ExitStatus status);
    QString FreeFilePath() const;
    bool HeldByAnother(const QString& path) const;

    std::string address;
    QString folder;
    QString ffmpeg;
    std::chrono::milliseconds stopGrace;
    std::vector<std::string> sources;
    std::size_t nextSource = 0;
    QString filePath;
    std::unique_ptr<QProcess> process;
    RecordingProgress progress;
    State state = State::Running;
    bool stopAsked = false;
    QByteArray errorTail;
    QString errorLine;
};
