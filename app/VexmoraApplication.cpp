#include "VexmoraApplication.h"

#include "MessageBoxes.h"

#include <exception>

VexmoraApplication::VexmoraApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(ApplicationTitle());
    setApplicationVersion(QStringLiteral(VEXMORA_VERSION));
    setDesktopFileName(QStringLiteral("io.github.vexmora.Vexmora"));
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
