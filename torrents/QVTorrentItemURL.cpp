// The URL rules of torrent items: which URLs they take, how a wrapped magnet link is
// unwrapped, and the name a link is shown under.

#include "torrents/QVTorrentItem.h"

#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

const QString PlaybackPrefix = u"playback://"_s;

// Takes what follows the last dot of the last path segment: "/a/b.c.torrent" gives "torrent",
// while a name without a dot gives an empty text.
QString pathExtension(const QUrl& url) {
    const QString last = url.path().section(u'/', -1);
    const qsizetype dot = last.lastIndexOf(u'.');
    return dot < 0 ? QString() : last.mid(dot + 1);
}

QString blanksForPlus(QString text) {
    return text.replace(u'+', u' ').replace(u"%20"_s, u" "_s);
}

} // namespace

QUrl QVTorrentItem::unwrappedURL(const QUrl& url) {
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!text.startsWith(PlaybackPrefix, Qt::CaseInsensitive))
        return url;
    return QUrl(text.mid(PlaybackPrefix.size()).replace(u"magnet?xt"_s, u"magnet:?xt"_s), QUrl::TolerantMode);
}

bool QVTorrentItem::supportsURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme == u"magnet"_s)
        return true;
    if (scheme == u"playback"_s && url.host().toLower() == u"magnet"_s)
        return true;
    return pathExtension(url).toLower() == u"torrent"_s;
}

QString QVTorrentItem::displayNameForURL(const QUrl& url) {
    const QString text = url.toString(QUrl::FullyEncoded);
    if (!supportsURL(url))
        return text;
    const QUrl magnet = unwrappedURL(url);
    // Links to .torrent files pass supportsURL too, but they have no magnet query to read, so they
    // keep their full text.
    if (magnet.scheme().toLower() != u"magnet"_s)
        return text;
    const QList<std::pair<QString, QString>> items = QUrlQuery(magnet).queryItems(QUrl::FullyDecoded);
    for (const auto& [name, value] : items) {
        if (name == u"dn"_s)
            return blanksForPlus(value);
    }
    // A second pass, so that a "dn" anywhere in the query wins over an "xt" that stands before it.
    for (const auto& [name, value] : items) {
        // "urn:btih:" is nine characters long, so the hash alone is left.
        if (name == u"xt"_s && value.startsWith(u"urn:btih:"_s))
            return value.mid(9);
    }
    return blanksForPlus(magnet.path(QUrl::FullyEncoded).section(u'/', -1));
}
