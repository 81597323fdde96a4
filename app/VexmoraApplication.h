#pragma once

#include <QApplication>
#include <QTranslator>

// The application object. An exception that escapes the handling of an event
// is reported with ShowException, and the program goes on with the next event.
// Qt's own texts (the standard buttons, the file dialog) follow the user's
// locale where Qt's translations are installed, and stay English where not.
class VexmoraApplication final : public QApplication {
public:
    VexmoraApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    QTranslator qtTexts;
};

// Reports the exception that is being handled with ShowException: its message
// for a standard exception, an empty one for anything else. Call only inside
// a catch block.
void ReportCurrentException();
