#pragma once
// Reading Twitch's answers: the JSON of a page, its entries, the offset of the next
// page and the channel access token, and building the request and playlist URLs.
// Everything here comes from outside and is checked for type before use. Pure
// functions, safe on any thread.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>
#include <utility>

namespace QVTwitchReplies {

// Request parameters in the order they are sent.
using Parameters = QList<std::pair<QString, QVariant>>;

// "key=value" joined with "&", for the parameters whose value is a string (others
// are left out); values are taken as they stand.
[[nodiscard]] QString queryWithParameters(const Parameters& parameters);

// The outcome of a request: the parsed JSON (an object or an array) or the error.
struct JSONReply {
    QVariant json;
    std::optional<platform::Error> error;
};

// A transport error as it came; else an HTTP status outside 2xx as the code-4 error
// naming `url`'s host; else the body parsed as JSON, or the parser's error.
[[nodiscard]] JSONReply jsonWithReply(const QUrl& url, const std::optional<QByteArray>& data,
                                      std::optional<int> statusCode, const std::optional<platform::Error>& error);

// A page's error as the library gives it: domain, code and details kept, its description
// saying what failed ("Twitch could not be reached: Connection refused" where a bare
// "Connection refused" reached the person).
[[nodiscard]] platform::Error pageError(const platform::Error& error);

// The entries under `key` of a top-level object that are objects themselves;
// nothing when the key does not hold an array.
[[nodiscard]] QList<QVariantMap> objectEntries(const QVariant& json, const QString& key);

// The offset of the next page: "_links" (an object) → "next" (a string) read as a
// URL, and the integer after "offset=" in the first query item that starts with it.
[[nodiscard]] std::optional<qint64> continuationWithData(const QVariant& json);

// The "offset" parameter of a page: the continuation's decimal text, or "0".
[[nodiscard]] QString offsetWithContinuation(const QVariant& continuation);

struct AccessToken {
    QString token;
    QString sig;
};

struct TokenReply {
    std::optional<AccessToken> token;
    std::optional<platform::Error> error;
};

// The access token reply: a transport error passes unchanged; a status outside 2xx
// is the code-4 error; a body that is not a JSON object with string "token" and
// "sig" is the code-3 error, because a playlist asked with it could never play.
[[nodiscard]] TokenReply tokenWithReply(const QUrl& url, const std::optional<QByteArray>& data,
                                        std::optional<int> statusCode, const std::optional<platform::Error>& error);

// How every HLS playlist begins.
inline constexpr QByteArrayView PlaylistSignature{"#EXTM3U"};

// The start of a playlist's answer: a transport error as it came, a status outside
// 2xx as the code-4 error, a body that does not begin as a playlist as the code-3
// error; nothing when it is a playlist.
[[nodiscard]] std::optional<platform::Error> playlistError(const QUrl& url, const std::optional<QByteArray>& data,
                                                           std::optional<int> statusCode,
                                                           const std::optional<platform::Error>& error);

// The live playlist of `channelPathSegment` (already escaped as a path segment),
// with the token and the signature escaped (either may hold "&" or "#") and `p` in decimal.
[[nodiscard]] QUrl playlistURL(const QUrl& base, const QString& channelPathSegment, const AccessToken& token,
                               quint32 p);

// `number` as a decimal number of the current locale (grouping included); integers
// of any width exactly, other numbers in their shortest form.
[[nodiscard]] QString decimalText(const QVariant& number);

// The localized `format` ("%@ viewers") with the number under `key` as decimalText;
// nothing when the key holds no number.
[[nodiscard]] std::optional<QString> countText(const QVariantMap& data, const QString& key, const QString& format);

// The size a game's box art is asked in for a thumbnail of `size`: portrait, 1.397
// times as high as wide, covering the thumbnail; whole pixels, truncated.
[[nodiscard]] std::optional<QSize> gameBoxSize(const QSizeF& size);
// The size a stream's preview is asked in: landscape, 1.77 times as wide as high.
[[nodiscard]] std::optional<QSize> streamPreviewSize(const QSizeF& size);
// `imageTemplate` with "{width}" and "{height}" filled; nothing for an empty template
// or a size that cannot be asked.
[[nodiscard]] std::optional<QUrl> imageURLWithTemplate(const QString& imageTemplate, const std::optional<QSize>& size);

// The "template" of the object under `key` of `data`, when both have the right type.
[[nodiscard]] std::optional<QString> templateOf(const QVariantMap& data, const QString& key);

} // namespace QVTwitchReplies
