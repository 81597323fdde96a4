#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>

#include <string>
#include <vector>

// Stands in for a desktop platform's services behind QDesktopServices::
// openUrl, which the offscreen platform lacks: for its schemes, while it
// lives, it takes each URL the window opens, records it in its encoded form
// and hands that form to the desktop's opener, xdg-open, as the desktop
// platforms' services do.
class PlatformOpener final : public QObject {
    Q_OBJECT

public:
    explicit PlatformOpener(const QStringList& schemes);
    ~PlatformOpener() override;
    PlatformOpener(const PlatformOpener&) = delete;
    PlatformOpener& operator=(const PlatformOpener&) = delete;

    // The encoded form of each URL opened, in order.
    std::vector<std::string> opened;

public slots:
    void Open(const QUrl& url);

private:
    QStringList handled;
};
