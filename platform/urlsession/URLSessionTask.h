#pragma once
// Internals of URLSession: one task and the worker that lives on the network thread.

#include "platform/urlsession/NetworkThread.h"
#include "platform/urlsession/URLSession.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace platform {

// A task's request, its completion and the state of its transfer. The transfer
// state is touched on the network thread only; `m_done` makes the completion run once.
class URLSession::Task final : public URLSessionTask, public std::enable_shared_from_this<URLSession::Task> {
public:
    Task(URLRequest request, Completion completion, bool deliverInPlace);

    void cancel() override;

    const URLRequest& request() const { return m_request; }
    // Hands the result to the completion once; later calls do nothing.
    void finish(Result result);
    // Whether cancel() was called before the transfer began.
    bool isCancelled() const { return m_cancelled.load(); }

    void setWorker(std::weak_ptr<Worker> worker) { m_worker = std::move(worker); }

    // Network thread only.
    QPointer<QNetworkReply> reply;
    QByteArray body;
    bool stoppedEarly = false;
    bool tooLarge = false;
    bool timedOut = false;
    bool cancelledByCaller = false;

private:
    const URLRequest m_request;
    const Completion m_completion;
    const bool m_deliverInPlace;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_cancelled{false};
    std::weak_ptr<Worker> m_worker;
};

// Lives on the network thread; everything but the constructor and stop() runs there.
// stop() (from the base) aborts what is in flight, so every task still finishes.
class URLSession::Worker : public NetworkThreadWorker {
public:
    Worker();

    void start(const std::shared_ptr<Task>& task);
    void cancel(const std::shared_ptr<Task>& task);

protected:
    void configureManager(QNetworkAccessManager& manager) override;

private:
    QNetworkReply* send(const URLRequest& request);
    void received(const std::shared_ptr<Task>& task, QNetworkReply* reply, QTimer* timer);
    void takeBody(const std::shared_ptr<Task>& task, QNetworkReply* reply);
    void finished(const std::shared_ptr<Task>& task, QNetworkReply* reply);
};

} // namespace platform
