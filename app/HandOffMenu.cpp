#include "HandOffMenu.h"

#include "HandOff.h"
#include "MessageBoxes.h"
#include "RecorderWindow.h"
#include "ResultMemo.h"
#include "SaveDialog.h"
#include "SaveResults.h"
#include "SchemeHandlers.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <string>
#include <vector>

const QString NoPlayerText =
    QStringLiteral("没有能打开 %1: 地址的播放器。请安装一个，例如 VLC 或 mpv（sudo apt install vlc）。");

namespace {

// Through the platform's services when Qt's URL holds exactly these bytes:
// the platform hands on the URL's encoded form, and Qt writes some addresses
// otherwise (once a stray '%' is there it encodes every '%' again, so "%20"
// would reach the player as "%2520"; it encodes bytes such as '"' and '{').
// Otherwise, and where the platform offers no services (the offscreen and
// minimal platforms), through the desktop's opener, xdg-open, which is handed
// the bytes themselves and finds the same handler.
bool OpenAddress(const std::string& address)
{
    const QByteArray bytes = QByteArray::fromStdString(address);
    const QUrl url = QUrl::fromEncoded(bytes);
    if (url.isValid() && url.toEncoded() == bytes && QDesktopServices::openUrl(url))
        return true;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !opener.isEmpty() && QProcess::startDetached(opener, {QString::fromLatin1(bytes)});
}

} // namespace

HandOffMenu::HandOffMenu(ResultMemo& list, RecorderWindow& recorderWindow, QWidget& owner)
    : QObject(&owner), PlaylistDialog(new TSaveDialog(&owner)), memo(list), recorder(recorderWindow)
{
    connect(AddAction(QStringLiteral("CopyAction"), QStringLiteral("复制"), QKeySequence::Copy),
            &QAction::triggered, &memo, &ResultMemo::CopyLines);
    connect(AddAction(QStringLiteral("CopyCommandAction"), QStringLiteral("复制为下载命令"),
                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)),
            &QAction::triggered, this, &HandOffMenu::CopyCommands);
    connect(AddAction(QStringLiteral("OpenInPlayerAction"), QStringLiteral("用播放器打开"),
                      QKeySequence(Qt::CTRL | Qt::Key_Return)),
            &QAction::triggered, this, &HandOffMenu::OpenInPlayer);
    connect(AddAction(QStringLiteral("RecordAction"), QStringLiteral("录制"), QKeySequence(Qt::CTRL | Qt::Key_R)),
            &QAction::triggered, this, &HandOffMenu::Record);
    connect(AddAction(QStringLiteral("ExportPlaylistAction"), QStringLiteral("导出播放列表"),
                      QKeySequence(Qt::CTRL | Qt::Key_E)),
            &QAction::triggered, this, &HandOffMenu::ExportPlaylist);
    memo.setContextMenuPolicy(Qt::ActionsContextMenu);
}

QAction* HandOffMenu::AddAction(const QString& objectName, const QString& text, const QKeySequence& shortcut)
{
    auto* action = new QAction(text, &memo);
    action->setObjectName(objectName);
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WidgetShortcut);
    memo.addAction(action);
    return action;
}

void HandOffMenu::CopyCommands()
{
    std::string commands;
    for (const std::string& line : memo.TouchedLines())
        commands += DownloadCommand(line) + '\n';
    if (!commands.empty())
        QApplication::clipboard()->setText(QString::fromLatin1(commands.data(), static_cast<qsizetype>(commands.size())));
}

void HandOffMenu::OpenInPlayer()
{
    for (const std::string& line : memo.TouchedLines()) {
        const std::string address = PlayerAddress(line);
        const QString scheme = QString::fromLatin1(SchemeOf(address).c_str());
        if (!HasSchemeHandler(scheme)) {
            ShowMessage(NoPlayerText.arg(scheme));
            return;
        }
        if (!OpenAddress(address)) {
            ShowMessage(NoPlayerText.arg(scheme));
            return;
        }
        RememberHandedOn(address, line);
    }
}

void HandOffMenu::Record()
{
    for (const std::string& line : memo.TouchedLines()) {
        if (!recorder.Record(line))
            return;
        for (const std::string& source : RecordingSources(line))
            RememberHandedOn(source, line);
    }
}

void HandOffMenu::RememberHandedOn(const std::string& form, const std::string& line)
{
    if (form != line)
        handedOn.insert(form);
}

bool HandOffMenu::HandedOn(std::string_view address) const
{
    return handedOn.find(address) != handedOn.end();
}

void HandOffMenu::ExportPlaylist()
{
    const std::vector<std::string> lines = memo.TouchedLines();
    if (lines.empty())
        return;
    PlaylistDialog->setNameFilter(QStringLiteral("*.m3u (*.m3u)"));
    if (!PlaylistDialog->Execute())
        return;
    if (!WriteWholeFile(PlaylistDialog->FileName, PlaylistText(lines)))
        ShowMessage(SaveFailedText);
}
