#include "MessageBoxes.h"

#include <QApplication>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {

MessageBoxWatcher& Watcher()
{
    static MessageBoxWatcher watcher;
    return watcher;
}

// The other windows on screen while the box is open, by object name.
QString OtherWindows(const QMessageBox& box)
{
    QStringList names;
    for (const QWidget* window : QApplication::topLevelWidgets()) {
        if (window != &box && window->isVisible())
            names << window->objectName();
    }
    return names.join(QLatin1Char(','));
}

void LogAndAnswer(QMessageBox& box)
{
    QString text = box.text();
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    const QString line = QStringLiteral("box\t%1\t%2\t%3\t%4\n")
                             .arg(box.windowTitle())
                             .arg(static_cast<int>(box.icon()))
                             .arg(text, OtherWindows(box));
    std::fputs(line.toUtf8().constData(), stderr);
    std::fflush(stderr);
    if (QPushButton* answer = box.defaultButton())
        answer->click();
    else
        box.reject();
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

void AnswerBoxesForTestsWhenAsked()
{
    if (qEnvironmentVariableIsSet("VEXMORA_TEST_ANSWER_BOXES"))
        WatchMessageBoxes(LogAndAnswer);
}
