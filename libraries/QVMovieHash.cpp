// The movie hash: the size and the words of the first and last 64 KiB, cached.

#include "libraries/QVFile.h"

#include "core/kd/KDKVCache.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <QtEndian>

namespace {

struct BlockRead {
    std::optional<QByteArray> data;
    std::optional<platform::Error> error;
};

std::optional<std::pair<quint64, qint64>> cachedHash(KDKVCache& cache, const QString& key) {
    const std::optional<QByteArray> value = cache.dataForKey(key);
    if (!value || value->size() != 16)
        return std::nullopt;
    return std::pair{qFromLittleEndian<quint64>(value->constData()), qFromLittleEndian<qint64>(value->constData() + 8)};
}

QByteArray hashValue(quint64 hash, qint64 size) {
    QByteArray value(16, Qt::Uninitialized);
    qToLittleEndian<quint64>(hash, value.data());
    qToLittleEndian<qint64>(size, value.data() + 8);
    return value;
}

// Learns the size on this worker, waiting for an answer that may come on another thread.
std::pair<qint64, std::optional<platform::Error>> sizeOf(const QVFile::Item& item) {
    auto result = std::make_shared<std::pair<qint64, std::optional<platform::Error>>>(-1, std::nullopt);
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    QVFile::actualFileSizeWithItem(item, [result, done](qint64 size, const std::optional<platform::Error>& error) {
        *result = {size, error};
        done->signal();
    });
    (void)done->wait();
    return *result;
}

} // namespace

void QVFile::movieHashWithItem(const Item& item, const HashCompletion& completion) {
    if (!completion)
        return;
    platform::DispatchQueue::global(platform::DispatchPriority::Background)->async([item, completion] {
        std::optional<platform::Error> error;
        const std::optional<QUrl> url = URLWithItem(item, &error);
        if (!url) {
            completion(0, -1, error);
            return;
        }
        const QString key = movieHashKeyWithURL(*url);
        const std::shared_ptr<KDKVCache> store = cache();
        if (const auto hit = cachedHash(*store, key)) {
            completion(hit->first, hit->second, std::nullopt);
            return;
        }
        const auto [size, sizeError] = sizeOf(item);
        if (size < 1 || sizeError) {
            completion(0, 0, sizeError);
            return;
        }
        // Both blocks at once; the group wait counts this worker as blocked.
        auto reads = std::make_shared<std::array<BlockRead, 2>>();
        auto group = std::make_shared<platform::DispatchGroup>();
        const qint64 offsets[2] = {0, -HashBlockSize};
        for (int i = 0; i < 2; ++i) {
            group->enter();
            readDataWithItem(item, HashBlockSize, offsets[i], size,
                             [reads, i, group](const std::optional<QByteArray>& data,
                                                const std::optional<platform::Error>& readError) {
                                 (*reads)[i] = {data, readError};
                                 group->leave();
                             });
        }
        (void)group->wait();
        for (const BlockRead& read : *reads) {
            if (read.error || !read.data) {
                completion(0, 0, read.error);
                return;
            }
        }
        const quint64 hash = hashWithStartBlock(*(*reads)[0].data, *(*reads)[1].data, size);
        store->storeData(hashValue(hash, size), key, HashCacheLifetime);
        completion(hash, size, std::nullopt);
    });
}
