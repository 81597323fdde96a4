#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <set>
#include <string>
#include <string_view>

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

    // True when `address` is an encoded form of a line that was handed to a
    // player or the recorder, other than the line's own bytes: their requests
    // pass the capture with it, and are no find of their own.
    bool HandedOn(std::string_view address) const;

private:
    QAction* AddAction(const QString& objectName, const QString& text, const QKeySequence& shortcut);
    void CopyCommands();
    void OpenInPlayer();
    void Record();
    void ExportPlaylist();

    void RememberHandedOn(const std::string& form, const std::string& line);

    ResultMemo& memo;
    RecorderWindow& recorder;
    // Grows only by the user's hand-offs, of lines in the bounded list.
    std::set<std::string, std::less<>> handedOn;
};

// The box shown when no player is registered for a scheme; %1 is the scheme.
extern const QString NoPlayerText;
