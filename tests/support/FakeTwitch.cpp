/*
 * Answers HTTP requests as Twitch would, from lists the test sets and a live stream it may pass
 * in. Each request reaches respond on the server's thread, which tries scripted failures first,
 * then the two paged lists, the token path, the playlist path and the stream's segments, and ends
 * in a 404. A playlist depends on an earlier token request, because token records what it issued
 * and playlist checks the query against that record. One mutex guards the lists and the issued
 * tokens between the test's thread and the server's.
 */
#include "tests/support/FakeTwitch.h"

#include "platform/foundation/Json.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace qvtest {

namespace {

ScriptedHttpServer::Response json(const QVariant& value, int status = 200) {
    return ScriptedHttpServer::Response::withBody(platform::Json::write(value), "application/json", status);
}

QUrlQuery queryOf(const QByteArray& target) {
    const qsizetype mark = target.indexOf('?');
    return QUrlQuery(mark < 0 ? QString() : QString::fromUtf8(target.mid(mark + 1)));
}

} // namespace

FakeTwitch::FakeTwitch(std::shared_ptr<const LiveHLSStream> stream) : m_stream(std::move(stream)) {
    m_server.setResponder([this](const Request& request) { return respond(request); });
}

QList<ScriptedHttpServer::Request> FakeTwitch::requestsTo(const QString& path) const {
    QList<Request> found;
    for (const Request& request : m_server.requests()) {
        // Compares the path as request.path() gives it, without the percent-decoding that respond
        // does before matching.
        if (request.path() == path.toUtf8())
            found << request;
    }
    return found;
}

void FakeTwitch::setGames(const QVariantList& games) {
    std::lock_guard lock(m_mutex);
    m_games = games;
}

void FakeTwitch::setStreams(const QVariantList& streams) {
    std::lock_guard lock(m_mutex);
    m_streams = streams;
}

QString FakeTwitch::tokenFor(const QString& channel) {
    return uR"({"channel":"%1","expires":1700000000,"privileged":false,"note":"a+b&c=d"})"_s.arg(channel);
}

QString FakeTwitch::sigFor(const QString& channel) {
    // The signature depends on the channel name alone, so playlist can recompute it instead of
    // storing it.
    return QString::fromLatin1(QCryptographicHash::hash(channel.toUtf8(), QCryptographicHash::Sha1).toHex());
}

std::optional<ScriptedHttpServer::Response> FakeTwitch::respond(const Request& request) {
    const QString path = QUrl::fromPercentEncoding(request.path());
    // Looked up before any service, so a failure set for a path replaces its normal reply. The key
    // is the decoded path.
    if (auto failure = m_failures.take(path))
        return failure;
    const QUrlQuery query = queryOf(request.target);
    // Held until the reply is built. page, token and playlist run under it and must not lock
    // m_mutex themselves, as it is not recursive.
    std::lock_guard lock(m_mutex);
    if (path == u"/kraken/games/top"_s)
        return page(path, m_games, u"top"_s, query);
    if (path == u"/kraken/streams"_s) {
        // Filtering comes before paging, so "_total" and the "next" link count only the streams of
        // the requested game. No game, or an empty one, keeps all streams.
        const QString game = query.queryItemValue(u"game"_s, QUrl::FullyDecoded);
        QVariantList streams;
        for (const QVariant& stream : m_streams) {
            if (game.isEmpty() || stream.toMap().value(u"game"_s).toString() == game)
                streams << stream;
        }
        return page(path, streams, u"streams"_s, query);
    }
    static const QRegularExpression tokenPath(u"^/api/channels/([^/]+)/access_token$"_s);
    if (const auto match = tokenPath.match(path); match.hasMatch())
        return token(match.captured(1));
    static const QRegularExpression playlistPath(u"^/api/channel/hls/([^/]+)\\.m3u8$"_s);
    if (const auto match = playlistPath.match(path); match.hasMatch())
        return playlist(match.captured(1), query);
    // Segments need no token. The stream is asked with the path as sent, and a path it does not
    // know falls through to the 404.
    if (m_stream && path.startsWith(u"/api/channel/hls/"_s)) {
        if (auto segment = m_stream->segmentResponse(request.path()))
            return segment;
    }
    return json(QVariantMap{{u"error"_s, u"Not Found"_s}, {u"status"_s, 404}}, 404);
}

FakeTwitch::Response FakeTwitch::page(const QString& path, const QVariantList& entries, const QString& key,
                                      const QUrlQuery& query) const {
    // A missing or unreadable number parses as 0, so the limit becomes 1 and the offset 0.
    const qsizetype limit = std::max<qsizetype>(1, query.queryItemValue(u"limit"_s).toLongLong());
    const qsizetype offset = std::max<qsizetype>(0, query.queryItemValue(u"offset"_s).toLongLong());
    QVariantMap reply{{key, entries.mid(offset, limit)}, {u"_total"_s, entries.size()}};
    QVariantMap links{{u"self"_s, baseURL().toString() + path}};
    // With 5 entries and limit 2, offset 2 returns entries 2 and 3 and links to offset 4; there 4
    // + 2 is past 5, so no "next" is given. The link keeps the other query items, such as the
    // game.
    if (offset + limit < entries.size()) {
        QUrlQuery next = query;
        next.removeAllQueryItems(u"offset"_s);
        next.addQueryItem(u"offset"_s, QString::number(offset + limit));
        links.insert(u"next"_s, baseURL().toString() + path + u'?' + next.toString(QUrl::FullyEncoded));
    }
    reply.insert(u"_links"_s, links);
    return json(reply);
}

FakeTwitch::Response FakeTwitch::token(const QString& channel) {
    m_issued.insert(channel, tokenFor(channel));
    return json(QVariantMap{{u"token"_s, tokenFor(channel)}, {u"sig"_s, sigFor(channel)},
                            {u"mobile_restricted"_s, false}});
}

FakeTwitch::Response FakeTwitch::playlist(const QString& channel, const QUrlQuery& query) const {
    // The token holds an '&', so a client that puts it in the URL unescaped has it cut short there
    // and gets the 403.
    const bool issued = m_issued.contains(channel) &&
                        query.queryItemValue(u"token"_s, QUrl::FullyDecoded) == m_issued.value(channel) &&
                        query.queryItemValue(u"sig"_s, QUrl::FullyDecoded) == sigFor(channel);
    if (!issued)
        return json(QVariantList{QVariantMap{{u"error"_s, u"Unauthorized"_s},
                                             {u"error_code"_s, u"invalid_token"_s}}},
                    403);
    if (!m_stream || !m_stream->isValid())
        return json(QVariantMap{{u"error"_s, u"Not Found"_s}}, 404);
    return m_stream->playlistResponse();
}

} // namespace qvtest
