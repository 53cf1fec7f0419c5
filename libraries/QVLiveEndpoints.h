#pragma once
// Where the Twitch and live-TV libraries send their requests. Each address is a
// bundle information key holding a whole base (scheme, host and port); a key that
// is absent, or whose value has no host, falls back to the service's own address.
// Tests and the command-line tools point them at fakes on 127.0.0.1 through the
// bundle information. Reentrant; reads the shared bundle.

#include "platform/urlsession/URLResponse.h"

#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace QVLiveEndpoints {

inline constexpr QLatin1StringView TwitchAPIKey{"QVTwitchAPIURL"};           // the "/kraken" REST API
inline constexpr QLatin1StringView TwitchTokenKey{"QVTwitchTokenURL"};       // channel access tokens
inline constexpr QLatin1StringView TwitchPlaylistKey{"QVTwitchPlaylistURL"}; // live HLS playlists
inline constexpr QLatin1StringView TwitchIconKey{"QVTwitchIconURL"};         // the library's icon, whole URL
inline constexpr QLatin1StringView LiveTVChannelAPIKey{"QVLiveTVChannelAPIURL"};
inline constexpr QLatin1StringView LiveTVLogoKey{"QVLiveTVLogoURL"};

// The six keys, for whoever writes bundle information for a child program.
[[nodiscard]] QList<QLatin1StringView> keys();

// The value of `key`, or its compiled-in fallback.
[[nodiscard]] QUrl endpoint(QLatin1StringView key);

// `base` with `path` appended to its path and `query` (already encoded, without
// "?") as its query. Values in the query are taken as they stand.
[[nodiscard]] QUrl urlWithPath(const QUrl& base, const QString& path, const QString& query = {});

// A name as one path segment: every byte but the unreserved characters is escaped,
// so that "/" or "?" in a name cannot move the request; ordinary names are unchanged.
// Nothing for "." and "..", which no escaping keeps from being read as steps.
[[nodiscard]] std::optional<QString> pathSegment(const QString& name);

// The HTTP status of a shared-session response; nothing for none, or for one that
// did not come over HTTP.
[[nodiscard]] inline std::optional<int> httpStatus(const std::optional<platform::URLResponse>& response) {
    return response && response->isHTTPResponse() ? std::optional<int>(response->statusCode) : std::nullopt;
}

} // namespace QVLiveEndpoints

// The Twitch endpoints as one value, read once by the library and handed to its items.
struct QVTwitchEndpoints {
    QUrl api;
    QUrl token;
    QUrl playlist;
    QUrl icon;

    [[nodiscard]] static QVTwitchEndpoints fromBundle();
};

// The live-TV service's channel API and logo host.
struct QVLiveTVEndpoints {
    QUrl channelAPI;
    QUrl logo;

    [[nodiscard]] static QVLiveTVEndpoints fromBundle();
};
