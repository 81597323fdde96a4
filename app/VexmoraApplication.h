#pragma once

#include <QApplication>

// The application object. An exception that escapes the handling of an event
// is reported with ShowException, and the program goes on with the next event.
class VexmoraApplication final : public QApplication {
public:
    VexmoraApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

// Reports the exception that is being handled with ShowException: its message
// for a standard exception, an empty one for anything else. Call only inside
// a catch block.
void ReportCurrentException();
