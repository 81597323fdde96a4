#include "RecorderWindow.h"

#include "MessageBoxes.h"
#include "Recording.h"
#include "ShownText.h"

#include <QDir>
#include <QLocale>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableWidgetItem>

const QString NoRecorderText = QStringLiteral("录制需要 ffmpeg，请先安装它（sudo apt install ffmpeg）。");

namespace {

enum Column { AddressColumn, FileColumn, TimeColumn, SizeColumn, StopColumn, StateColumn };

QString ShownTime(std::int64_t microseconds)
{
    const std::int64_t seconds = microseconds / 1000000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString ShownState(const Recording& recording)
{
    switch (recording.CurrentState()) {
    case Recording::State::Running:
        return QStringLiteral("正在录制");
    case Recording::State::Finished:
        return QStringLiteral("完成");
    case Recording::State::Stopped:
        return QStringLiteral("已停止");
    case Recording::State::Failed:
        break;
    }
    return QStringLiteral("失败: ") + recording.ErrorLine();
}

// The address, the file named after it and ffmpeg's error line come from the
// network; every cell is shown as such text is.
void SetCell(QTableWidget& table, int row, int column, const QString& text)
{
    auto* item = new QTableWidgetItem(ShownText(text));
    item->setToolTip(PlainToolTip(text));
    table.setItem(row, column, item);
}

} // namespace

RecorderWindow::RecorderWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setupUi(this);
    // Addresses and paths are long; the numbers and the button are short.
    const int widths[] = {220, 220, 60, 80, 60};
    for (int column = AddressColumn; column <= StopColumn; ++column)
        RecordingList->setColumnWidth(column, widths[column]);
}

RecorderWindow::~RecorderWindow()
{
    // The files are finished while the rows that show them still exist.
    for (Recording* recording : recordings)
        recording->disconnect(this);
    StopAll();
}

bool RecorderWindow::Record(std::string_view address)
{
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty()) {
        ShowMessage(NoRecorderText);
        return false;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    QDir().mkpath(folder);
    const int row = RecordingList->rowCount();
    RecordingList->insertRow(row);
    SetCell(*RecordingList, row, AddressColumn, ShownAddress(address, ShownTextLimit));
    auto* stop = new QPushButton(QStringLiteral("停止"));
    stop->setObjectName(QStringLiteral("StopButton"));
    RecordingList->setCellWidget(row, StopColumn, stop);
    auto* recording = new Recording(std::string(address), folder, ffmpeg, this);
    recordings.push_back(recording);
    connect(stop, &QPushButton::clicked, recording, &Recording::Stop);
    connect(recording, &Recording::Changed, this, [this, row] { ShowRow(row); });
    ShowRow(row);
    show();
    raise();
    return true;
}

void RecorderWindow::ShowRow(int row)
{
    const Recording& recording = *recordings[static_cast<std::size_t>(row)];
    SetCell(*RecordingList, row, FileColumn, recording.FilePath());
    SetCell(*RecordingList, row, TimeColumn, ShownTime(recording.Progress().microseconds));
    SetCell(*RecordingList, row, SizeColumn, QLocale::system().formattedDataSize(recording.Progress().bytes));
    SetCell(*RecordingList, row, StateColumn, ShownState(recording));
    if (QWidget* stop = RecordingList->cellWidget(row, StopColumn))
        stop->setEnabled(recording.CurrentState() == Recording::State::Running);
}

int RecorderWindow::RunningCount() const
{
    int running = 0;
    for (const Recording* recording : recordings)
        running += recording->CurrentState() == Recording::State::Running ? 1 : 0;
    return running;
}

void RecorderWindow::StopAll()
{
    for (Recording* recording : recordings)
        recording->Stop();
    for (Recording* recording : recordings)
        recording->StopAndWait();
}
