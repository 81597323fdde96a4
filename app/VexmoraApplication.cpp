#include "VexmoraApplication.h"

#include "MessageBoxes.h"

#include <QLibraryInfo>
#include <QLocale>

#include <exception>

VexmoraApplication::VexmoraApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(ApplicationTitle());
    setApplicationVersion(QStringLiteral(VEXMORA_VERSION));
    setDesktopFileName(QStringLiteral("io.github.vexmora.Vexmora"));
    // The window's own texts are Chinese whatever the locale, but the buttons
    // and dialogs Qt draws speak the user's language, as in other programs.
    if (qtTexts.load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        installTranslator(&qtTexts);
}

bool VexmoraApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportCurrentException();
        return false;
    }
}

void ReportCurrentException()
{
    try {
        throw;
    } catch (const std::exception& error) {
        ShowException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ShowException(QString());
    }
}
