// The downloads manager's side of the background session: progress, finished and
// failed transfers, re-attaching tasks after a launch, and moving finished files
// into the Downloads folder.

#include "torrents/QVDownloadsManager.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/urlsession/URLBackgroundSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

using namespace Qt::StringLiterals;

namespace {

constexpr double updateInterval = 0.3;
constexpr double saveInterval = 5.0;
constexpr double rateInterval = 0.5;

platform::Error fileError(int code, const QString& description) {
    return platform::Error::withDescription(u"NSCocoaErrorDomain"_s, code, description);
}

// The parts of a name that may come from a stranger (a torrent, a URL) that are safe
// to use below a folder: no empty, "." or ".." parts, so no way up or to the root.
QStringList safeParts(const QString& name) {
    QStringList parts;
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part != u"."_s && part != u".."_s)
            parts.append(part);
    }
    if (parts.isEmpty())
        parts.append(u"download"_s);
    return parts;
}

bool occupied(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

enum class MoveResult { Moved, Exists, Failed };

// Moves without ever replacing a file that is at `to`; copies across file systems.
MoveResult moveNoReplace(const QString& from, const QString& to, QString* failure) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return MoveResult::Moved;
    if (errno == EEXIST)
        return MoveResult::Exists;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS) {
        *failure = QString::fromLocal8Bit(std::strerror(errno));
        return MoveResult::Failed;
    }
    QFile in(from);
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return occupied(to) ? MoveResult::Exists : (*failure = out.errorString(), MoveResult::Failed);
    if (!in.open(QIODevice::ReadOnly)) {
        *failure = in.errorString();
        out.remove();
        return MoveResult::Failed;
    }
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            *failure = out.errorString();
            out.remove();
            return MoveResult::Failed;
        }
    }
    in.remove();
    return MoveResult::Moved;
}

// Where a finished transfer's file waits for the main thread, beside its partial file: a
// launch after a quit that came in between finds it there.
QString stagedPathOf(const QString& partialPath) { return partialPath + u".done"_s; }

} // namespace

QString QVDownloadsManager::targetPathForName(const QString& name) const {
    const QString base = QDir(m_configuration.downloadsFolder).absolutePath();
    const QStringList parts = safeParts(name);
    const QString folder = QDir::cleanPath(base + u'/' + parts.mid(0, parts.size() - 1).join(u'/'));
    const QString file = parts.last();
    // A folder of the name may exist as a link that leads out of the Downloads folder.
    QDir().mkpath(folder);
    const QString realBase = QFileInfo(base).canonicalFilePath();
    const QString realFolder = QFileInfo(folder).canonicalFilePath();
    if (realBase.isEmpty() || (realFolder != realBase && !realFolder.startsWith(realBase + u'/')))
        return {};
    const QFileInfo info(file);
    const QString suffix = info.suffix();
    const QString stem = suffix.isEmpty() ? file : file.left(file.size() - suffix.size() - 1);
    QString target = folder + u'/' + file;
    for (int counter = 1; occupied(target); ++counter)
        target = folder + u'/' + u"%1-%2"_s.arg(stem).arg(counter) + (suffix.isEmpty() ? QString() : u'.' + suffix);
    return target;
}

// -- Session callbacks (on the "QVDownloadsManager" queue) --------------------

// The session's delegate. It holds the manager weakly and only posts to the main
// thread: were the session's queue to hold the manager during a call, the owner's
// last reference could be let go meanwhile, and the manager (with the session's
// transfers) would end a moment later on that queue, still writing files its owner
// believes stopped.
class QVDownloadsManager::SessionDelegate final : public platform::URLSessionDownloadDelegate {
public:
    explicit SessionDelegate(std::weak_ptr<QVDownloadsManager> manager) : m_manager(std::move(manager)) {}

    void didWriteData(platform::URLBackgroundSession&, const std::shared_ptr<platform::URLSessionDownloadTask>& task,
                      qint64, qint64 totalBytesWritten, qint64 totalBytesExpectedToWrite) override {
        postToMain(m_manager, [task, totalBytesWritten, totalBytesExpectedToWrite](QVDownloadsManager& manager) {
            manager.progress(task, totalBytesWritten, totalBytesExpectedToWrite);
        });
    }
    void didFinishDownloadingToURL(platform::URLBackgroundSession&,
                                   const std::shared_ptr<platform::URLSessionDownloadTask>& task,
                                   const QString& location) override {
        // The session deletes `location` when this returns, while the record (and so
        // the file's name) is the main thread's: keep the file aside for it.
        const QString staged = stagedPathOf(location);
        QFile::remove(staged);
        if (!QFile::rename(location, staged))
            return;
        postToMain(m_manager, [task, staged](QVDownloadsManager& manager) { manager.finished(task, staged); });
    }
    void didCompleteWithError(platform::URLBackgroundSession&,
                              const std::shared_ptr<platform::URLSessionDownloadTask>& task,
                              const std::optional<platform::Error>& error) override {
        if (!error)
            return; // the finish did the work
        postToMain(m_manager, [task, error = *error](QVDownloadsManager& manager) { manager.failed(task, error); });
    }

private:
    const std::weak_ptr<QVDownloadsManager> m_manager;
};

void QVDownloadsManager::openSession() {
    if (m_session)
        return;
    m_sessionDelegate = std::make_shared<SessionDelegate>(weak_from_this());
    m_session = platform::URLBackgroundSession::make(m_configuration.identifier, m_configuration.sessionFolder,
                                                     m_sessionDelegate, m_operationQueue);
    m_session->setRateLimit(m_configuration.rateLimit);
    // Only the records read at launch can have lost their task; one added since has its own.
    m_session->getTasksWithCompletion([weak = weak_from_this(), restored = m_downloads](const auto& tasks) {
        postToMain(weak, [tasks, restored](QVDownloadsManager& manager) { manager.reattach(tasks, restored); });
    });
}

void QVDownloadsManager::didWriteData(platform::URLBackgroundSession& session,
                                      const std::shared_ptr<platform::URLSessionDownloadTask>& task,
                                      qint64 bytesWritten, qint64 totalBytesWritten,
                                      qint64 totalBytesExpectedToWrite) {
    SessionDelegate(weak_from_this())
        .didWriteData(session, task, bytesWritten, totalBytesWritten, totalBytesExpectedToWrite);
}

void QVDownloadsManager::didFinishDownloadingToURL(platform::URLBackgroundSession& session,
                                                   const std::shared_ptr<platform::URLSessionDownloadTask>& task,
                                                   const QString& location) {
    SessionDelegate(weak_from_this()).didFinishDownloadingToURL(session, task, location);
}

void QVDownloadsManager::didCompleteWithError(platform::URLBackgroundSession& session,
                                              const std::shared_ptr<platform::URLSessionDownloadTask>& task,
                                              const std::optional<platform::Error>& error) {
    SessionDelegate(weak_from_this()).didCompleteWithError(session, task, error);
}

// -- On the main thread -------------------------------------------------------

void QVDownloadsManager::progress(const std::shared_ptr<platform::URLSessionDownloadTask>& task, qint64 written,
                                  qint64 expected) {
    auto record = downloadWithTask(task);
    if (!record) {
        task->cancel();
        return;
    }
    record->setTotalBytesExpectedToWrite(expected);
    if (written > record->totalBytesWritten()) {
        record->setTotalBytesWritten(written);
        sampleRate(*record);
    }
    didUpdateDownload(record);
}

void QVDownloadsManager::sampleRate(QVActiveDownload& record) {
    const double time = now();
    const auto found = m_rateSamples.find(&record);
    if (found == m_rateSamples.end()) {
        m_rateSamples[&record] = {time, record.totalBytesWritten()};
        return;
    }
    Sample& sample = found->second;
    const double elapsed = time - sample.time;
    if (elapsed <= rateInterval)
        return;
    const qint64 rate = qint64(double(record.totalBytesWritten() - sample.bytes) / elapsed);
    sample = {time, record.totalBytesWritten()};
    if (rate >= 0)
        record.setBytesPerSecond(qint64(0.9 * double(record.bytesPerSecond()) + 0.1 * double(rate)));
}

void QVDownloadsManager::didUpdateDownload(const std::shared_ptr<QVActiveDownload>& record) {
    const double time = now();
    const auto last = m_updates.find(record.get());
    if (last != m_updates.end() && !record->isComplete() && time - last->second < updateInterval)
        return;
    m_updates[record.get()] = time;
    postNotification(DidUpdateDownloadNotification, record);
    if (m_lastSaved && time - *m_lastSaved < saveInterval)
        return;
    saveInBackground();
}

void QVDownloadsManager::finished(const std::shared_ptr<platform::URLSessionDownloadTask>& task,
                                  const QString& staged) {
    auto record = downloadWithTask(task);
    if (!record) {
        QFile::remove(staged);
        return;
    }
    finishRecord(record, staged);
}

void QVDownloadsManager::finishRecord(const std::shared_ptr<QVActiveDownload>& record, const QString& staged) {
    const QString name = record->outputFilename().isEmpty() ? filenameForURL(record->url()) : record->outputFilename();
    std::optional<platform::Error> error;
    for (;;) {
        const QString target = targetPathForName(name);
        if (target.isEmpty()) {
            error = fileError(513, u"The file “%1” can't be saved in the Downloads folder."_s.arg(name));
            break;
        }
        QString failure;
        const MoveResult moved = moveNoReplace(staged, target, &failure);
        if (moved == MoveResult::Exists)
            continue; // taken meanwhile: the next free name
        if (moved == MoveResult::Failed) {
            error = fileError(512, u"The file “%1” couldn't be saved: %2"_s.arg(QFileInfo(target).fileName(), failure));
            break;
        }
        record->setOutputFilename(QFileInfo(target).fileName());
        record->setOutputPath(target);
        break;
    }
    if (error)
        QFile::remove(staged);
    record->setBytesPerSecond(0);
    completeDownload(record, error);
}

void QVDownloadsManager::failed(const std::shared_ptr<platform::URLSessionDownloadTask>& task,
                                const platform::Error& error) {
    auto record = downloadWithTask(task);
    if (!record)
        return;
    record->setBytesPerSecond(0);
    completeDownload(record, error);
}

void QVDownloadsManager::reattach(const QList<std::shared_ptr<platform::URLSessionDownloadTask>>& tasks,
                                  const Records& restored) {
    // The files of one torrent are re-attached through one listing of it.
    QMap<QUrl, TorrentTasks> torrents;
    QList<QUrl> order;
    QSet<qint64> known;
    for (const auto& task : tasks) {
        known.insert(task->taskIdentifier());
        auto record = downloadWithTask(task);
        if (!record) {
            task->cancel();
            continue;
        }
        if (record->torrentURL().isEmpty()) {
            task->resume();
            continue;
        }
        task->suspend();
        if (!torrents.contains(record->torrentURL()))
            order.append(record->torrentURL());
        torrents[record->torrentURL()].append({record, task});
    }
    for (const QUrl& torrentURL : order)
        reattachTorrent(torrentURL, torrents.value(torrentURL));
    recoverOrphans(restored, known);
}

void QVDownloadsManager::recoverOrphans(const Records& restored, const QSet<qint64>& knownTasks) {
    bool changed = false;
    QMap<QUrl, TorrentTasks> torrents;
    for (const auto& record : restored) {
        const qint64 identifier = record->taskIdentifier();
        if (!m_downloads.contains(record) || record->isComplete() || identifier < 0 || knownTasks.contains(identifier))
            continue;
        const QString staged = stagedPathOf(m_session->partialPath(identifier));
        if (QFileInfo::exists(staged)) {
            record->setTask(nullptr);
            finishRecord(record, staged);
        } else if (record->torrentURL().isEmpty()) {
            record->setTask(m_session->downloadTaskWithURL(record->url()));
            record->task()->resume();
        } else {
            torrents[record->torrentURL()].append({record, nullptr}); // listed again by its torrent
            continue;
        }
        changed = true;
    }
    if (changed)
        saveDownloads();
    for (auto it = torrents.cbegin(); it != torrents.cend(); ++it)
        reattachTorrent(it.key(), it.value());
}
