/*
 * Keeps the list of active downloads, starts and cancels their session tasks, and tells observers
 * about changes. A download enters as a URL or an item, becomes a record with a task, goes to the
 * front of m_downloads and is then resumed. Each added or removed record is followed by a save of
 * the list, from which make restores the records at the next launch. Notifications are posted
 * later on the main queue through a weak pointer, so they don't keep the manager alive. List
 * writes go through one serial queue, which keeps them in order.
 */
#include "torrents/QVDownloadsManager.h"

#include "catalogue/QVItem.h"
#include "core/QVDatabase.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/urlsession/URLBackgroundSession.h"
#include "torrents/QVTorrentItem.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <chrono>

using namespace Qt::StringLiterals;

// These notifications are sent with the manager as the sender, the record under "download" and its
// list index under "download-index".
const QString QVDownloadsManager::DidAddDownloadNotification = u"QVDownloadsManagerDidAddDownloadNotification"_s;
const QString QVDownloadsManager::DidRemoveDownloadNotification =
    u"QVDownloadsManagerDidRemoveDownloadNotification"_s;
const QString QVDownloadsManager::DidUpdateDownloadNotification =
    u"QVDownloadsManagerDidUpdateDownloadNotification"_s;
const QString QVDownloadsManager::DidFinishDownloadNotification =
    u"QVDownloadsManagerDidFinishDownloadNotification"_s;

namespace {

// The answer when an item has nothing playable, or when none of its URLs can be downloaded.
platform::Error applicationError() {
    return platform::Error::withDescription(u"QVErrorDomain"_s, 0, u"The item can't be downloaded."_s);
}

bool writeFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // write leaves the previous list intact. A write error also makes commit return false, which
    // is why the result of write is not checked.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(data);
    return file.commit();
}

} // namespace

// -- Making -------------------------------------------------------------------

QVDownloadsManager::Configuration QVDownloadsManager::defaultConfiguration() {
    const QString storage = QVDatabaseStorage::storageDirWithName(u"downloads"_s);
    Configuration configuration;
    configuration.identifier = platform::Bundle::main().bundleIdentifier();
    configuration.listPath = storage + u"/qvdownloads.plist"_s;
    configuration.sessionFolder = storage + u"/session-"_s + configuration.identifier;
    configuration.downloadsFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    return configuration;
}

std::shared_ptr<QVDownloadsManager> QVDownloadsManager::make(Configuration configuration) {
    QVActiveDownload::registerArchiveClass();
    // Restoring and opening happen after the shared pointer owns the manager. Inside the
    // constructor weak_from_this would be empty, and work posted through onMain would be dropped.
    std::shared_ptr<QVDownloadsManager> manager(new QVDownloadsManager(std::move(configuration)));
    // The records come before the session, so that downloadWithTask can find them by task
    // identifier once tasks are reported.
    manager->restoreDownloads();
    manager->openSession();
    return manager;
}

std::shared_ptr<QVDownloadsManager> QVDownloadsManager::sharedManager() {
    // Made on the first call; the initialisation of a local static runs only once, even with
    // several threads calling.
    static std::shared_ptr<QVDownloadsManager> shared = make(defaultConfiguration());
    return shared;
}

QVDownloadsManager::QVDownloadsManager(Configuration configuration)
    : m_configuration(std::move(configuration)),
      m_operationQueue(platform::DispatchQueue::serial(u"QVDownloadsManager"_s)),
      m_saveQueue(platform::DispatchQueue::serial(u"QVDownloadsManager.save"_s)) {}

QVDownloadsManager::~QVDownloadsManager() {
    if (m_session)
        m_session->invalidate();
    // The last background save reaches the disk first (bounded: a queue stopped at exit
    // never runs it).
    std::unique_lock lock(m_pendingSaves->mutex);
    // The queued saves share ownership of this counter and don't use the manager, so one that runs
    // after the timeout still finds what it needs.
    m_pendingSaves->done.wait_for(lock, std::chrono::seconds(5), [this] { return m_pendingSaves->count == 0; });
}

// Seconds with a fraction, so 1500 milliseconds become 1.5. A configured clock takes the place of
// the system time.
double QVDownloadsManager::now() const {
    if (m_configuration.clock)
        return m_configuration.clock();
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

// Work that reaches the main queue after the manager is gone is silently skipped; while it runs,
// the locked pointer keeps the manager alive.
void QVDownloadsManager::postToMain(std::weak_ptr<QVDownloadsManager> weak,
                                    std::function<void(QVDownloadsManager&)> work) {
    platform::DispatchQueue::main()->async([weak = std::move(weak), work = std::move(work)] {
        if (auto manager = weak.lock())
            work(*manager);
    });
}

void QVDownloadsManager::onMain(std::function<void(QVDownloadsManager&)> work) {
    postToMain(weak_from_this(), std::move(work));
}

// -- Questions ----------------------------------------------------------------

bool QVDownloadsManager::canDownloadURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (scheme != u"http"_s && scheme != u"https"_s)
        return false;
    return QFileInfo(url.path()).suffix().toLower() != u"m3u8"_s;
}

void QVDownloadsManager::canDownloadItem(const std::shared_ptr<QVItem>& item, std::function<void(bool)> completion) {
    if (!completion)
        return;
    auto playable = QVItem::playableItemWithItem(item);
    if (!playable)
        return completion(false);
    QVItem::resolveItem(playable, [completion](const QList<QUrl>& urls, const std::optional<platform::Error>& error) {
        // One downloadable URL is enough, but an error makes the answer false even if URLs came
        // with it.
        bool can = false;
        for (const QUrl& url : urls)
            can = can || canDownloadURL(url);
        completion(!error && can);
    });
}

bool QVDownloadsManager::isDownloading() const {
    // A failed download counts as complete too, because completeDownload sets that flag with or
    // without an error.
    return std::any_of(m_downloads.begin(), m_downloads.end(), [](const auto& record) { return !record->isComplete(); });
}

float QVDownloadsManager::downloadProgress() const {
    // Records of unknown size say nothing about how far the downloads are.
    double sum = 0;
    int count = 0;
    // The plain average over unfinished records: progress of 0.2, 0.6 and a negative, unknown one
    // gives 0.4. With nothing to average the result is -1, which tells "unknown" from a real 0.
    for (const auto& record : m_downloads) {
        if (!record->isComplete() && record->progress() >= 0) {
            sum += record->progress();
            ++count;
        }
    }
    return count ? float(sum / count) : -1.0f;
}

std::shared_ptr<QVActiveDownload> QVDownloadsManager::activeDownloadWithURL(const QUrl& url) const {
    for (const auto& record : m_downloads) {
        if (record->url() == url)
            return record;
    }
    return nullptr;
}

// Finds the record of a task by its identifier. A record that has no task object yet adopts this
// one, which links a restored record to its running task. If the record already has a different
// task object, the identifier alone is not accepted as a match and the result is null.
std::shared_ptr<QVActiveDownload> QVDownloadsManager::downloadWithTask(
    const std::shared_ptr<platform::URLSessionDownloadTask>& task) {
    if (!task)
        return nullptr;
    for (const auto& record : m_downloads) {
        if (record->taskIdentifier() == task->taskIdentifier()) {
            if (!record->task())
                record->setTask(task);
            return record->task() == task ? record : nullptr;
        }
    }
    return nullptr;
}

// -- Adding and removing ------------------------------------------------------

QString QVDownloadsManager::filenameForURL(const QUrl& url) {
    // A folder's URL ("http://host/show/") is named by its last part, a site's root by
    // the host: a record never goes without a name.
    const QStringList parts = url.path().split(u'/', Qt::SkipEmptyParts);
    if (!parts.isEmpty())
        return parts.last();
    return url.host().isEmpty() ? u"download"_s : url.host();
}

// Needs an open session. The record is neither listed nor started here; addActiveDownload does
// both, so callers can still complete the record first.
std::shared_ptr<QVActiveDownload> QVDownloadsManager::downloadWithURL(const QUrl& url, const QString& outputFilename) {
    auto record = std::make_shared<QVActiveDownload>();
    record->setURL(url);
    record->setOutputFilename(outputFilename.isEmpty() ? filenameForURL(url) : outputFilename);
    record->setTask(m_session->downloadTaskWithURL(url));
    return record;
}

void QVDownloadsManager::addDownload(const std::shared_ptr<QVDownload>& download, const QUrl& url,
                                     AddCompletion completion) {
    // Torrents take their own path, since the session task made below fetches just the URL itself.
    if (QVTorrentItem::supportsURL(url))
        return addTorrent(download, url, std::move(completion));
    auto record = downloadWithURL(url, QString());
    record->setDownload(download);
    addActiveDownload(record);
    // A record that is not in the saved list is cancelled at the next launch, so a
    // crash right after adding would lose it.
    saveDownloads();
    if (completion)
        completion({record}, std::nullopt);
}

void QVDownloadsManager::addDownloadWithItem(const std::shared_ptr<QVItem>& item, AddCompletion completion) {
    auto playable = QVItem::playableItemWithItem(item);
    if (!playable) {
        if (completion)
            completion({}, applicationError());
        return;
    }
    // Stays empty when the playable is not a QVItem or has no file; the names then come from the
    // URLs.
    QString name;
    if (auto asItem = std::dynamic_pointer_cast<QVItem>(playable); asItem && asItem->file())
        name = asItem->file()->basename();
    auto weak = weak_from_this();
    QVItem::resolveItem(playable, [weak, name, completion](const QList<QUrl>& urls,
                                                           const std::optional<platform::Error>& error) {
        // The answer is moved to the main queue before the list is touched. If the manager is gone
        // by then, nothing is added and the completion is not called.
        platform::DispatchQueue::main()->async([weak, name, completion, urls, error] {
            auto manager = weak.lock();
            if (!manager)
                return;
            if (error) {
                if (completion)
                    completion({}, error);
                return;
            }
            Records records;
            for (const QUrl& url : urls) {
                // Unsuitable URLs are skipped one by one; the request fails only if none is left.
                if (!canDownloadURL(url))
                    continue;
                QString output = filenameForURL(url);
                if (!name.isEmpty()) {
                    const QString extension = QFileInfo(url.path()).suffix();
                    // The item's name is kept but the extension follows the URL, as that is the
                    // file really fetched. For "Show.S01E02.avi" and a URL ending in ".mp4", the
                    // stem is the first 15 - 3 - 1 = 11 characters, which gives "Show.S01E02.mp4".
                    const QString stem = QFileInfo(name).suffix().isEmpty()
                                             ? name
                                             : name.left(name.size() - QFileInfo(name).suffix().size() - 1);
                    output = extension.isEmpty() ? name : stem + u'.' + extension;
                }
                records.append(manager->downloadWithURL(url, output));
            }
            if (records.isEmpty()) {
                if (completion)
                    completion({}, applicationError());
                return;
            }
            manager->addActiveDownloads(records);
            // One save after the whole batch, instead of one for each record.
            manager->saveDownloads();
            if (completion)
                completion(records, std::nullopt);
        });
    });
}

void QVDownloadsManager::addActiveDownload(const std::shared_ptr<QVActiveDownload>& record) {
    // The same record object is added only once, so it is not started or announced twice.
    if (!record || m_downloads.contains(record))
        return;
    // The record is in the list before its task is resumed, so that downloadWithTask finds it from
    // the first event on.
    m_downloads.prepend(record);
    if (record->task())
        record->task()->resume();
    postNotification(DidAddDownloadNotification, record);
}

void QVDownloadsManager::addActiveDownloads(const Records& records) {
    // Each record is put in front, so the batch a, b ends up in the list as b, a.
    for (const auto& record : records)
        addActiveDownload(record);
}

void QVDownloadsManager::removeDownload(const std::shared_ptr<QVActiveDownload>& record) {
    if (!record)
        return;
    // The index has to be taken before the removal, because observers are told where the record
    // was.
    const qsizetype index = m_downloads.indexOf(record);
    if (index >= 0) {
        m_downloads.removeAt(index);
        // Both maps are keyed by the record's address. A leftover entry could later be taken for
        // that of a new record at the same address.
        m_updates.erase(record.get());
        m_rateSamples.erase(record.get());
        postRemoval(record, index);
    }
    saveDownloads();
}

void QVDownloadsManager::cancelDownload(const std::shared_ptr<QVActiveDownload>& record) {
    if (!record)
        return;
    if (record->task())
        record->task()->cancel();
    // Set before the removal is announced, so that observers see a cancelled record. The domain
    // and code are those of a cancelled request in Apple's URL loading system.
    record->setError(platform::Error::withDescription(u"NSURLErrorDomain"_s, -999, u"cancelled"_s));
    removeDownload(record);
}

void QVDownloadsManager::clear() {
    // Works on a copy, because removeDownload changes m_downloads during the loop.
    const Records records = m_downloads;
    for (const auto& record : records) {
        if (record->isComplete() || record->error())
            removeDownload(record);
    }
}

// Ends a record after success, with no error, or after failure. The state is saved before
// observers are notified, so a crash in between does not bring the record back as unfinished.
void QVDownloadsManager::completeDownload(const std::shared_ptr<QVActiveDownload>& record,
                                          const std::optional<platform::Error>& error) {
    record->setError(error);
    record->setComplete(true);
    // Drops the record's hold on the finished task.
    record->setTask(nullptr);
    saveDownloads();
    didUpdateDownload(record);
    postNotification(DidFinishDownloadNotification, record);
}

// -- Notifications ------------------------------------------------------------

void QVDownloadsManager::postNotification(const QString& name, const std::shared_ptr<QVActiveDownload>& record) {
    // The index is the one the record has when the notification goes out.
    onMain([name, record](QVDownloadsManager& manager) {
        // The work runs later, and the list may have changed since. A record removed in the
        // meantime gets no notification, as it no longer has an index.
        const qsizetype index = manager.m_downloads.indexOf(record);
        if (index < 0)
            return;
        platform::NotificationCenter::defaultCenter().post(
            name, &manager, {{u"download"_s, QVariant::fromValue(record)}, {u"download-index"_s, qint64(index)}});
    });
}

// Unlike postNotification, this takes the index from the caller: the record has already left the
// list and can't be looked up.
void QVDownloadsManager::postRemoval(const std::shared_ptr<QVActiveDownload>& record, qsizetype index) {
    onMain([record, index](QVDownloadsManager& manager) {
        platform::NotificationCenter::defaultCenter().post(
            DidRemoveDownloadNotification, &manager,
            {{u"download"_s, QVariant::fromValue(record)}, {u"download-index"_s, qint64(index)}});
    });
}

// -- The list file ------------------------------------------------------------

void QVDownloadsManager::saveDownloads() {
    const QByteArray data = QVActiveDownload::listData(m_downloads);
    // Waits for the write. The serial queue first finishes background saves queued earlier, so
    // older data can't overwrite this list. Capturing by reference works only because sync returns
    // after the block has run.
    m_saveQueue->sync([&] { writeFile(m_configuration.listPath, data); });
    m_lastSaved = now();
}

void QVDownloadsManager::saveInBackground() {
    // The list is turned into bytes on the calling thread, so the save queue does not read
    // m_downloads while it may be changing.
    const QByteArray data = QVActiveDownload::listData(m_downloads);
    m_lastSaved = now();
    {
        // Counted before the block is queued; otherwise the destructor could see 0 while a save is
        // still on its way.
        std::lock_guard lock(m_pendingSaves->mutex);
        ++m_pendingSaves->count;
    }
    m_saveQueue->async([path = m_configuration.listPath, data, pending = m_pendingSaves] {
        writeFile(path, data);
        // The count drops only after the write has ended, so a count of 0 means that no background
        // save is outstanding.
        std::lock_guard lock(pending->mutex);
        --pending->count;
        pending->done.notify_all();
    });
}

void QVDownloadsManager::restoreDownloads() {
    QFile file(m_configuration.listPath);
    // Cleared first, so a missing, unreadable or oversized file leaves an empty list.
    m_downloads.clear();
    // The list is small; a file far larger than any list is not one.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024 * 1024)
        return;
    m_downloads = QVActiveDownload::listFromData(file.readAll());
    // A torrent whose files were still being listed is asked for anew.
    const Records records = m_downloads;
    // Iterates over the copy, since the loop removes placeholders from m_downloads and addDownload
    // may add new records to it.
    for (const auto& record : records) {
        if (record->isTorrentPlaceholder()) {
            m_downloads.removeOne(record);
            addDownload(nullptr, record->url(), nullptr);
        }
    }
}
