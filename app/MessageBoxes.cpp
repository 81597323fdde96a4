#include "MessageBoxes.h"

#include <QCoreApplication>
#include <QTimer>

#include <utility>

namespace {

MessageBoxWatcher& Watcher()
{
    static MessageBoxWatcher watcher;
    return watcher;
}

} // namespace

QString ApplicationTitle(QStringView executablePath)
{
    QStringView name = executablePath;
    if (const qsizetype slash = name.lastIndexOf(QLatin1Char('/')); slash >= 0)
        name = name.sliced(slash + 1);
    if (const qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0)
        name = name.first(dot);
    if (name.isEmpty())
        return {};
    return name.first(1).toString() + name.sliced(1).toString().toLower();
}

QString ApplicationTitle()
{
    return ApplicationTitle(QCoreApplication::applicationFilePath());
}

QMessageBox::StandardButton ShowMessageBox(const QString& text, const QString& caption,
                                           QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton,
                                           QMessageBox::StandardButton escapeButton)
{
    QMessageBox box(icon, caption, text, buttons);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    if (escapeButton != QMessageBox::NoButton)
        box.setEscapeButton(escapeButton);
    if (Watcher()) {
        // Queued, so that the watcher sees the box open, as the user would.
        QTimer::singleShot(0, &box, [&box] { Watcher()(box); });
    }
    box.exec();
    return box.standardButton(box.clickedButton());
}

void ShowMessage(const QString& text)
{
    ShowMessageBox(text, ApplicationTitle(), QMessageBox::NoIcon, QMessageBox::Ok);
}

void ShowException(const QString& message)
{
    ShowMessageBox(message, ApplicationTitle(), QMessageBox::Critical, QMessageBox::Ok);
}

void WatchMessageBoxes(MessageBoxWatcher watcher)
{
    Watcher() = std::move(watcher);
}
