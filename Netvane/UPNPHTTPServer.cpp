/*
 * Wraps the embedded web server so that each NOTIFY becomes one call to the delegate, whose status
 * and headers are copied into the server's own response. The handler runs on connection queues
 * while the owner may be replacing the delegate or letting go of this object, so it holds both
 * weakly and locks them per request. An instance must be owned by a shared_ptr before start, or
 * the handler never finds it and no request reaches the delegate.
 */
#include "Netvane/UPNPHTTPServer.h"

#include "webserver/_WSInternalWebServerDataRequest.h"

#include <atomic>

using namespace Qt::StringLiterals;

namespace {
std::atomic<qint64> gDefaultHeadTimeout{10000};
} // namespace

void UPNPHTTPServer::setDefaultHeadTimeout(std::chrono::milliseconds timeout) {
    gDefaultHeadTimeout = timeout.count();
}

UPNPHTTPServer::UPNPHTTPServer()
    : m_server(std::make_shared<_WSInternalWebServer>())
    , m_headTimeout(gDefaultHeadTimeout.load()) {
    _WSInternalWebServer::setLogLevel(5);
}

UPNPHTTPServer::~UPNPHTTPServer() { stop(); }

void UPNPHTTPServer::setDelegate(std::weak_ptr<UPNPHTTPServerDelegate> delegate) {
    std::lock_guard lock(m_delegateMutex);
    m_delegate = std::move(delegate);
}

bool UPNPHTTPServer::start(std::optional<platform::Error>* error) {
    if (m_started)
        return true;
    // A failed start leaves its handler registered, so a retry clears it before adding a new one.
    m_server->removeAllHandlers();
    std::weak_ptr<UPNPHTTPServer> weak = weak_from_this();
    m_server->addDefaultHandlerForMethod(
        u"NOTIFY"_s, _WSInternalWebServerRequest::requestClass<_WSInternalWebServerDataRequest>(),
        [weak](const _WSInternalWebServerRequestPtr& request) -> _WSInternalWebServerResponsePtr {
            auto self = weak.lock();
            if (!self)
                return nullptr;
            std::shared_ptr<UPNPHTTPServerDelegate> delegate;
            {
                // The mutex covers only the copy. The delegate runs unlocked, so setDelegate never
                // waits for it, and the local shared_ptr keeps it alive during the call.
                std::lock_guard lock(self->m_delegateMutex);
                delegate = self->m_delegate.lock();
            }
            if (!delegate)
                return nullptr;
            const auto answer = delegate->responseForServer(*self, request);
            if (!answer)
                return nullptr;
            auto response = _WSInternalWebServerResponse::responseWithStatusCode(answer->statusCode);
            for (const auto& header : answer->headers)
                response->setValue(header.second, header.first);
            return response;
        });
    // The time-outs are passed in seconds; dividing by 1000.0 keeps fractions, so 2500 ms becomes
    // 2.5.
    const QVariantMap options{
        {_WSInternalWebServerOption::Port, 0},
        {_WSInternalWebServerOption::MaxRequestBodySize, maximumNotifyBody},
        {_WSInternalWebServerOption::RequestHeadTimeout, m_headTimeout.count() / 1000.0},
        {_WSInternalWebServerOption::RequestIdleTimeout, m_headTimeout.count() / 1000.0},
    };
    if (!m_server->startWithOptions(options, error))
        return false;
    m_started = true;
    return true;
}

bool UPNPHTTPServer::stop(std::optional<platform::Error>*) {
    if (m_started) {
        m_server->stop();
        m_started = false;
    }
    return true;
}

QUrl UPNPHTTPServer::URL() const { return m_server->serverURL(); }
QString UPNPHTTPServer::address() const { return URL().host(); }
quint16 UPNPHTTPServer::port() const { return static_cast<quint16>(m_server->port()); }
