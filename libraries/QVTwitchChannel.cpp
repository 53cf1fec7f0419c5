/*
 * Presents a Twitch channel object as a playable item and finds its stream with two requests in a
 * row. contentURLsWithCompletion fetches an access token, builds the playlist URL from it and
 * passes that to checkPlaylist, which reads just the start of the playlist before handing the URL
 * over. Each path through the code calls the completion once.
 */
#include "libraries/QVTwitchChannel.h"

#include "core/DictionaryQV.h"
#include "core/ErrorQV.h"
#include "libraries/QVTwitchReplies.h"
#include "platform/urlsession/URLSession.h"

#include <QRandomGenerator>

using namespace Qt::StringLiterals;

QVTwitchChannel::QVTwitchChannel(QVariantMap data, QVTwitchEndpoints endpoints)
    : m_data(std::move(data)), m_endpoints(std::move(endpoints)) {}

QString QVTwitchChannel::title() const {
    return DictionaryQV::stringForKey(m_data, u"status"_s).value_or(QString());
}

std::optional<QString> QVTwitchChannel::subtitle() const {
    return DictionaryQV::stringForKey(m_data, u"display_name"_s).value_or(u""_s);
}

std::shared_ptr<QVItem> QVTwitchChannel::playableItem() const {
    // The channel is its own playable item. shared_from_this is const here, hence the cast, and it
    // needs the channel to be owned by a shared_ptr.
    return std::const_pointer_cast<QVTwitchChannel>(shared_from_this());
}

bool QVTwitchChannel::contentURLsWithCompletion(const URLsCompletion& completion) {
    const QString name = DictionaryQV::stringForKey(m_data, u"name"_s).value_or(QString());
    if (name.isEmpty()) {
        // This runs before the function returns, so a caller must be ready for its completion
        // inside the call.
        completion({}, std::nullopt);
        return true;
    }
    // The name becomes part of a request path; one that pathSegment gives nothing for ends as
    // unplayable before a request is made.
    const auto segment = QVLiveEndpoints::pathSegment(name);
    if (!segment) {
        completion({}, ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia));
        return true;
    }
    const QUrl tokenURL =
        QVLiveEndpoints::urlWithPath(m_endpoints.token, u"/api/channels/%1/access_token"_s.arg(*segment));
    // The callback gets copies and no this, so the channel may be destroyed while the token is on
    // its way; checkPlaylist is static for the same reason.
    const QUrl playlistBase = m_endpoints.playlist;
    const QString channel = *segment;
    platform::URLSession::shared().dataTask(
        platform::URLRequest(tokenURL),
        [tokenURL, playlistBase, channel, completion](const std::optional<QByteArray>& data,
                                                      const std::optional<platform::URLResponse>& response,
                                                      const std::optional<platform::Error>& error) {
            const auto reply =
                QVTwitchReplies::tokenWithReply(tokenURL, data, QVLiveEndpoints::httpStatus(response), error);
            if (!reply.token) {
                completion({}, reply.error);
                return;
            }
            // A uniform 32-bit value modulo 10,000,000, as the player's own requests carry.
            const quint32 p = QRandomGenerator::global()->generate() % 10000000u;
            checkPlaylist(QVTwitchReplies::playlistURL(playlistBase, channel, *reply.token, p), completion);
        });
    return true;
}

void QVTwitchChannel::checkPlaylist(const QUrl& playlist, const URLsCompletion& completion) {
    platform::URLRequest request(playlist);
    // Only the leading signature is needed to recognise a playlist, so the transfer stops after
    // that many bytes.
    request.stopAfterBytes = QVTwitchReplies::PlaylistSignature.size();
    platform::URLSession::shared().dataTask(
        request, [playlist, completion](const std::optional<QByteArray>& data,
                                        const std::optional<platform::URLResponse>& response,
                                        const std::optional<platform::Error>& error) {
            const auto failure =
                QVTwitchReplies::playlistError(playlist, data, QVLiveEndpoints::httpStatus(response), error);
            completion(failure ? QList<QUrl>{} : QList<QUrl>{playlist}, failure);
        });
}
