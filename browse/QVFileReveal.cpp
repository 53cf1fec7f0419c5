/*
 * Hands the URLs to the file manager in one blocking D-Bus call, and opens a folder itself if that
 * fails.
 */
#include "browse/QVFileReveal.h"

#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace QVFileReveal {

bool showItems(const QList<QUrl>& urls, const QDBusConnection& bus) {
    if (urls.isEmpty())
        return false;
    QStringList uris;
    for (const QUrl& url : urls)
        uris.append(url.toString(QUrl::FullyEncoded));
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.FileManager1"_s,
                                                       u"/org/freedesktop/FileManager1"_s,
                                                       u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    // ShowItems takes two arguments, the URIs and a startup ID, so the empty string has to be sent
    // as well.
    call.setArguments({uris, QString()});
    // No connection, an error reply or five seconds without an answer all lead to the fallback.
    if (bus.isConnected() && bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage)
        return true;
    const QUrl& first = urls.first();
    // For /a/b.mkv this opens /a; a URL that is not local is opened as it is.
    QDesktopServices::openUrl(first.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(first.toLocalFile()).path()) : first);
    return false;
}

} // namespace QVFileReveal
