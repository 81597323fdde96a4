#pragma once

#include <QObject>
#include <QString>

class QAction;
class RecorderWindow;
class ResultMemo;
class TSaveDialog;

// The list's actions for handing addresses on, in its context menu (right
// click or the menu key) and on their shortcuts while the list has the focus.
// Each acts on ResultMemo::TouchedLines. Object names: CopyAction,
// CopyCommandAction, OpenInPlayerAction, RecordAction, ExportPlaylistAction.
class HandOffMenu final : public QObject {
    Q_OBJECT

public:
    HandOffMenu(ResultMemo& list, RecorderWindow& recorderWindow, QWidget& owner);

    // The playlist's file dialog; it keeps the name last chosen.
    TSaveDialog* PlaylistDialog;

private:
    QAction* AddAction(const QString& objectName, const QString& text, const QKeySequence& shortcut);
    void CopyCommands();
    void OpenInPlayer();
    void Record();
    void ExportPlaylist();

    ResultMemo& memo;
    RecorderWindow& recorder;
};

// The box shown when no player is registered for a scheme; %1 is the scheme.
extern const QString NoPlayerText;
// The box shown when the playlist could not be written: the list's own.
extern const QString PlaylistSaveError;
