#include "PlatformOpener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

PlatformOpener::PlatformOpener(const QStringList& schemes) : handled(schemes)
{
    for (const QString& scheme : handled)
        QDesktopServices::setUrlHandler(scheme, this, "Open");
}

PlatformOpener::~PlatformOpener()
{
    for (const QString& scheme : handled)
        QDesktopServices::unsetUrlHandler(scheme);
}

void PlatformOpener::Open(const QUrl& url)
{
    const QByteArray encoded = url.toEncoded();
    opened.push_back(encoded.toStdString());
    QProcess::startDetached(QStandardPaths::findExecutable(QStringLiteral("xdg-open")), {QString::fromLatin1(encoded)});
}
