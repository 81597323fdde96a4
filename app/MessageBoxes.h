#pragma once

#include <QMessageBox>
#include <QString>
#include <QStringView>

#include <functional>

// The program's title: the executable's file name without its folder, cut
// before its first dot, every letter after the first in lower case. It is the
// caption of the plain message boxes and of the exception report.
QString ApplicationTitle(QStringView executablePath);

// The title of the running program, from its executable.
QString ApplicationTitle();

// A modal message box owned by no window, so centred on the screen. Returns
// the button pressed, or QMessageBox::NoButton when the box was closed some
// other way. Esc and the box's close box press `escapeButton` when one is
// given.
QMessageBox::StandardButton ShowMessageBox(const QString& text, const QString& caption,
                                           QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
                                           QMessageBox::StandardButton escapeButton = QMessageBox::NoButton);

// The plain message box: the program's title as caption, no icon, one OK.
void ShowMessage(const QString& text);

// The exception report: the program's title as caption, the stop icon, the
// message (empty for exceptions that carry none), one OK.
void ShowException(const QString& message);

// Called with every box of ShowMessageBox once it is open; whatever it does to
// the box (clicking a button, closing it) ends the box. Tests answer the boxes
// through this; an empty function restores the normal wait for the user.
using MessageBoxWatcher = std::function<void(QMessageBox&)>;
void WatchMessageBoxes(MessageBoxWatcher watcher);
