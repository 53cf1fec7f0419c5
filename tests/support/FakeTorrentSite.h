#pragma once
// A fake torrent web site on 127.0.0.1 for the torrent search tests: it serves pages from
// a table (by path and query, else by path), writes "@PORT@" in a page as its own port,
// writes "@Q@" as the raw value of the request's "q" parameter, records every request, and drops a TLS hello at once, as a site without https would.
// "127.0.0.1" and "localhost" reach the same site, so the two names act as two hosts.
//
// It runs on a thread of its own with its own event loop, so it answers while the test's
// main thread waits. Every public member is thread-safe.

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace qvtest {

class FakeTorrentSite {
public:
    struct Page {
        int status = 200;
        QByteArray contentType = "text/html; charset=utf-8";
        QByteArray body;
        bool neverAnswer = false; // accepts the request and keeps the connection silent
    };

    struct Request {
        QByteArray method;
        QByteArray target; // path and query, as sent
        QByteArray host;
        QByteArray userAgent;
    };

    FakeTorrentSite();
    ~FakeTorrentSite();
    FakeTorrentSite(const FakeTorrentSite&) = delete;
    FakeTorrentSite& operator=(const FakeTorrentSite&) = delete;

    [[nodiscard]] quint16 port() const;
    // "http://<host>:<port><target>"
    [[nodiscard]] QString url(const QString& target, const QString& host = QStringLiteral("127.0.0.1")) const;
    // "<host>:<port>", a site as a user types it.
    [[nodiscard]] QString bareSite(const QString& host = QStringLiteral("127.0.0.1")) const;

    // Serves `page` for `target` ("/path" or "/path?query"); a target without a query
    // answers any query of that path that has no page of its own. Unknown targets get 404.
    void setPage(const QByteArray& target, Page page);
    static Page html(QByteArray body, int status = 200);
    static Page xml(QByteArray body);

    [[nodiscard]] QList<Request> requests() const;
    [[nodiscard]] int tlsHellos() const;

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace qvtest
