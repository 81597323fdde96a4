#pragma once

#include <QFileDialog>
#include <QString>

#include <functional>

// The file-save dialog of the main window: asks for a name to save under,
// never asks whether to overwrite, adds no extension of its own, and shows a
// filter by its description alone. It keeps the name last chosen, so that the
// next run starts with it in the name box.
class TSaveDialog final : public QFileDialog {
    Q_OBJECT

public:
    explicit TSaveDialog(QWidget* parent = nullptr);

    // Runs the dialog modally. True when a name was chosen, which FileName
    // then holds; false when the user cancelled, and FileName stays.
    bool Execute();

    // The name last chosen, empty before the first choice.
    QString FileName;
};

// Called with every TSaveDialog once Execute has opened it; whatever it does
// to the dialog (choosing a name and accepting, rejecting) ends the run. Tests
// answer the dialog through this; an empty function restores the normal wait
// for the user.
using SaveDialogWatcher = std::function<void(QFileDialog&)>;
void WatchSaveDialogs(SaveDialogWatcher watcher);
