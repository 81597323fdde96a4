#pragma once

#include <QString>

// True when a desktop entry in the applications folders of the XDG data
// directories (XDG_DATA_HOME first, then XDG_DATA_DIRS) declares itself a
// handler for `scheme` (lower case, without ':'), as "x-scheme-handler/rtsp"
// among its MimeType. That is where the desktop's opener finds a handler, so
// without one opening the address could only fail, or open a web browser.
bool HasSchemeHandler(const QString& scheme);
