#pragma once
// One XML-RPC call over HTTP: writes the body, posts it through the shared URL
// session, checks the status, reads the answer on a global queue and hands it to the
// completion on the main thread, once, unless the call was cancelled.
//
// Thread rules: made, started and cancelled on any thread; a cancel made on the main
// thread before the delivery always suppresses the completion. The object keeps itself
// alive until its answer has been handled. Delivery from a worker waits for the main
// thread, so the main thread must never wait for a call's worker.

#include "platform/foundation/Error.h"
#include "platform/urlsession/URLSession.h"

#include <QLatin1StringView>
#include <QUrl>
#include <QVariantList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

inline constexpr QLatin1StringView QVXMLRPCRequestErrorDomain{"QVXMLRPCRequestErrorDomain"};

class QVXMLRPCRequest : public std::enable_shared_from_this<QVXMLRPCRequest> {
public:
    using Completion =
        std::function<void(const std::optional<QVariantList>& objects, const std::optional<platform::Error>& error)>;
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    // Seconds without progress after which a call fails as timed out.
    static constexpr double Timeout = 60.0;

    QVXMLRPCRequest(QUrl url, QString method, QVariantList parameters, Completion completion);

    const QUrl& URL() const { return m_url; }
    const QString& method() const { return m_method; }
    const QVariantList& parameters() const { return m_parameters; }
    // Extra header fields, set before start(); they replace fields of the same name.
    void setHeaders(Headers headers);
    Headers headers() const;
    bool isCancelled() const;

    // Starts the call; does nothing when it was started already.
    void start();
    // The completion will not be called.
    void cancel();

    // The error of an HTTP status outside 200 to 299: code minus the status.
    [[nodiscard]] static platform::Error errorWithStatus(int status, const QUrl& url);

private:
    void send();
    void handleAnswer(const std::optional<QByteArray>& data, const std::optional<platform::URLResponse>& response,
                      const std::optional<platform::Error>& error);
    void deliver(const std::optional<QVariantList>& objects, const std::optional<platform::Error>& error);

    const QUrl m_url;
    const QString m_method;
    const QVariantList m_parameters;
    mutable std::mutex m_mutex;
    Completion m_completion;
    Headers m_headers;
    std::shared_ptr<platform::URLSessionTask> m_task;
    bool m_started = false;
    bool m_cancelled = false;
};
