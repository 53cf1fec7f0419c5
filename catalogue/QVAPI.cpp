/*
 * Addresses, sends and decodes the requests to the web service. A call joins its path to the base
 * URL and adds the access token, as a parameter or, for the PUT calls, in the URL's query, since
 * the body carries the payload. When the reply comes, cookies are kept first, then the data is
 * decoded, except for putData, and handed to the completion. Replies hold the client weakly, so a
 * request does not keep it alive. The database, cache, defaults and clock come from the options,
 * else from the shared ones.
 */
#include "catalogue/QVAPI.h"

#include "catalogue/QVAPIOperationQueue.h"
#include "catalogue/QVAPIReplies.h"
#include "catalogue/QVDatabase.h"
#include "catalogue/QVUser.h"
#include "core/ErrorQV.h"
#include "core/QVCache.h"
#include "core/QVKVCache.h"
#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

#include <QDateTime>

using namespace Qt::StringLiterals;

namespace {

const QString FallbackServiceURL = u"http://api.quenvo.com"_s;

QString defaultCookieFile() {
    return QVAppendPathComponent(QVDatabaseStorage::storageDirWithName(u"Cookies"_s), u"cookies"_s);
}

// Parameters pass through the redaction before they are logged.
QVariant describedParameters(const QVariantMap& parameters) {
    return QVariant(QVAPIReplies::redactedParameters(parameters));
}

} // namespace

QUrl QVAPI::defaultBaseURL() {
    const QString text = platform::Bundle::main().objectForInfoDictionaryKey(u"QVServiceURL"_s).toString();
    QUrl service(text.isEmpty() ? FallbackServiceURL : text);
    // A setting without a scheme, such as a bare host name, parses as a path with an empty host
    // and so ends up here.
    if (!service.isValid() || service.host().isEmpty())
        service = QUrl(FallbackServiceURL);
    QUrl base;
    base.setScheme(u"http"_s);
    base.setHost(service.host());
    // port() is -1 when the setting names none, and setting -1 leaves the port unspecified.
    base.setPort(service.port());
    base.setPath(u"/api/v1"_s);
    return base;
}

// The initialisers rely on the members' declaration order: m_options is filled first, and
// m_baseURL must exist before m_cookies is made with it.
QVAPI::QVAPI(Options options)
    : m_options(std::move(options))
    , m_baseURL(m_options.baseURL.isEmpty() ? defaultBaseURL() : m_options.baseURL)
    , m_subscriptionWork(std::make_shared<QVAPIOperationQueue>())
    , m_cookies(m_options.cookieFile.isEmpty() ? defaultCookieFile() : m_options.cookieFile, m_baseURL) {}

// The last reference may be dropped on any thread, while the timers belong to the main one;
// deleteLater leaves their deletion to their own thread's event loop.
QVAPI::~QVAPI() {
    if (m_syncTimer)
        m_syncTimer->deleteLater();
    if (m_subscriptionsTimer)
        m_subscriptionsTimer->deleteLater();
}

// start() waits until the shared pointer exists, because weak_from_this() is empty during
// construction and replies could not find the client.
std::shared_ptr<QVAPI> QVAPI::create(Options options) {
    auto api = std::make_shared<QVAPI>(std::move(options));
    api->start();
    return api;
}

const std::shared_ptr<QVAPI>& QVAPI::sharedAPI() {
    // Allocated and never deleted, so the client is not destroyed while the process's statics are
    // torn down.
    static auto* shared = new std::shared_ptr<QVAPI>(create());
    return *shared;
}

// databaseSet tells a database that was given but has since gone, which yields null, from one
// never given, which yields the shared one.
std::shared_ptr<QVDatabase> QVAPI::database() const {
    if (m_options.databaseSet)
        return m_options.database.lock();
    return QVDatabase::sharedDatabase();
}

QVKVCache& QVAPI::cache() const {
    return m_options.cache ? *m_options.cache : QVKVCache::sharedCache();
}

platform::UserDefaults& QVAPI::defaults() const {
    return m_options.defaults ? *m_options.defaults : platform::UserDefaults::standard();
}

double QVAPI::now() const {
    if (m_options.clock)
        return m_options.clock();
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

QString QVAPI::accessToken() const {
    // Read once into a local, so a sign-out on another thread cannot take the user away between
    // the test and the use.
    const auto current = user();
    return current ? current->accessToken() : QString(DefaultAccessToken);
}

// The token is escaped as a GET's parameters are: one with "+", "&" or "#" must reach the
// service whole, not as a space, a second parameter or a fragment that is never sent.
QUrl QVAPI::APIURLWithPath(const QString& path) const {
    QUrl url(m_baseURL.toString() + path);
    url.setQuery(KDURLRequest::encodedParameters({{u"access_token"_s, accessToken()}}));
    return url;
}

// Called whatever the outcome, so cookies on an error reply are kept as well. Without a response
// there is nothing to read.
void QVAPI::keepCookies(const std::optional<KDURLResponse>& response) {
    if (!response)
        return;
    const QVariant field = response->valueForHTTPHeaderField(u"Set-Cookie"_s);
    if (!field.isNull())
        m_cookies.setCookiesFromHeader(field.toString().toUtf8(), response->url());
}

// The request is returned unstarted; the caller must start it.
std::shared_ptr<KDURLRequest> QVAPI::APIRequestWithMethod(const QByteArray& method, const QString& path,
                                                          const QVariantMap& parameters,
                                                          RequestCompletion completion) {
    const QUrl url(m_baseURL.toString() + path);
    QVDebugLog(u"api", u"API: %1 -> %2"_s, path, describedParameters(parameters));
    // The token goes into a copy after the logging above, so it is not in the logged parameters.
    // It replaces an "access_token" the caller may have passed.
    QVariantMap sent = parameters;
    sent.insert(u"access_token"_s, accessToken());
    std::weak_ptr<QVAPI> weak = weak_from_this();
    auto request = KDURLRequest::requestWithURLMethodParameters(
        url, method, sent,
        [weak, url, completion = std::move(completion)](const QByteArray& data,
                                                        const std::optional<KDURLResponse>& response,
                                                        const Error& error) {
            if (const auto self = weak.lock())
                self->keepCookies(response);
            // Runs even when the client has gone: only the cookies are skipped then, and the
            // completion is still called.
            const auto decoded = QVAPIReplies::decodeResponse(
                data, response ? response->statusCode() : std::nullopt, error, url);
            if (completion)
                completion(data, decoded.object, decoded.error);
        },
        false);
    request->setMaximumBodySize(MaximumReplySize);
    return request;
}

std::shared_ptr<KDURLRequest> QVAPI::requestWithAPIPath(const QString& path, const QByteArray& method,
                                                        const QVariantMap& parameters, RequestCompletion completion) {
    auto request = APIRequestWithMethod(method, path, parameters, std::move(completion));
    request->start();
    return request;
}

std::shared_ptr<KDURLRequest> QVAPI::requestWithAPIPath(const QString& path, const QVariantMap& parameters,
                                                        RequestCompletion completion) {
    return requestWithAPIPath(path, "GET", parameters, std::move(completion));
}

std::shared_ptr<KDURLRequest> QVAPI::PUTRequestWithAPIPath(const QString& path, const QVariant& payload,
                                                           ObjectCompletion completion) {
    const QUrl url = APIURLWithPath(path);
    QVDebugLog(u"api", u"API: %1 (PUT with payload)"_s, path);
    // Stays unset for a null payload, which sends no body. Types are tested before null, so an
    // empty or null string still gives a body of zero bytes.
    std::optional<QByteArray> body;
    if (payload.typeId() == QMetaType::QByteArray) {
        body = payload.toByteArray();
    } else if (payload.typeId() == QMetaType::QString) {
        body = payload.toString().toUtf8();
    } else if (payload.isValid() && !payload.isNull()) {
        body = platform::Json::write(payload);
        // Empty output means the writing failed. The completion then runs before this method
        // returns null, and nothing is sent.
        if (body->isEmpty()) {
            if (completion)
                completion(std::nullopt, platform::Error::withDescription(u"NSCocoaErrorDomain"_s, 3851,
                                                                          u"The payload cannot be written as JSON."_s));
            return nullptr;
        }
    }
    KDHTTPRequest http(url);
    http.method = "PUT";
    http.body = body;
    std::weak_ptr<QVAPI> weak = weak_from_this();
    auto request = KDURLRequest::requestWithRequest(
        http,
        [weak, url, completion = std::move(completion)](const QByteArray& data,
                                                        const std::optional<KDURLResponse>& response,
                                                        const Error& error) {
            if (const auto self = weak.lock())
                self->keepCookies(response);
            const auto decoded = QVAPIReplies::decodeResponse(
                data, response ? response->statusCode() : std::nullopt, error, url);
            if (completion)
                completion(decoded.object, decoded.error);
        },
        false);
    request->setMaximumBodySize(MaximumReplySize);
    request->start();
    return request;
}

// The completion gets the raw bytes and the response without decodeResponse, so the caller must
// judge the status code itself.
std::shared_ptr<KDURLRequest> QVAPI::putData(const std::optional<QByteArray>& data, const QString& path,
                                             DataCompletion completion) {
    KDHTTPRequest http(APIURLWithPath(path));
    http.method = "PUT";
    http.body = data;
    std::weak_ptr<QVAPI> weak = weak_from_this();
    auto request = KDURLRequest::requestWithRequest(
        http,
        [weak, completion = std::move(completion)](const QByteArray& bytes,
                                                   const std::optional<KDURLResponse>& response, const Error& error) {
            if (const auto self = weak.lock())
                self->keepCookies(response);
            if (completion)
                completion(bytes, response, error);
        },
        false);
    request->setMaximumBodySize(MaximumReplySize);
    request->start();
    return request;
}

void QVAPI::postNotificationWithName(const QString& name, const QVariantMap& userInfo) {
    // The pointer serves only as the sender's identity and is not followed here, as the client may
    // be gone by the time the notification is posted.
    const void* sender = this;
    platform::dispatchAsyncMain(
        [name, sender, userInfo] { platform::NotificationCenter::defaultCenter().post(name, sender, userInfo); });
}
