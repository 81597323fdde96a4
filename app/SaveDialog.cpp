#include "SaveDialog.h"

#include <QStringList>
#include <QTimer>

#include <utility>

namespace {

SaveDialogWatcher& Watcher()
{
    static SaveDialogWatcher watcher;
    return watcher;
}

} // namespace

TSaveDialog::TSaveDialog(QWidget* parent) : QFileDialog(parent)
{
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    // Saving over an existing name is what the user asked for: the file is
    // replaced without a question.
    setOption(QFileDialog::DontConfirmOverwrite);
    // A filter shows by its description alone, as the filter's own text reads.
    setOption(QFileDialog::HideNameFilterDetails);
}

bool TSaveDialog::Execute()
{
    if (!FileName.isEmpty())
        selectFile(FileName);
    if (Watcher()) {
        // Queued, so that the watcher sees the dialog open, as the user would.
        QTimer::singleShot(0, this, [this] { Watcher()(*this); });
    }
    if (exec() != QDialog::Accepted)
        return false;
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty())
        return false;
    FileName = chosen.first();
    return true;
}

void WatchSaveDialogs(SaveDialogWatcher watcher)
{
    Watcher() = std::move(watcher);
}
