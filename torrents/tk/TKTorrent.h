#pragma once
// One torrent search result, and the step that completes a result lacking a magnet URI,
// a torrent URL or trackers by reading the result's own page. Held by std::shared_ptr
// (the page requests keep the result alive until they complete).
//
// Threads: every property may be read and written from any thread (each under the
// record's lock). prepareTorrent() completes on a global queue; callers must not run
// two preparations of one result at once.

#include "platform/foundation/Error.h"
#include "torrents/tk/TKURLResponse.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TKTorrent : public std::enable_shared_from_this<TKTorrent> {
public:
    using Completion = std::function<void(const std::optional<platform::Error>& error)>;

    TKTorrent() = default;
    TKTorrent(const TKTorrent&) = delete;
    TKTorrent& operator=(const TKTorrent&) = delete;

    QString title() const;
    void setTitle(const QString& title);
    // The result's own page on the site.
    QUrl URL() const;
    void setURL(const QUrl& url);
    QString magnetURI() const;
    void setMagnetURI(const QString& magnetURI);
    QUrl torrentURL() const;
    void setTorrentURL(const QUrl& torrentURL);
    // Bytes; 0 or less when the site gave none.
    qint64 contentLength() const;
    void setContentLength(qint64 contentLength);
    // -1 when the site gave none.
    qint64 seeds() const;
    void setSeeds(qint64 seeds);
    qint64 peers() const;
    void setPeers(qint64 peers);

    // Finds what the result lacks for a download (links, else trackers) on its page.
    void prepareTorrent(Completion completion);

    bool isMissingURIs() const;
    bool magnetURIHasTrackers() const;
    bool canFindTrackers() const;

    void findURIs(Completion completion);
    void findTrackers(Completion completion);

    // The page steps, without the network: read the magnet and ".torrent" links of an
    // item page (relative links resolved against the response URL), and collect its
    // announce URLs in the kit's search order.
    void readURIsFromPage(const QByteArray& data, const TKURLResponse& response);
    [[nodiscard]] static QStringList trackersFromPage(const QByteArray& data, const TKURLResponse& response);
    // Appends "&tr=" and each encoded tracker to the magnet URI, when there is one.
    void addTrackers(const QStringList& trackers);

private:
    mutable std::mutex m_mutex;
    QString m_title;
    QUrl m_URL;
    QString m_magnetURI;
    QUrl m_torrentURL;
    qint64 m_contentLength = 0;
    qint64 m_seeds = -1;
    qint64 m_peers = -1;
};

using TKTorrentPtr = std::shared_ptr<TKTorrent>;
