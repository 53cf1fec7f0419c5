#pragma once
// What the network threads of the process share: a QObject that lives on a thread of
// its own with one QNetworkAccessManager there, the one way such a thread stops, and
// the URL-loading codes of a reply's failures.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QThread>

namespace platform {

// The URL-loading code (NSURLErrorDomain) that stands for a reply's failure; -1 for a
// failure without a code of its own. An aborted reply counts as cancelled.
[[nodiscard]] int URLErrorCodeForNetworkError(QNetworkReply::NetworkError error);

// Starts `thread` and says whether it runs (or ran): false when the system refused it (a
// process at its memory or thread limit), which is logged once as `what` going unanswered.
[[nodiscard]] bool startNetworkThread(QThread& thread, const char* what);

// The base of a network thread's worker. The constructor starts the thread and moves
// the object there; stop() is called once, from any thread but that one, before the
// object goes. Everything else runs on the network thread.
class NetworkThreadWorker : public QObject {
public:
    explicit NetworkThreadWorker(const QString& threadName);
    ~NetworkThreadWorker() override;

    // Aborts every reply in flight (each finishes as it would on any abort, so its
    // owner still hears of it), deletes the manager and joins the thread.
    void stop();
    [[nodiscard]] bool isNetworkThread() const { return QThread::currentThread() == &m_thread; }

protected:
    // The manager, made on first use.
    QNetworkAccessManager& manager();
    // Sends `request` with `method` ("GET", "HEAD" or any other with `body`).
    QNetworkReply* sendWithMethod(const QNetworkRequest& request, const QByteArray& method, const QByteArray& body);
    // Called once on the new manager, before its first request.
    virtual void configureManager(QNetworkAccessManager& manager) { (void)manager; }

private:
    QThread m_thread;
    QNetworkAccessManager* m_manager = nullptr;
    // False when the system refused the thread (a process at its memory or thread
    // limit): nothing ever runs on it, and its requests go unanswered.
    bool m_started = false;
};

} // namespace platform
