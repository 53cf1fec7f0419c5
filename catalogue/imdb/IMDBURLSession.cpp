/*
 * Runs catalogue requests behind a two-level cache. A JSON task first looks for a stored JSON body
 * under a prefixed key, then hands over to the data task, which looks for a stored response record
 * under the plain key before it turns to the network thread. Replies come back through the same
 * two levels, and each stores what it may keep. When the network fails, an expired record can
 * answer instead. The key ties these steps together, and an empty key turns caching off for the
 * request.
 */
#include "catalogue/imdb/IMDBURLSession.h"

#include "catalogue/imdb/IMDBNetworkThread.h"
#include "catalogue/imdb/IMDBResponseRecord.h"
#include "platform/foundation/Json.h"

#include <QMutex>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

namespace {

// Guards only the pointer below, not the work done on the cache it points to.
QMutex cacheMutex;
std::shared_ptr<IMDBCache> sharedCache;

// Keeps bare JSON bodies apart from response records, which use the same address as their key but
// have a different byte layout.
const QString JSONKeyPrefix = u"json:"_s;

bool isCacheableMethod(const QByteArray& method) {
    const QByteArray upper = method.toUpper();
    return upper == "GET" || upper == "HEAD";
}

// Decodes a body the way the platform's JSON reader does; no body is neither object nor error.
std::pair<std::optional<QVariant>, std::optional<platform::Error>>
decodeJSON(const std::optional<QByteArray>& data) {
    if (!data)
        return {};
    std::optional<platform::Error> error;
    std::optional<QVariant> object = platform::Json::parse(*data, &error);
    // The parser's error is passed on only when there is no object, so callers get one or the
    // other.
    return {object, object ? std::nullopt : error};
}

} // namespace

void IMDBURLSession::setCache(std::shared_ptr<IMDBCache> cache) {
    QMutexLocker lock(&cacheMutex);
    sharedCache = std::move(cache);
}

std::shared_ptr<IMDBCache> IMDBURLSession::cache() {
    QMutexLocker lock(&cacheMutex);
    // Returns a copy of the pointer, so a caller's cache stays alive even if setCache() replaces
    // it meanwhile.
    return sharedCache;
}

QString IMDBURLSession::stringByURLEscapingString(const QString& string) {
    // Unreserved characters are left alone except "-", "." and "~"; of the other
    // characters that may stand in an address only ";", ":" and "'" stay.
    return QString::fromLatin1(QUrl::toPercentEncoding(string, ";:'", "-.~"));
}

std::optional<QString> IMDBURLSession::queryStringFromDictionary(const QVariantMap& parameters) {
    if (parameters.isEmpty())
        return std::nullopt;
    QStringList pairs;
    // A QVariantMap iterates in key order, so equal parameters give the same string, and with it
    // the same cache key, whatever order they were inserted in.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        pairs.append(stringByURLEscapingString(it.key()) + u'=' +
                     stringByURLEscapingString(it.value().toString()));
    return pairs.join(u'&');
}

IMDBURLRequest IMDBURLSession::requestWithURL(const QUrl& url, const QVariantMap& parameters) {
    IMDBURLRequest request;
    request.url = url;
    if (const auto query = queryStringFromDictionary(parameters)) {
        const QString address = url.toString(QUrl::FullyEncoded);
        const QChar separator = address.contains(u'?') ? u'&' : u'?';
        // The three values are filled in by a single arg() call. Chained calls would search the
        // inserted text too and could take an escape such as "%20" for a place marker. With q
        // "Heat" and t "m", an address without "?" gains "?q=Heat&t=m".
        request.url = QUrl(u"%1%2%3"_s.arg(address, separator, *query), QUrl::StrictMode);
    }
    return request;
}

QString IMDBURLSession::cacheKeyWithRequest(const IMDBURLRequest& request) {
    // The empty key is the signal, tested by the other steps, that nothing may be read or stored
    // for this request.
    if (!cache() || !isCacheableMethod(request.method))
        return {};
    return QString::fromLatin1(request.method.toUpper()) + request.url.toString(QUrl::FullyEncoded);
}

bool IMDBURLSession::httpResponseIsOK(const Response& response) {
    if (!response || !response->statusCode())
        return false;
    const int status = *response->statusCode();
    return status >= 200 && status <= 300;
}

void IMDBURLSession::cacheResponseIfNeeded(const Response& response, const std::optional<QByteArray>& data,
                                           const QString& key) {
    const auto store = cache();
    if (!store || key.isEmpty() || !httpResponseIsOK(response))
        return;
    // A missing body is stored as an empty one, so a record read back in full has a body of zero
    // length rather than none.
    store->cacheIMDBData(IMDBResponseRecord::write(*response, data.value_or(QByteArray{})), key,
                         CacheLifetime);
}

// The two outputs are written only on success. Success means that a record was found, yet either
// part may still be empty if the record was cut short.
bool IMDBURLSession::cachedResponseWithKey(const QString& key, Response* response,
                                           std::optional<QByteArray>* data, bool allowingStale) {
    const auto store = cache();
    if (!store)
        return false;
    const std::optional<IMDBResponseRecord> record =
        IMDBResponseRecord::read(store->cachedIMDBDataWithKey(key, allowingStale));
    if (!record)
        return false;
    *response = record->response;
    *data = record->body;
    return true;
}

// Returns true only after it has called the handler, so the caller must then not answer again. The
// handler sees no error and can't tell that the copy may have expired.
bool IMDBURLSession::recoverFromError(const platform::Error&, const QString& key,
                                      const DataHandler& handler) {
    if (key.isEmpty())
        return false;
    Response response;
    std::optional<QByteArray> data;
    if (!cachedResponseWithKey(key, &response, &data, true))
        return false;
    handler(data, response, std::nullopt);
    return true;
}

void IMDBURLSession::dataTaskWithRequest(const IMDBURLRequest& request, DataHandler handler) {
    // The key is worked out once, before sending, and captured, so the reply is stored under the
    // key that was looked up.
    const QString key = cacheKeyWithRequest(request);
    if (!key.isEmpty()) {
        Response response;
        std::optional<QByteArray> data;
        if (cachedResponseWithKey(key, &response, &data, false)) {
            handler(data, response, std::nullopt);
            return;
        }
    }
    IMDBNetworkThread::shared().send(request, [key, handler](const IMDBNetworkThread::Reply& reply) {
        // A failed request with no stored copy falls through, and the handler receives the
        // original error.
        if (reply.error && recoverFromError(*reply.error, key, handler))
            return;
        cacheResponseIfNeeded(reply.response, reply.data, key);
        handler(reply.data, reply.response, reply.error);
    });
}

void IMDBURLSession::dataTaskWithURL(const QUrl& url, const QVariantMap& parameters, DataHandler handler) {
    dataTaskWithRequest(requestWithURL(url, parameters), std::move(handler));
}

QList<std::optional<QVariant>> IMDBURLSession::cachedJSONObjects(const QUrl& url,
                                                                 const QList<QVariantMap>& parameterLists) {
    // Starts with one empty entry per parameter list; every early return therefore still gives the
    // caller a list of matching length.
    QList<std::optional<QVariant>> objects(parameterLists.size());
    const auto store = cache();
    if (!store)
        return objects;
    QStringList keys;
    QList<qsizetype> indexes;
    for (qsizetype i = 0; i < parameterLists.size(); ++i) {
        const QString key = cacheKeyWithRequest(requestWithURL(url, parameterLists[i]));
        if (key.isEmpty())
            continue;
        keys.append(JSONKeyPrefix + key);
        // Remembers where each key came from, because keys may be fewer than parameter lists. If
        // only lists 0 and 2 had keys, answer 1 would belong to entry 2.
        indexes.append(i);
    }
    if (keys.isEmpty())
        return objects;
    const QList<std::optional<QByteArray>> answers = store->cachedIMDBDataWithKeys(keys, false);
    // The second bound guards against a cache that returns fewer answers than keys; the remaining
    // entries stay empty.
    for (qsizetype k = 0; k < indexes.size() && k < answers.size(); ++k)
        objects[indexes[k]] = decodeJSON(answers[k]).first;
    return objects;
}

void IMDBURLSession::JSONTaskWithURL(const QUrl& url, const QVariantMap& parameters, JSONHandler handler) {
    const IMDBURLRequest request = requestWithURL(url, parameters);
    const QString key = cacheKeyWithRequest(request);
    const QString jsonKey = key.isEmpty() ? QString() : JSONKeyPrefix + key;
    if (!jsonKey.isEmpty()) {
        if (const auto store = cache()) {
            // A stored body that is absent or fails to decode is no answer, and its error is
            // dropped: the request goes on to the data task.
            const auto [object, error] = decodeJSON(store->cachedIMDBDataWithKey(jsonKey, false));
            if (object) {
                handler(object, std::nullopt);
                return;
            }
        }
    }
    dataTaskWithRequest(request,
                        [jsonKey, handler](const std::optional<QByteArray>& data, const Response& response,
                                           const std::optional<platform::Error>& error) {
                            if (error) {
                                handler(std::nullopt, error);
                                return;
                            }
                            const auto [object, decodingError] = decodeJSON(data);
                            // Only a good reply is kept: an error page that happens to be JSON must not
                            // stand in for the catalogue's answer for a day.
                            if (object && !jsonKey.isEmpty() && httpResponseIsOK(response)) {
                                // The body can be dereferenced here because decodeJSON() gives an
                                // object only when there was data. The cache is fetched again
                                // since the reply may come much later than the request.
                                if (const auto store = cache())
                                    store->cacheIMDBData(*data, jsonKey, CacheLifetime);
                            }
                            handler(object, decodingError);
                        });
}
