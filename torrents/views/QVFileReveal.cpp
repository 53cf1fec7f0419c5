#include "torrents/views/QVFileReveal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace QVFileReveal {

namespace {
const QString FileManagerService = u"org.freedesktop.FileManager1"_s;

bool fileManagerAvailable(QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface())
        return false;
    if (bus.interface()->isServiceRegistered(FileManagerService).value())
        return true;
    const QStringList activatable = bus.interface()->activatableServiceNames().value();
    return activatable.contains(FileManagerService);
}
} // namespace

QUrl fileURL(const QString& path) { return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()); }

Road revealFile(const QString& path) { return revealFile(path, QDBusConnection::sessionBus()); }

Road revealFile(const QString& path, QDBusConnection bus) {
    if (path.isEmpty())
        return Road::Nothing;
    return showItems({fileURL(path)}, std::move(bus));
}

Road showItems(const QList<QUrl>& urls) { return showItems(urls, QDBusConnection::sessionBus()); }

Road showItems(const QList<QUrl>& urls, QDBusConnection bus) {
    if (urls.isEmpty())
        return Road::Nothing;
    if (fileManagerAvailable(bus)) {
        QStringList uris;
        for (const QUrl& url : urls)
            uris.append(url.toString(QUrl::FullyEncoded));
        QDBusMessage call = QDBusMessage::createMethodCall(FileManagerService, u"/org/freedesktop/FileManager1"_s,
                                                           FileManagerService, u"ShowItems"_s);
        call << uris << QString();
        // The answer is not waited for: the window appears when the file manager is ready.
        bus.asyncCall(call);
        return Road::FileManager;
    }
    const QUrl& first = urls.first();
    QDesktopServices::openUrl(first.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(first.toLocalFile()).absolutePath())
                                                  : first);
    return Road::Folder;
}

} // namespace QVFileReveal
