#pragma once
// Internals of URLBackgroundSession: the network thread and one running transfer.
// Everything here but the Worker's constructor and stop() runs on the network thread.

#include "platform/urlsession/URLBackgroundSession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QThread>

namespace platform {

// One transfer of a task into its partial file.
class URLBackgroundSession::Transfer {
public:
    std::shared_ptr<URLSessionDownloadTask> task;
    QPointer<QNetworkReply> reply;
    QFile file;
    qint64 offset = 0;          // bytes on disk when the request was sent
    bool askedForRange = false; // Range was sent
    bool started = false;       // the response was judged and the file opened
    bool ended = false;
    bool finishedByRange = false; // a 416 said the file on disk is whole
    qint64 written = 0;           // total bytes of the file on disk
    qint64 expected = -1;
    qint64 announcedBody = -1; // Content-Length of this response
    qint64 bodyReceived = 0;
    bool pumpScheduled = false;
    qint64 reported = 0;
    QElapsedTimer progressClock;
    QByteArray buffer; // reused for every read
};

class URLBackgroundSession::Worker : public QObject {
public:
    explicit Worker(URLBackgroundSession* session);
    // From any thread but the network thread: aborts the transfers and joins.
    void stop();

    void start(const std::shared_ptr<URLSessionDownloadTask>& task);
    // Stops the task's transfer without reporting anything; `deleteFile` also
    // removes its partial file.
    void stopTransfer(qint64 identifier, bool deleteFile);
    void setRateLimit(qint64 bytesPerSecond) { m_rate = bytesPerSecond; }

private:
    void send(const std::shared_ptr<Transfer>& transfer);
    // Judges the response once: false when the transfer failed.
    bool begin(const std::shared_ptr<Transfer>& transfer);
    void pump(const std::shared_ptr<Transfer>& transfer);
    void finished(const std::shared_ptr<Transfer>& transfer);
    void fail(const std::shared_ptr<Transfer>& transfer, const Error& error);
    void report(Transfer& transfer);
    // Bytes the rate cap lets through now (unlimited without a cap).
    qint64 allowance() const;

    URLBackgroundSession* m_session;
    QThread m_thread;
    // False when the system refused the thread: nothing ever runs there.
    bool m_started = false;
    QNetworkAccessManager* m_manager = nullptr;
    std::map<qint64, std::shared_ptr<Transfer>> m_transfers;
    std::atomic<qint64> m_rate{0};
    QElapsedTimer m_clock;
    qint64 m_consumed = 0;
};

} // namespace platform
