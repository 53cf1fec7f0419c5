#include "torrents/views/QVFileReveal.h"

#include "platform/foundation/FileURL.h"
#include "widgets/ErrorAlerts.h"
#include "widgets/QVDesktopOpen.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace QVFileReveal {

namespace {

const QString FileManagerService = u"org.freedesktop.FileManager1"_s;

// The folder of a local file as its path's bytes; empty for any other URL.
QByteArray folderOf(const QUrl& url) {
    if (!url.isLocalFile())
        return {};
    const QByteArray path = platform::FileURL::pathOf(url);
    const qsizetype slash = path.lastIndexOf('/');
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

// Where the file is, for a person to read: the folder of a local file, or the URL itself.
QString placeOf(const QUrl& url) {
    return url.isLocalFile() ? platform::FileURL::displayText(folderOf(url)) : url.toString(QUrl::RemoveUserInfo);
}

// What xdg-open is handed: the folder's path, or its file URL (escaped bytes) when the
// path is not UTF-8 (an argument of a QProcess is UTF-8 text); any other URL as it is.
QString openerArgument(const QUrl& url) {
    const QByteArray folder = folderOf(url);
    if (!url.isLocalFile())
        return url.toString(QUrl::RemoveUserInfo);
    return platform::FileURL::isUtf8(folder) ? QString::fromUtf8(folder)
                                             : QString::fromLatin1(platform::FileURL::withPath(folder).toEncoded());
}

void finish(const Done& done, Road road) {
    if (done)
        done(road);
}

void showAlert(const QUrl& url, const Done& done) {
    ErrorQV::showErrorAlertWithTitle(
        QCoreApplication::translate("QVFileReveal", "The Folder Could Not Be Opened"),
        QCoreApplication::translate("QVFileReveal", "No file manager could show the file. It is in %1").arg(placeOf(url)));
    finish(done, Road::Alert);
}

// xdg-open, run without waiting; its failure to start or its exit status other than 0
// brings the alert.
void openFolder(const QUrl& url, Done done) {
    QVDesktopOpen::openWithDesktop(openerArgument(url), [url, done](bool opened) {
        if (opened)
            finish(done, Road::Folder);
        else
            showAlert(url, done);
    });
}

} // namespace

QUrl fileURL(const QString& path) { return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()); }

void revealFile(const QString& path, Done done) { revealFile(path, QDBusConnection::sessionBus(), std::move(done)); }

void revealFile(const QString& path, QDBusConnection bus, Done done) {
    if (path.isEmpty())
        return finish(done, Road::Nothing);
    showItems({fileURL(path)}, std::move(bus), std::move(done));
}

void showItems(const QList<QUrl>& urls, Done done) { showItems(urls, QDBusConnection::sessionBus(), std::move(done)); }

void showItems(const QList<QUrl>& urls, QDBusConnection bus, Done done) {
    if (urls.isEmpty())
        return finish(done, Road::Nothing);
    const QUrl first = urls.first();
    if (!bus.isConnected())
        return openFolder(first, std::move(done));
    QStringList uris;
    for (const QUrl& url : urls)
        uris.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(FileManagerService, u"/org/freedesktop/FileManager1"_s,
                                                       FileManagerService, u"ShowItems"_s);
    call << uris << QString();
    // The bus starts an activatable file manager itself, and answers at once with an
    // error when there is none: the answer decides, on the main thread, later.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, first, done] {
        watcher->deleteLater();
        if (watcher->isError())
            return openFolder(first, done);
        finish(done, Road::FileManager);
    });
}

} // namespace QVFileReveal
