#pragma once
// The catalogue's URL session: GET and HEAD requests with query strings, JSON
// decoding, and a one-day response cache that also answers with an expired copy
// when the network fails. It has no instances; its only state is the
// process-wide cache, set once at start-up before the first request.
//
// Threads: every operation may be called from any thread. Cache hits complete
// synchronously on the calling thread; network replies complete on a global
// dispatch queue (the requests themselves run on IMDBNetworkThread).

#include "catalogue/imdb/IMDBCache.h"
#include "catalogue/imdb/IMDBURLRequest.h"
#include "core/kd/KDURLResponse.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class IMDBURLSession {
public:
    using Response = std::optional<KDURLResponse>;
    // A body that could not be read (a record too short) is empty, not an empty array.
    using DataHandler = std::function<void(const std::optional<QByteArray>& data, const Response& response,
                                           const std::optional<platform::Error>& error)>;
    using JSONHandler = std::function<void(const std::optional<QVariant>& object,
                                           const std::optional<platform::Error>& error)>;

    // The lifetime of every record, in seconds.
    static constexpr qint64 CacheLifetime = 86400;

    IMDBURLSession() = delete;

    static void setCache(std::shared_ptr<IMDBCache> cache);
    [[nodiscard]] static std::shared_ptr<IMDBCache> cache();

    // A GET request of `url`, with the query string of `parameters` appended after
    // "?" (or "&" when the address already holds a "?").
    [[nodiscard]] static IMDBURLRequest requestWithURL(const QUrl& url, const QVariantMap& parameters);
    // "key=value" pairs joined by "&", each part escaped; empty for no parameters.
    [[nodiscard]] static std::optional<QString> queryStringFromDictionary(const QVariantMap& parameters);
    // UTF-8 percent-escaping that also escapes "/%&=?$#+-~@<>|\*,.()[]{}^!".
    [[nodiscard]] static QString stringByURLEscapingString(const QString& string);

    // The method followed by the absolute address, for GET and HEAD while a cache
    // is set; otherwise empty.
    [[nodiscard]] static QString cacheKeyWithRequest(const IMDBURLRequest& request);
    // Whether `response` is HTTP with a status from 200 to 300, both included.
    [[nodiscard]] static bool httpResponseIsOK(const Response& response);

    static void dataTaskWithRequest(const IMDBURLRequest& request, DataHandler handler);
    static void dataTaskWithURL(const QUrl& url, const QVariantMap& parameters, DataHandler handler);
    static void JSONTaskWithURL(const QUrl& url, const QVariantMap& parameters, JSONHandler handler);
    // What JSONTaskWithURL() would answer from the cache for each of `parameterLists`, in
    // order, read in one go: nothing where the cache holds no usable answer (or no cache
    // is set). Blocks the caller while the cache reads, as a single task does.
    [[nodiscard]] static QList<std::optional<QVariant>> cachedJSONObjects(const QUrl& url,
                                                                         const QList<QVariantMap>& parameterLists);

    // The record steps of the cache, usable alone.
    static void cacheResponseIfNeeded(const Response& response, const std::optional<QByteArray>& data,
                                      const QString& key);
    [[nodiscard]] static bool cachedResponseWithKey(const QString& key, Response* response,
                                                    std::optional<QByteArray>* data, bool allowingStale);
    [[nodiscard]] static bool recoverFromError(const platform::Error& error, const QString& key,
                                               const DataHandler& handler);
};
