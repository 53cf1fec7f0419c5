/*
 * Turns the service's raw replies into values the client can use, without keeping any state
 * between calls. decodeResponse comes first and yields an object or an error; the other readers
 * then pick their fields out of that object. Elements of the wrong type are mostly skipped one by
 * one, so one bad entry does not cost the whole reply. The redaction helpers make copies fit for
 * logging.
 */
#include "catalogue/QVAPIReplies.h"

#include "core/QVRequestEnvelope.h"

#include "core/DictionaryQV.h"
#include "core/ErrorQV.h"
#include "core/QVLog.h"
#include "platform/foundation/Json.h"

#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace QVAPIReplies {

namespace {

constexpr int ServiceErrorCode = -99999;
// Both redaction functions read this list, so a new secret parameter needs adding only here.
const QStringList SecretKeys = {u"password"_s, u"cookie"_s, u"access_token"_s};
const QString Redacted = u"***"_s;

std::optional<QList<qint64>> integerList(const QVariantList& values) {
    QList<qint64> numbers;
    for (const QVariant& value : values) {
        const auto number = DictionaryQV::numberValue(value);
        // One bad number rejects the whole list: [1, 2, -1] gives nullopt, while [] gives an empty
        // list that identifyReply turns down itself.
        if (!number || number->longLongValue() < 0)
            return std::nullopt;
        numbers.append(number->longLongValue());
    }
    return numbers;
}

} // namespace

Decoded decodeResponse(const QByteArray& data, std::optional<int> statusCode,
                       const std::optional<platform::Error>& connectionError, const QUrl& url) {
    // Null data without a connection error returns neither object nor error, so callers must
    // handle both being empty.
    if (data.isNull() || connectionError)
        return {std::nullopt, connectionError};
    // A missing status becomes 0, which falls in neither error range, so the body alone decides.
    const int status = statusCode.value_or(0);
    // Checked before parsing, so a 503 with an HTML page is reported as unavailable without a JSON
    // error in the log.
    if (status >= 500 && status <= 599)
        return {std::nullopt, ErrorQV::qvErrorWithCode(QVErrorCodeServiceUnavailable)};
    std::optional<platform::Error> parseError;
    const auto parsed = platform::Json::parse(data, &parseError);
    if (!parsed || parsed->typeId() != QMetaType::QVariantMap) {
        QVDebugLog(u"api", u"error decoding JSON from %1: %2"_s, redactedURL(url), parseError);
        return {std::nullopt, ErrorQV::qvErrorWithCode(QVErrorCodeServiceUnavailable)};
    }
    const QVariantMap object = parsed->toMap();
    if (status >= 400 && status <= 499) {
        // Only a 4xx with an "error" dictionary becomes an error here. Without one the object is
        // returned as it is, and a caller that cares must look at the status, as finishUserRequest
        // does.
        if (const auto error = DictionaryQV::dictForKey(object, u"error"_s)) {
            const auto message = DictionaryQV::stringForKey(*error, u"message"_s);
            return {std::nullopt, message ? platform::Error::withDescription(QVErrorDomain, ServiceErrorCode, *message)
                                          : platform::Error(QVErrorDomain, ServiceErrorCode)};
        }
    }
    return {object, std::nullopt};
}

SyncReply syncReply(const QVariantMap& object) {
    SyncReply reply;
    if (const auto plays = DictionaryQV::arrayForKey(object, u"plays"_s)) {
        QList<QVPlayEvent> events;
        for (const QVariant& element : *plays) {
            const auto dictionary = DictionaryQV::dictValue(element);
            if (!dictionary)
                continue;
            if (auto event = QVPlayEvent::eventWithDictionary(*dictionary))
                events.append(*event);
        }
        // Assigned only when "plays" is an array; an empty array is assigned as an empty list.
        reply.events = events;
    }
    if (const auto timestamp = DictionaryQV::numberForKey(object, u"timestamp"_s))
        reply.timestamp = timestamp->doubleValue();
    return reply;
}

IdentifyReply identifyReply(const QVariantMap& object) {
    IdentifyReply reply;
    if (const auto identified = DictionaryQV::dictForKey(object, u"identified"_s)) {
        for (auto it = identified->cbegin(); it != identified->cend(); ++it) {
            if (const auto title = DictionaryQV::dictValue(it.value()))
                reply.titles.insert(it.key(), *title);
        }
    }
    if (const auto episodes = DictionaryQV::dictForKey(object, u"episodes"_s)) {
        for (auto it = episodes->cbegin(); it != episodes->cend(); ++it) {
            const auto entry = DictionaryQV::dictValue(it.value());
            if (!entry)
                continue;
            const auto season = DictionaryQV::numberForKey(*entry, u"season"_s);
            const auto numbers = DictionaryQV::arrayForKey(*entry, u"episodes"_s);
            const auto list = numbers ? integerList(*numbers) : std::nullopt;
            // Season and episodes are stored together or not at all, so both maps have the same
            // keys. {"season": 0, "episodes": [3, 4]} is kept, since zero is allowed; with [3, -1]
            // the file is left out.
            if (!season || season->longLongValue() < 0 || !list || list->isEmpty())
                continue;
            reply.seasons.insert(it.key(), season->longLongValue());
            reply.episodes.insert(it.key(), *list);
        }
    }
    return reply;
}

QVariantMap redactedParameters(const QVariantMap& parameters) {
    QVariantMap redacted = parameters;
    for (const QString& key : SecretKeys) {
        if (redacted.contains(key))
            redacted.insert(key, Redacted);
    }
    return redacted;
}

QUrl redactedURL(const QUrl& url) {
    QUrlQuery query(url);
    for (const QString& key : SecretKeys) {
        if (query.hasQueryItem(key)) {
            // Removes repeated items as well, then adds one back at the end: cookie=a&cookie=b&x=1
            // becomes x=1&cookie=***.
            query.removeAllQueryItems(key);
            query.addQueryItem(key, Redacted);
        }
    }
    QUrl redacted = url;
    redacted.setQuery(query);
    return redacted;
}

std::optional<QList<QVariantMap>> subscriptionObjects(const QVariantMap& object) {
    const QVariant list = object.value(u"subscriptions"_s);
    if (list.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<QVariantMap> objects;
    for (const QVariant& element : list.toList()) {
        if (element.typeId() == QMetaType::QVariantMap)
            objects.append(element.toMap());
    }
    // A list with no usable entry gives the same nullopt as a missing list, so callers never get
    // an empty one.
    if (objects.isEmpty())
        return std::nullopt;
    return objects;
}

std::optional<QVariant> reportReply(const QByteArray& data) {
    // The data must open as an envelope before its content is parsed as JSON; failure at either
    // step leaves the caller without a value.
    const auto plain = QVRequestEnvelope::open(data);
    if (!plain)
        return std::nullopt;
    return platform::Json::parse(*plain);
}

std::optional<QStringList> suggestedSites(const std::optional<QVariant>& reply) {
    if (!reply || reply->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant sites = reply->toMap().value(u"s"_s);
    if (sites.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList names;
    for (const QVariant& site : sites.toList()) {
        if (site.typeId() == QMetaType::QString)
            names.append(site.toString());
    }
    // Unlike subscriptionObjects, this returns an empty list when the array holds no strings;
    // nullopt means the array itself was missing.
    return names;
}

} // namespace QVAPIReplies
