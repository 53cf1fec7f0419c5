// File identification: the files' names, paths and movie hashes go to the service,
// which answers with title records and episode numbers by file name.

#include "catalogue/QVAPI.h"
#include "catalogue/QVAPIReplies.h"

#include "catalogue/QVFileProtocol.h"
#include "catalogue/QVFileServices.h"
#include "catalogue/QVTitleInfo.h"
#include "core/QVLog.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileURL.h"

#include <QMultiHash>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// Hashes of one batch, by file URL. Hashes that arrive after the wait find the
// batch closed and are dropped; the state outlives the batch through the hashers.
struct HashState {
    std::atomic<int> progress = 0; // files asked for and answered
    std::atomic<bool> asked = false; // every file was asked for
    std::mutex mutex;
    bool closed = false;
    QHash<QUrl, std::pair<quint64, quint64>> hashes; // size, hash
};

// What one batch sends: the "files" array, and the display name of each name sent (a
// name that is not UTF-8 is sent as Latin-1 text, but the caller looks its answer up by
// its display name).
struct IdentifyBatch {
    QVariantList files;
    QMultiHash<QString, QString> basenamesBySentName;
};

IdentifyBatch batchOf(const QVAPI::FileList& files, const QHash<QUrl, std::pair<quint64, quint64>>& hashes) {
    IdentifyBatch batch;
    for (const auto& file : files) {
        const QString name = file ? file->basename() : QString();
        if (name.isEmpty())
            continue;
        const QString sent = file->identificationName();
        if (!batch.basenamesBySentName.contains(sent, name))
            batch.basenamesBySentName.insert(sent, name);
        QVariantMap entry{{u"filename"_s, sent}};
        const QUrl url = file->URL();
        if (url.isLocalFile())
            entry.insert(u"path"_s, platform::FileURL::readableText(platform::FileURL::pathOf(url)));
        if (const auto found = hashes.constFind(url); found != hashes.cend()) {
            entry.insert(u"size"_s, QVariant::fromValue<quint64>(found->first));
            entry.insert(u"movie_hash"_s, QVariant::fromValue<quint64>(found->second));
        }
        batch.files.append(entry);
    }
    return batch;
}

// `answers` keyed by the names the files are known by; a key no file was sent under stays.
template <typename Value>
QHash<QString, Value> byBasename(const QHash<QString, Value>& answers, const QMultiHash<QString, QString>& basenames) {
    QHash<QString, Value> keyed;
    for (auto it = answers.cbegin(); it != answers.cend(); ++it) {
        const QList<QString> names = basenames.values(it.key());
        if (names.isEmpty())
            keyed.insert(it.key(), it.value());
        for (const QString& name : names)
            keyed.insert(name, it.value());
    }
    return keyed;
}

// A hash may be computed on the thread that asks for it (a local file read in place), and
// opening a file of a share whose server went quiet holds that thread until the server
// answers. While files are still being asked for, this looks every `wait` for a file asked
// or answered since its last look, and sends the batch with what came when none was.
void watchHashing(const std::shared_ptr<HashState>& state, std::chrono::milliseconds wait,
                  std::function<void()> send) {
    platform::DispatchQueue::global(platform::DispatchPriority::High)
        ->after(wait, [state, wait, send = std::move(send), before = state->progress.load()] {
            if (state->asked)
                return;
            if (state->progress == before) {
                QVDebugLog(u"api", u"a movie hash holds the batch; sending without the rest"_s);
                send();
                return;
            }
            watchHashing(state, wait, send);
        });
}

} // namespace

void QVAPI::identifyFiles(const FileList& files, IdentifyCompletion completion) {
    if (!completion)
        completion = [](const auto&, const auto&, const auto&, const auto&) {};
    if (files.isEmpty()) {
        completion(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    std::weak_ptr<QVAPI> weak = weak_from_this();
    const auto wait = m_options.hashWait;
    platform::DispatchQueue::global(platform::DispatchPriority::High)->async([weak, files, completion, wait] {
        auto state = std::make_shared<HashState>();
        auto group = std::make_shared<platform::DispatchGroup>();
        // Sends the batch with the hashes that came so far, once: from here after the wait,
        // or from the watch below when a hash holds this thread.
        const auto send = [weak, files, completion, state] {
            QHash<QUrl, std::pair<quint64, quint64>> hashes;
            {
                std::lock_guard lock(state->mutex);
                if (state->closed)
                    return;
                state->closed = true;
                hashes = state->hashes;
            }
            QVDebugLog(u"api", u"hashed %1 files, sending them"_s, files.size());
            if (const auto self = weak.lock())
                self->sendIdentify(files, hashes, completion);
            else
                completion({}, {}, {}, platform::Error(u"NSURLErrorDomain"_s, -999));
        };
        if (const auto hash = QVFileServices::movieHashFunction()) {
            watchHashing(state, wait, send);
            for (const auto& file : files) {
                if (!file)
                    continue;
                group->enter();
                ++state->progress;
                const QUrl url = file->URL();
                hash(file, [state, group, url](quint64 hashValue, quint64 size, const auto& error) {
                    if (error) {
                        QVDebugLog(u"api", u"error calculating movie hash for %1: %2"_s, url, *error);
                    } else {
                        std::lock_guard lock(state->mutex);
                        if (!state->closed)
                            state->hashes.insert(url, {size, hashValue});
                    }
                    ++state->progress;
                    group->leave();
                });
            }
            state->asked = true;
        }
        (void)group->wait(wait);
        send();
    });
}

void QVAPI::sendIdentify(const FileList& files, const QHash<QUrl, std::pair<quint64, quint64>>& hashes,
                         const IdentifyCompletion& completion) {
    IdentifyBatch batch = batchOf(files, hashes);
    const QVariantMap body{{u"files"_s, std::move(batch.files)}};
    PUTRequestWithAPIPath(u"/identify"_s, body,
                          [completion, basenames = std::move(batch.basenamesBySentName)](
                              const std::optional<QVariantMap>& object, const Error& error) {
                              QHash<QString, std::shared_ptr<QVTitleInfo>> titles;
                              if (error || !object) {
                                  completion(titles, QHash<QString, qint64>(), QHash<QString, QList<qint64>>(),
                                             error);
                                  return;
                              }
                              const auto reply = QVAPIReplies::identifyReply(*object);
                              for (auto it = reply.titles.cbegin(); it != reply.titles.cend(); ++it)
                                  titles.insert(it.key(), QVTitleInfo::titleInfoWithDictionary(it.value()));
                              completion(byBasename(titles, basenames), byBasename(reply.seasons, basenames),
                                         byBasename(reply.episodes, basenames), std::nullopt);
                          });
}
