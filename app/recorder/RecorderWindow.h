#pragma once

#include "ui_RecorderWindow.h"

#include <QString>
#include <QWidget>

#include <string_view>
#include <vector>

class Recording;

// The recorder's window: one row per recording, with its address and file,
// the time and bytes recorded so far, a stop button (object name
// "StopButton") and its state, which names ffmpeg's last error line when it
// failed. Rows stay after their recording ended, so that the file and any
// error can be read.
class RecorderWindow final : public QWidget, public Ui_RecorderWindow {
    Q_OBJECT

public:
    explicit RecorderWindow(QWidget* parent = nullptr);
    ~RecorderWindow() override;

    // Starts recording `address` into the user's video folder and shows the
    // window. Without ffmpeg a box says what to install, and false.
    bool Record(std::string_view address);

    int RunningCount() const;
    // Stops every recording and waits for ffmpeg to finish each file.
    void StopAll();

    // The recordings, in the order of the rows.
    const std::vector<Recording*>& Recordings() const { return recordings; }

private:
    void ShowRow(int row);

    std::vector<Recording*> recordings;
};

// The box shown when the record action finds no ffmpeg.
extern const QString NoRecorderText;
