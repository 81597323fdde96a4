#pragma once

#include "ThoroughOptions.h"

#include <QStringList>

#include <string>
#include <variant>

// What the window's command line asks for when the window is not to open:
// the text to print, where, and the exit status.
struct WindowExit {
    int status;           // 0 for --help and --version, 2 for wrong usage
    bool toStandardError; // wrong usage
    std::string text;
};

// The window's options (`arguments` as QCoreApplication::arguments gives
// them, the program first), parsed with QCommandLineParser: the thorough
// options of ThoroughOptionTable(), checked as the scanner checks them, with
// the desktop's defaults (DesktopThoroughLimits); --help and --version. No
// argument keeps the default rule.
std::variant<ThoroughOptions, WindowExit> WindowOptionsOf(const QStringList& arguments);

// The options of `argc` and `argv`, read before the application exists, so
// that --help, --version and wrong usage need no display: the options to
// open the window with, or none once the exit's text is printed and
// `status` holds the exit status.
std::optional<ThoroughOptions> TakeWindowOptions(int argc, char** argv, int& status);
