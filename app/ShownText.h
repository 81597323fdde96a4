#pragma once

#include <QString>

#include <string_view>

// Text that came from the network or from ffmpeg, as the window shows it.
// Such text may hold control characters, which would break a line or a cell,
// and markup, which Qt renders wherever it guesses rich text (tooltips,
// labels): a heading or an image of any size. So it is shown with its
// control characters escaped, as plain text, and cut to a length.

// Shows `bytes`, text of code page 936, as Unicode. Bytes that do not form a
// character of the code page show as U+FFFD; the caller's bytes never change.
QString DecodeCodePage936(std::string_view bytes);

// An address of code page 936 as one line: decoded, with each control byte
// escaped as vexmora-scan escapes it (ControlBytes.h), cut to `limit`
// characters with an ellipsis behind. Only what can show is decoded.
QString ShownAddress(std::string_view bytes, qsizetype limit);

// Longer texts are cut to this many characters, an ellipsis behind them: a
// few lines of a tooltip, enough to tell one address or error from another.
inline constexpr qsizetype ShownTextLimit = 300;

// For a cell, a label or a message: C0 and C1 controls and DEL escaped as
// \xNN, the whole cut to ShownTextLimit characters.
QString ShownText(const QString& text);

// ShownText as a tooltip: escaped as HTML inside markup of its own, so that
// Qt takes it for rich text with nothing in it to render but its characters.
QString PlainToolTip(const QString& text);
