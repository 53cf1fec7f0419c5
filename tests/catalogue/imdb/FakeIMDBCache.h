#pragma once
// An in-memory IMDBCache for tests: records what is stored, and can age every
// entry past its lifetime so that only stale reads still see it. Thread-safe.

#include "catalogue/imdb/IMDBCache.h"

#include <QHash>
#include <QMutex>

class FakeIMDBCache : public IMDBCache {
public:
    struct Entry {
        QByteArray data;
        qint64 expiresIn = 0;
        bool expired = false;
    };

    void cacheIMDBData(const QByteArray& data, const QString& key, qint64 expiresIn) override {
        QMutexLocker lock(&m_mutex);
        m_entries.insert(key, {data, expiresIn, false});
    }

    std::optional<QByteArray> cachedIMDBDataWithKey(const QString& key, bool allowStale) override {
        QMutexLocker lock(&m_mutex);
        const auto it = m_entries.constFind(key);
        if (it == m_entries.cend() || (it->expired && !allowStale))
            return std::nullopt;
        return it->data;
    }

    void expireAll() {
        QMutexLocker lock(&m_mutex);
        for (Entry& entry : m_entries)
            entry.expired = true;
    }

    QHash<QString, Entry> entries() const {
        QMutexLocker lock(&m_mutex);
        return m_entries;
    }

private:
    mutable QMutex m_mutex;
    QHash<QString, Entry> m_entries;
};
