/*
 * Runs the downloads on one network thread. start() makes a Transfer, send() issues its request,
 * begin() judges the answer, and pump() moves body bytes into the partial file under a rate cap
 * shared by the transfers. finished(), fail() or stopTransfer() then takes it out of the map. The
 * map is used on that thread alone and needs no lock. Signal and timer callbacks hold the Transfer
 * by shared pointer and may come late, so `ended` tells them to do nothing.
 */
#include "platform/urlsession/URLBackgroundSessionWorker.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/urlsession/ContentRange.h"
#include "platform/urlsession/NetworkThread.h"
#include "platform/urlsession/URLSession.h"

#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace platform {
namespace {

Error urlError(int code, const QUrl& url, const QString& description) {
    return Error(QString(URLErrorDomain), code,
                 {{Error::LocalizedDescriptionKey, description}, {u"NSErrorFailingURLKey"_s, url}});
}

Error statusError(int status, const QUrl& url) {
    return urlError(URLBackgroundSession::ErrorBadServerResponse, url,
                    u"The server answered with HTTP status %1."_s.arg(status));
}

constexpr int progressIntervalMs = 50;
constexpr qint64 readChunk = 1024 * 1024;

} // namespace

URLBackgroundSession::Worker::Worker(URLBackgroundSession* session) : m_session(session) {
    m_thread.setObjectName(u"URLBackgroundSession"_s);
    // On the new thread, before its event loop: its signal stack, for a crash reporter.
    QObject::connect(&m_thread, &QThread::started, &m_thread, [] { DispatchQueue::runThreadStartHook(); },
                     Qt::DirectConnection);
    moveToThread(&m_thread);
    m_started = startNetworkThread(m_thread, "background transfers");
    // Queued ahead of any start(), so the clock runs before allowance() first reads it.
    QMetaObject::invokeMethod(this, [this] { m_clock.start(); });
}

void URLBackgroundSession::Worker::stop() {
    if (!m_started)
        return; // nothing ran there, and a call waiting for that thread would wait for good
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Nothing is delivered for these transfers: their tasks stay in the table and their
            // partial files on disk, ready for a later session.
            for (auto& [identifier, transfer] : m_transfers) {
                transfer->ended = true;
                if (transfer->reply)
                    delete transfer->reply.data();
                transfer->file.close();
            }
            m_transfers.clear();
            delete m_manager;
            m_manager = nullptr;
            // An object can be moved off a thread only from that thread. Afterwards it belongs to
            // none, so the caller can destroy it once the thread has been joined.
            moveToThread(nullptr);
        },
        Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void URLBackgroundSession::Worker::start(const std::shared_ptr<URLSessionDownloadTask>& task) {
    // A second transfer for the same task would write into the same partial file.
    if (m_transfers.count(task->taskIdentifier()))
        return;
    auto transfer = std::make_shared<Transfer>();
    transfer->task = task;
    // Named but not opened: begin() chooses between appending and truncating once the answer is
    // known.
    transfer->file.setFileName(m_session->partialPath(task->taskIdentifier()));
    m_transfers[task->taskIdentifier()] = transfer;
    send(transfer);
}

void URLBackgroundSession::Worker::send(const std::shared_ptr<Transfer>& transfer) {
    if (!m_manager) {
        m_manager = new QNetworkAccessManager(this);
        m_manager->setCookieJar(nullptr);
    }
    const auto& task = transfer->task;
    QNetworkRequest request(task->originalURL());
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // The bytes on disk must be the bytes of the file, not of a compressed body.
    request.setRawHeader("Accept-Encoding", "identity");
    // The size of the partial file is the truth: a count recorded before a crash may
    // be behind or ahead of what reached the disk.
    transfer->offset = transfer->file.exists() ? transfer->file.size() : 0;
    // Without a validator a resumed transfer could splice two versions of the file.
    const QByteArray validator = !task->entityTag().isEmpty() ? task->entityTag() : task->lastModified();
    if (transfer->offset > 0 && !validator.isEmpty()) {
        // With 1000 bytes on disk this asks for "bytes=1000-". If-Range makes the server send the
        // whole file instead when the validator no longer matches.
        request.setRawHeader("Range", "bytes=" + QByteArray::number(transfer->offset) + '-');
        request.setRawHeader("If-Range", validator);
        transfer->askedForRange = true;
    } else {
        transfer->offset = 0;
    }
    QNetworkReply* reply = m_manager->get(request);
    const qint64 rate = m_rate.load();
    // A bounded buffer makes the reply stop reading from the socket while pump() holds back, which
    // slows the sender. It holds an eighth of a second of data within the limits: 80000 bytes per
    // second gives 10000.
    if (rate > 0)
        reply->setReadBufferSize(std::clamp<qint64>(rate / 8, 4096, 256 * 1024));
    transfer->reply = reply;
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, transfer] { pump(transfer); });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, transfer] { finished(transfer); });
}

// Judges the answer once; later calls return true at once. False means either that there was no
// HTTP status or that fail() has already ended the transfer, and callers tell the two apart by
// `ended`.
bool URLBackgroundSession::Worker::begin(const std::shared_ptr<Transfer>& transfer) {
    if (transfer->started)
        return true;
    transfer->started = true;
    QNetworkReply* reply = transfer->reply;
    const QUrl& url = transfer->task->originalURL();
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid())
        return false; // a transfer error; finished() reports it
    const int status = statusValue.toInt();
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    transfer->announcedBody = length.isValid() ? length.toLongLong() : -1;
    bool append = false;
    if (transfer->askedForRange && status == 206) {
        const auto range = parseContentRange(reply->rawHeader("Content-Range"));
        // The part must start exactly where the file ends. After asking from 1000, a part starting
        // at 900 would be appended in the wrong place.
        if (!range || range->first != transfer->offset) {
            fail(transfer, urlError(ErrorBadServerResponse, url, u"The server sent the wrong part of the file."_s));
            return false;
        }
        append = true;
        transfer->expected = range->total >= 0 ? range->total : range->last + 1;
    } else if (transfer->askedForRange && status == 416) {
        const auto range = parseContentRange(reply->rawHeader("Content-Range"));
        if (!range || range->total != transfer->offset) {
            fail(transfer, statusError(status, url));
            return false;
        }
        transfer->finishedByRange = true;
        transfer->written = transfer->expected = transfer->reported = transfer->offset;
        return true;
    } else if (status >= 200 && status < 300 && status != 206) {
        transfer->expected = transfer->announcedBody;
    } else {
        fail(transfer, statusError(status, url));
        return false;
    }
    // A full answer (a first transfer, a server that ignores Range, a file that
    // changed) starts the file over; its validators replace the old ones.
    if (!append) {
        transfer->task->setValidators(reply->rawHeader("ETag"), reply->rawHeader("Last-Modified"));
        // Saved before the first new byte is written, so a partial file left by a killed process
        // can be resumed.
        m_session->saveTable();
    }
    if (!transfer->file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(transfer, urlError(ErrorCannotWriteToFile, url, transfer->file.errorString()));
        return false;
    }
    // Both counts start at the offset, so progress covers the whole file while the first delta
    // leaves out the bytes of earlier runs.
    transfer->written = transfer->reported = append ? transfer->offset : 0;
    return true;
}

// The bytes that all transfers together may read now. At 100000 bytes per second, 500 ms on the
// clock and 30000 consumed leave 20000. Zero or less makes pump() wait.
qint64 URLBackgroundSession::Worker::allowance() const {
    const qint64 rate = m_rate.load();
    if (rate <= 0)
        return std::numeric_limits<qint64>::max();
    return rate * m_clock.elapsed() / 1000 - m_consumed;
}

void URLBackgroundSession::Worker::pump(const std::shared_ptr<Transfer>& transfer) {
    if (transfer->ended || !transfer->reply || !begin(transfer) || transfer->finishedByRange)
        return;
    QNetworkReply* reply = transfer->reply;
    // An allowance of more than one second's worth is cut to a tenth: at 100000 bytes per second,
    // ten idle seconds would permit a burst of 1000000, and this leaves 10000.
    if (m_rate.load() > 0 && allowance() > m_rate.load()) // no saving up while idle
        m_consumed = m_rate.load() * m_clock.elapsed() / 1000 - m_rate.load() / 10;
    qint64 wanted = std::min(reply->bytesAvailable(), allowance());
    if (wanted > 0) {
        // One buffer for the whole transfer: a fresh large array per chunk costs a
        // new mapping and its page faults every time.
        if (transfer->buffer.isEmpty())
            transfer->buffer.resize(readChunk);
        while (wanted > 0) {
            const qint64 got = reply->read(transfer->buffer.data(), std::min<qint64>(wanted, readChunk));
            if (got <= 0)
                break;
            wanted -= got;
            m_consumed += got;
            if (transfer->file.write(transfer->buffer.constData(), got) != got) {
                fail(transfer, urlError(ErrorCannotWriteToFile, transfer->task->originalURL(),
                                        transfer->file.errorString()));
                return;
            }
            transfer->written += got;
            transfer->bodyReceived += got;
        }
        // The delegate hears of progress a few times a second, not once per packet.
        if (!transfer->progressClock.isValid() || transfer->progressClock.elapsed() >= progressIntervalMs) {
            transfer->progressClock.start();
            report(*transfer);
        }
    }
    // Bytes left over were usually held back by the cap, and readyRead need not fire again for
    // them, so a timer tries again. The flag keeps it to one pending timer per transfer.
    if (reply->bytesAvailable() > 0 && !transfer->pumpScheduled) {
        transfer->pumpScheduled = true;
        QTimer::singleShot(20, this, [this, transfer] {
            transfer->pumpScheduled = false;
            pump(transfer);
            // The reply's finished signal may have passed while bytes were still held back; it
            // does not come twice, so the end is handled from here.
            if (transfer->reply && transfer->reply->isFinished() && transfer->reply->bytesAvailable() == 0)
                finished(transfer);
        });
    }
}

void URLBackgroundSession::Worker::finished(const std::shared_ptr<Transfer>& transfer) {
    if (transfer->ended)
        return;
    QNetworkReply* reply = transfer->reply;
    if (!reply)
        return;
    const bool judged = begin(transfer);
    if (transfer->ended)
        return;
    if (judged && !transfer->finishedByRange) {
        pump(transfer);
        if (transfer->ended || reply->bytesAvailable() > 0)
            return; // the rate cap holds the rest; the pump finishes later
    }
    const QUrl& url = transfer->task->originalURL();
    // Qt reports a 416 as an error, so a file found complete that way is exempt from the error
    // check.
    if (!judged || (reply->error() != QNetworkReply::NoError && !transfer->finishedByRange)) {
        fail(transfer, urlError(URLErrorCodeForNetworkError(reply->error()), url, reply->errorString()));
        return;
    }
    // Compares what this reply delivered, not the file size: resuming at 1000 of 2000 announces
    // 1000 and must receive 1000.
    if (!transfer->finishedByRange && transfer->announcedBody >= 0
        && transfer->bodyReceived != transfer->announcedBody) {
        fail(transfer, urlError(URLSession::ErrorNetworkConnectionLost, url, u"The network connection was lost."_s));
        return;
    }
    transfer->ended = true;
    transfer->file.close();
    // Deferred because this may be running inside the reply's own signal.
    reply->deleteLater();
    m_transfers.erase(transfer->task->taskIdentifier());
    // Reports the bytes the progress interval had held back, ahead of the finish.
    report(*transfer);
    m_session->deliverFinish(transfer->task, transfer->file.fileName());
}

void URLBackgroundSession::Worker::report(Transfer& transfer) {
    // What is reported has reached the file, so a process killed now keeps it.
    transfer.file.flush();
    m_session->deliverProgress(transfer.task, transfer.written - transfer.reported, transfer.written,
                               transfer.expected);
    transfer.reported = transfer.written;
}

void URLBackgroundSession::Worker::fail(const std::shared_ptr<Transfer>& transfer, const Error& error) {
    transfer->ended = true;
    transfer->file.close();
    if (transfer->reply) {
        // abort() emits finished, so the signals are cut first to keep finished() from running
        // inside this call.
        transfer->reply->disconnect();
        if (!transfer->reply->isFinished())
            transfer->reply->abort();
        transfer->reply->deleteLater();
    }
    m_transfers.erase(transfer->task->taskIdentifier());
    // A failure ends the task for good and takes it out of the table, so nothing would resume this
    // file.
    QFile::remove(transfer->file.fileName());
    m_session->deliverFailure(transfer->task, error);
}

void URLBackgroundSession::Worker::stopTransfer(qint64 identifier, bool deleteFile) {
    const auto found = m_transfers.find(identifier);
    if (found != m_transfers.end()) {
        // A copy of the pointer, since erasing the map entry could otherwise destroy the transfer.
        const auto transfer = found->second;
        transfer->ended = true;
        // Closing writes out buffered bytes, so the next send() measures the true size.
        transfer->file.close();
        if (transfer->reply) {
            transfer->reply->disconnect();
            transfer->reply->abort();
            transfer->reply->deleteLater();
        }
        m_transfers.erase(found);
    }
    // Outside the branch above because a suspended task being cancelled has a partial file but no
    // transfer.
    if (deleteFile)
        QFile::remove(m_session->partialPath(identifier));
}

} // namespace platform
