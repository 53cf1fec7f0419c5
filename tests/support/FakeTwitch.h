#pragma once
// A fake of Twitch on 127.0.0.1, one server for its three services: the REST API
// ("/kraken/games/top" and "/kraken/streams", paged by "limit" and "offset" with a
// "_links" → "next" while more remain), channel access tokens
// ("/api/channels/<name>/access_token") and live playlists
// ("/api/channel/hls/<name>.m3u8"), which answer 403 unless the query carries a
// token and signature issued for that channel. The playlist is the live HLS stream
// given, with its segments beside it. Any path can be made to fail instead.
//
// Thread-safe: the fake answers on its server's thread, the test sets it up from its own.

#include "tests/support/LiveHLSStream.h"
#include "tests/support/ScriptedFailures.h"
#include "tests/support/ScriptedHttpServer.h"

#include <QHash>
#include <QVariantList>

#include <memory>
#include <mutex>

namespace qvtest {

class FakeTwitch {
public:
    using Failure = ScriptedFailures::Failure;

    // Without a stream, playlists answer 404.
    explicit FakeTwitch(std::shared_ptr<const LiveHLSStream> stream = {});

    // "http://127.0.0.1:<port>": the base of all three services.
    [[nodiscard]] QUrl baseURL() const { return m_server.baseUrl(); }
    [[nodiscard]] QList<ScriptedHttpServer::Request> requests() const { return m_server.requests(); }
    [[nodiscard]] QList<ScriptedHttpServer::Request> requestsTo(const QString& path) const;

    // The entries of "top" and of "streams" (a stream's "game" names its game).
    void setGames(const QVariantList& games);
    void setStreams(const QVariantList& streams);
    // Answers `path` (without query) with the failure.
    void failPath(const QString& path, Failure failure) { m_failures.failPath(path, std::move(failure)); }
    // The token every channel gets; it holds characters a URL must escape.
    [[nodiscard]] static QString tokenFor(const QString& channel);
    [[nodiscard]] static QString sigFor(const QString& channel);

private:
    using Request = ScriptedHttpServer::Request;
    using Response = ScriptedHttpServer::Response;

    std::optional<Response> respond(const Request& request);
    Response page(const QString& path, const QVariantList& entries, const QString& key, const QUrlQuery& query) const;
    Response token(const QString& channel);
    Response playlist(const QString& channel, const QUrlQuery& query) const;

    const std::shared_ptr<const LiveHLSStream> m_stream;
    ScriptedFailures m_failures;
    mutable std::mutex m_mutex;
    QVariantList m_games;
    QVariantList m_streams;
    QHash<QString, QString> m_issued; // channel -> token
    ScriptedHttpServer m_server;      // last: stops answering before the state goes
};

} // namespace qvtest
