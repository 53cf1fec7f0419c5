#pragma once
// A fake of a live-TV service on 127.0.0.1: its channel API
// ("/api-v2/channel/<id>", {"data": ...}), its channel logos
// ("/assets/channels/<id>/big_logo.png", a small PNG), channel web pages at paths
// the test chooses, and a live HLS stream at "/live/stream.m3u8" for the pages and
// channels to point at. Any path can be made to fail instead.
//
// Thread-safe: the fake answers on its server's thread, the test sets it up from its own.

#include "tests/support/LiveHLSStream.h"
#include "tests/support/ScriptedFailures.h"
#include "tests/support/ScriptedHttpServer.h"

#include <QHash>
#include <QVariantMap>

#include <memory>
#include <mutex>

namespace qvtest {

class FakeLiveTV {
public:
    using Failure = ScriptedFailures::Failure;

    explicit FakeLiveTV(std::shared_ptr<const LiveHLSStream> stream = {});

    [[nodiscard]] QUrl baseURL() const { return m_server.baseUrl(); }
    [[nodiscard]] QUrl url(const QString& path) const { return m_server.url(path); }
    // The live stream's playlist.
    [[nodiscard]] QUrl streamURL() const { return m_server.url(QStringLiteral("/live/stream.m3u8")); }
    [[nodiscard]] QList<ScriptedHttpServer::Request> requests() const { return m_server.requests(); }
    [[nodiscard]] int requestCount(const QString& path) const;

    // The "data" object of a channel of the API.
    void setChannel(qint64 id, const QVariantMap& data);
    // A web page (text/html) at `path`.
    void setPage(const QString& path, const QByteArray& html);
    void failPath(const QString& path, Failure failure) { m_failures.failPath(path, std::move(failure)); }
    // Answers of the channel API wait this long (0: none).
    void setChannelDelay(std::chrono::milliseconds delay);

private:
    using Request = ScriptedHttpServer::Request;
    using Response = ScriptedHttpServer::Response;

    std::optional<Response> respond(const Request& request);

    const std::shared_ptr<const LiveHLSStream> m_stream;
    ScriptedFailures m_failures;
    mutable std::mutex m_mutex;
    QHash<qint64, QVariantMap> m_channels;
    QHash<QString, QByteArray> m_pages;
    std::chrono::milliseconds m_channelDelay{0};
    ScriptedHttpServer m_server; // last: stops answering before the state goes
};

} // namespace qvtest
