#pragma once
// One HTTP request whose whole response goes to one handler: the plain request
// object of the application (web API client, image store, loaders).
//
// Thread rules: the class operations may be called from any thread. Configure a
// request before starting it; start() and cancel() may be called from any thread
// and hop to the main thread. From the start on, the request lives on the main
// thread: its network reply, notifications, redirect handler and handler all run
// there, and its state is read there. A request is held by std::shared_ptr; once
// started it keeps itself alive until it has finished, whether or not its creator
// keeps a reference.

#include "core/kd/KDURLResponse.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class QNetworkReply;

// Posted on the default centre with the request as sender. The finish
// notifications carry "Cancelled" and "Failed" (bool) and "Error" (a
// platform::Error, or a null QVariant holding std::nullptr_t when there is none).
inline constexpr QLatin1StringView KDURLRequestWillStartNotification{"KDURLRequestWillStartNotification"};
inline constexpr QLatin1StringView KDURLRequestDidStartNotification{"KDURLRequestDidStartNotification"};
inline constexpr QLatin1StringView KDURLRequestWillFinishNotification{"KDURLRequestWillFinishNotification"};
inline constexpr QLatin1StringView KDURLRequestDidFinishNotification{"KDURLRequestDidFinishNotification"};

// What a KDURLRequest sends: the QNetworkRequest (URL, headers, time-out, cache
// attributes) with the method and body that QNetworkRequest does not carry.
// A request without a transfer time-out gets 60 s when it starts.
struct KDHTTPRequest {
    KDHTTPRequest() = default;
    explicit KDHTTPRequest(const QUrl& url)
        : request(url) {}

    QNetworkRequest request;
    QByteArray method; // empty: "GET"
    std::optional<QByteArray> body;

    [[nodiscard]] QUrl url() const { return request.url(); }
    [[nodiscard]] QByteArray httpMethod() const {
        return method.isEmpty() ? QByteArrayLiteral("GET") : method;
    }
};

// Held weakly by a request for its creator's use; the request never calls it.
class KDURLRequestDelegate {
public:
    virtual ~KDURLRequestDelegate();
};

class KDURLRequest : public std::enable_shared_from_this<KDURLRequest> {
public:
    // On completion: the body, the response and no error. On failure: no data, no
    // response and the error (domain KDURLErrorDomain). HTTP statuses are not
    // judged: a 404 page is a completion.
    using Handler = std::function<void(const QByteArray& data, const std::optional<KDURLResponse>& response,
                                       const std::optional<platform::Error>& error)>;
    // Answers the request to follow instead of `newRequest`, or nothing to stop
    // there (the redirect response then completes the request).
    using RedirectHandler = std::function<std::optional<KDHTTPRequest>(
        const KDHTTPRequest& newRequest, const KDURLResponse& redirectResponse)>;

    KDURLRequest();
    ~KDURLRequest();
    KDURLRequest(const KDURLRequest&) = delete;
    KDURLRequest& operator=(const KDURLRequest&) = delete;

    // A GET of `url`.
    static std::shared_ptr<KDURLRequest> requestWithURL(const QUrl& url, Handler handler,
                                                        bool startImmediately = true);
    // With data: the data as body, sent with "POST". Without data: a GET.
    static std::shared_ptr<KDURLRequest> requestWithURLData(const QUrl& url,
                                                            const std::optional<QByteArray>& data,
                                                            Handler handler, bool startImmediately = true);
    // With data: the data as body, sent with `method` (or "POST" when empty).
    // Without data the method is ignored and the request is a GET.
    static std::shared_ptr<KDURLRequest> requestWithURLDataMethod(const QUrl& url,
                                                                  const std::optional<QByteArray>& data,
                                                                  const QByteArray& method, Handler handler,
                                                                  bool startImmediately = true);
    // Form-encoded parameters: the body of a "POST" (with the form content type),
    // the query of any other method (after "&" when the URL has a query, else "?").
    static std::shared_ptr<KDURLRequest>
    requestWithURLMethodParameters(const QUrl& url, const QByteArray& method, const QVariantMap& parameters,
                                   Handler handler, bool startImmediately = true);
    static std::shared_ptr<KDURLRequest> requestWithRequest(const KDHTTPRequest& request, Handler handler,
                                                            bool startImmediately = true);

    // "key=value" pairs joined with "&", in the map's order, each side escaped with
    // URLEncodedString(). Strings are used as they are, numbers by their value
    // (booleans as "1" and "0"), anything else by its description.
    [[nodiscard]] static QString encodedParameters(const QVariantMap& parameters);
    // `string` in UTF-8, percent-escaped except for letters, digits and "-._~".
    [[nodiscard]] static QString URLEncodedString(const QString& string);

    // Starts the request once; later calls do nothing.
    void start();
    // Stops a running request: posts the finish notifications with Cancelled set
    // and never calls the handler. Does nothing before the start or after the finish.
    void cancel();
    // Main thread: runs the event loop until the request has finished.
    void await();

    // Configuration, before the start.
    [[nodiscard]] const Handler& handler() const { return m_handler; }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    [[nodiscard]] const KDHTTPRequest& request() const { return m_request; }
    void setRequest(KDHTTPRequest request) { m_request = std::move(request); }
    [[nodiscard]] const RedirectHandler& redirectHandler() const { return m_redirectHandler; }
    void setRedirectHandler(RedirectHandler handler) { m_redirectHandler = std::move(handler); }
    [[nodiscard]] const QVariantMap& userInfo() const { return m_userInfo; }
    void setUserInfo(QVariantMap userInfo) { m_userInfo = std::move(userInfo); }
    // Whether a cache installed on the network manager may store the response.
    [[nodiscard]] bool canCache() const { return m_canCache; }
    void setCanCache(bool canCache) { m_canCache = canCache; }
    // The largest body accepted, in bytes (0: no limit). A longer body, announced or
    // received, fails the request with KDURLErrorDataLengthExceedsMaximum.
    [[nodiscard]] qint64 maximumBodySize() const { return m_maximumBodySize; }
    void setMaximumBodySize(qint64 size) { m_maximumBodySize = size; }
    [[nodiscard]] std::weak_ptr<KDURLRequestDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<KDURLRequestDelegate> delegate) { m_delegate = std::move(delegate); }

    // State, on the main thread.
    [[nodiscard]] bool isFinished() const { return m_finished; }
    void setFinished(bool finished);
    [[nodiscard]] bool isWaiting() const { return m_waiting; }
    [[nodiscard]] const std::optional<KDURLResponse>& response() const { return m_response; }
    [[nodiscard]] const QByteArray& data() const { return m_data; }

private:
    void startOnMainThread();
    void cancelOnMainThread();
    void send(const KDHTTPRequest& request);
    void replyFinished(QNetworkReply* reply);
    void readBody(QNetworkReply* reply);
    bool exceedsMaximum(qint64 size) const { return m_maximumBodySize > 0 && size > m_maximumBodySize; }
    void failTooLarge();
    bool followRedirect(QNetworkReply* reply, const KDURLResponse& response);
    void finishWithCompletion();
    void finishWithError(const platform::Error& error);
    void finish();
    void dropReply();
    void postFinish(const QString& name, bool cancelled, bool failed,
                    const std::optional<platform::Error>& error);
    void post(const QString& name, const QVariantMap& userInfo = {});

    Handler m_handler;
    KDHTTPRequest m_request;
    RedirectHandler m_redirectHandler;
    QVariantMap m_userInfo;
    bool m_canCache = false;
    qint64 m_maximumBodySize = 0;
    std::weak_ptr<KDURLRequestDelegate> m_delegate;

    // Main thread from the start on.
    enum class State { Created, Running, Finishing, Finished };
    State m_state = State::Created;
    KDHTTPRequest m_currentRequest; // the request of the latest redirect
    bool m_finished = false;
    bool m_waiting = false;
    int m_redirects = 0;
    QPointer<QNetworkReply> m_reply;
    std::optional<KDURLResponse> m_response;
    QByteArray m_data = QByteArray(""); // empty, not null, until a failure
    QEventLoop* m_waitLoop = nullptr;
    std::shared_ptr<KDURLRequest> m_self; // keeps a running request alive
};
