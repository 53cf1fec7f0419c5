#pragma once
// Pure pieces of the web API client: reading the service's replies (the transport's
// decoding rule, the "/sync" and "/identify" objects) and keeping secrets out of log
// lines. Replies are untrusted: every value is type-checked and anything of the wrong
// shape reads as absent. Safe on any thread; no state.

#include "core/QVPlayEvent.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QUrl>
#include <QVariantMap>

#include <optional>

namespace QVAPIReplies {

// The service's reply decoded: the JSON object, or the error that replaces it.
struct Decoded {
    std::optional<QVariantMap> object;
    std::optional<platform::Error> error;
};

// The transport's rule: a connection error as it is; status 500 to 599, or a body
// that is not a JSON object, error code 5; status 400 to 499 with an "error" object,
// code -99999 described by its "message"; any other object is the result.
[[nodiscard]] Decoded decodeResponse(const QByteArray& data, std::optional<int> statusCode,
                                     const std::optional<platform::Error>& connectionError, const QUrl& url);

// The "/sync" reply: the events of "plays" that could be made (nothing when "plays"
// is not an array) and "timestamp" when it is a number, else 0.
struct SyncReply {
    std::optional<QList<QVPlayEvent>> events;
    double timestamp = 0;
};
[[nodiscard]] SyncReply syncReply(const QVariantMap& object);

// The "/identify" reply by file name: the title objects of "identified", and from
// "episodes" the season and the episode numbers, kept only together (a number and a
// non-empty array of numbers).
struct IdentifyReply {
    QHash<QString, QVariantMap> titles;
    QHash<QString, qint64> seasons;
    QHash<QString, QList<qint64>> episodes;
};
[[nodiscard]] IdentifyReply identifyReply(const QVariantMap& object);

// The "/subscriptions" reply: the objects of "subscriptions", in order; elements that
// are not objects are skipped. Nothing when the array is missing or holds no object.
[[nodiscard]] std::optional<QList<QVariantMap>> subscriptionObjects(const QVariantMap& object);

// A "/report" reply: the JSON inside the envelope; nothing when the bytes are not an
// envelope, do not open or do not hold JSON.
[[nodiscard]] std::optional<QVariant> reportReply(const QByteArray& data);
// The suggested sites of a "sg" report reply: the strings of its "s" array, in order (other
// elements are dropped); nothing when "s" is not an array.
[[nodiscard]] std::optional<QStringList> suggestedSites(const std::optional<QVariant>& reply);

// Parameters and URLs as log lines may show them: the values of "password",
// "cookie" and "access_token" replaced with "***".
[[nodiscard]] QVariantMap redactedParameters(const QVariantMap& parameters);
[[nodiscard]] QUrl redactedURL(const QUrl& url);

} // namespace QVAPIReplies
