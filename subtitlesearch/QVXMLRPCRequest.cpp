/*
 * Runs one call as a chain of steps that hop between threads. start() queues send() on a global
 * queue, the URL session answers into handleAnswer(), parsing goes to a global queue again, and
 * deliver() ends the chain on the main thread. m_mutex guards the flags, headers, task and
 * completion, while the URL, method and parameters are const and read without it. Every hop
 * captures shared_from_this(), so a shared_ptr must own the object before start() is called.
 */
#include "subtitlesearch/QVXMLRPCRequest.h"

#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "subtitlesearch/QVXMLRPCSerializer.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

QVXMLRPCRequest::QVXMLRPCRequest(QUrl url, QString method, QVariantList parameters, Completion completion)
    : m_url(std::move(url)), m_method(std::move(method)), m_parameters(std::move(parameters)),
      m_completion(std::move(completion)) {}

void QVXMLRPCRequest::setHeaders(Headers headers) {
    std::lock_guard lock(m_mutex);
    m_headers = std::move(headers);
}

QVXMLRPCRequest::Headers QVXMLRPCRequest::headers() const {
    std::lock_guard lock(m_mutex);
    return m_headers;
}

bool QVXMLRPCRequest::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

platform::Error QVXMLRPCRequest::errorWithStatus(int status, const QUrl& url) {
    // Status 404 becomes code -404, and the text names the host alone, without path or query.
    return platform::Error::withDescription(
        QVXMLRPCRequestErrorDomain, -status,
        QCoreApplication::translate("QVXMLRPCRequest", "%1 is not available").arg(url.host()));
}

void QVXMLRPCRequest::start() {
    {
        std::lock_guard lock(m_mutex);
        // Test and set share one lock, so two threads calling start() together queue a single
        // send(). A cancel made before start() also ends here.
        if (m_started || m_cancelled)
            return;
        m_started = true;
    }
    platform::dispatchAsyncGlobal([self = shared_from_this()] { self->send(); });
}

void QVXMLRPCRequest::cancel() {
    std::shared_ptr<platform::URLSessionTask> task;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        // The task leaves the object under the lock but is cancelled after it is released, because
        // m_mutex is not recursive and code run by the cancel may need it.
        task = std::move(m_task);
    }
    if (task)
        task->cancel();
}

void QVXMLRPCRequest::send() {
    const QByteArray body = QVXMLRPCSerializer().XMLRPCPostDataWithMethodName(m_method, m_parameters);
    QVDebugLog(u"xmlrpc", u"XMLRPC req: %1"_s, QString::fromUtf8(body));
    platform::URLRequest request(m_url, Timeout);
    request.method = "POST";
    request.setValue("text/xml", "Content-Type");
    request.setValue(QByteArray::number(body.size()), "Content-Length");
    // headers() locks m_mutex itself, so this loop must stay above the lock taken below. It
    // follows the two fields set above so that a caller's value wins.
    for (const auto& [name, value] : headers())
        request.setValue(value, name);
    request.body = body;
    // Held across both the check and the creation of the task: a cancel() either comes first and
    // no task is made, or waits and then finds m_task to cancel. An early answer on another thread
    // also waits in deliver() until m_task is stored.
    std::lock_guard lock(m_mutex);
    if (m_cancelled)
        return;
    m_task = platform::URLSession::shared().dataTask(
        request, [self = shared_from_this()](const std::optional<QByteArray>& data,
                                             const std::optional<platform::URLResponse>& response,
                                             const std::optional<platform::Error>& error) {
            self->handleAnswer(data, response, error);
        });
}

void QVXMLRPCRequest::handleAnswer(const std::optional<QByteArray>& data,
                                   const std::optional<platform::URLResponse>& response,
                                   const std::optional<platform::Error>& error) {
    if (error) {
        deliver(std::nullopt, error);
        return;
    }
    if (response && response->isHTTPResponse() && (response->statusCode < 200 || response->statusCode >= 300)) {
        deliver(std::nullopt, errorWithStatus(response->statusCode, m_url));
        return;
    }
    // Missing data is parsed as an empty body, so the parser decides the result.
    const QByteArray bytes = data.value_or(QByteArray());
    platform::dispatchAsyncGlobal([self = shared_from_this(), bytes] {
        if (!bytes.isEmpty())
            QVDebugLog(u"xmlrpc", u"XMLRPC response: %1"_s, QString::fromUtf8(bytes));
        std::optional<platform::Error> parseError;
        const std::optional<QVariantList> objects = QVXMLRPCSerializer().XMLRPCObjectsWithData(bytes, &parseError);
        if (objects)
            self->deliver(objects, std::nullopt);
        else
            self->deliver(std::nullopt, parseError);
    });
}

void QVXMLRPCRequest::deliver(const std::optional<QVariantList>& objects, const std::optional<platform::Error>& error) {
    // Runs in place on the main thread; a worker waits until the main thread has run it.
    platform::DispatchQueue::main()->sync([this, &objects, &error] {
        Completion completion;
        {
            std::lock_guard lock(m_mutex);
            // Taken out under the lock and called after it, so the completion may call cancel() or
            // isCancelled(). It is emptied even when the call was cancelled, which frees what it
            // captured.
            completion = std::move(m_completion);
            m_completion = nullptr;
            // The task's handler holds this object and the object holds the task; the reset breaks
            // that cycle.
            m_task.reset();
            if (m_cancelled)
                return;
        }
        if (completion)
            completion(objects, error);
    });
}
