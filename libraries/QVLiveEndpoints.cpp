/*
 * Picks each service address from the bundle information, or from a built-in table when the
 * configured value is unusable, and builds request URLs on top of it. The fromBundle methods read
 * their addresses through endpoint() into a plain value. A value already made does not follow
 * later changes.
 */
#include "libraries/QVLiveEndpoints.h"

#include "platform/foundation/Bundle.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace QVLiveEndpoints {

namespace {

QString fallback(QLatin1StringView key) {
    static const QHash<QString, QString> addresses{
        {TwitchAPIKey, u"https://api.twitch.tv"_s},
        {TwitchTokenKey, u"http://api.twitch.tv"_s},
        {TwitchPlaylistKey, u"http://usher.twitch.tv"_s},
        {TwitchIconKey, u"https://quenvo.com/images/libraries/twitch-175.jpg"_s},
        {LiveTVChannelAPIKey, u"http://tvapi.quenvo.com"_s},
        {LiveTVLogoKey, u"http://tvassets.quenvo.com"_s},
    };
    return addresses.value(key);
}

} // namespace

QList<QLatin1StringView> keys() {
    return {TwitchAPIKey, TwitchTokenKey, TwitchPlaylistKey, TwitchIconKey, LiveTVChannelAPIKey, LiveTVLogoKey};
}

QUrl endpoint(QLatin1StringView key) {
    const QUrl configured(platform::Bundle::main().objectForInfoDictionaryKey(key).toString());
    // The validity test is not enough: "host/path" parses as a valid relative URL, with neither
    // scheme nor host.
    if (configured.isValid() && !configured.host().isEmpty() && !configured.scheme().isEmpty())
        return configured;
    return QUrl(fallback(key));
}

QUrl urlWithPath(const QUrl& base, const QString& path, const QString& query) {
    QString text = base.toString(QUrl::FullyEncoded | QUrl::RemoveQuery | QUrl::RemoveFragment);
    // The path brings its own leading slash: a base ending in "/v1//" with "/a" gives "/v1/a".
    while (text.endsWith(u'/'))
        text.chop(1);
    text += path;
    if (!query.isEmpty())
        text += u'?' + query;
    return QUrl(text);
}

std::optional<QString> pathSegment(const QString& name) {
    if (name == u"."_s || name == u".."_s)
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

} // namespace QVLiveEndpoints

QVTwitchEndpoints QVTwitchEndpoints::fromBundle() {
    using namespace QVLiveEndpoints;
    // Positional: the order must match the struct's fields, which are all QUrl, so a swap would
    // still compile.
    return {endpoint(TwitchAPIKey), endpoint(TwitchTokenKey), endpoint(TwitchPlaylistKey), endpoint(TwitchIconKey)};
}

QVLiveTVEndpoints QVLiveTVEndpoints::fromBundle() {
    using namespace QVLiveEndpoints;
    return {endpoint(LiveTVChannelAPIKey), endpoint(LiveTVLogoKey)};
}
