#pragma once
// The response cache of the catalogue lookup: whatever stores raw bytes under a
// text key with a lifetime. Both operations are called from the parser's worker
// and from network callback threads at once, so an implementation must be
// thread-safe, and its read must never need a thread the caller may be blocking.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class IMDBCache {
public:
    virtual ~IMDBCache() = default;

    // Stores `data` under `key` for `expiresIn` whole seconds.
    virtual void cacheIMDBData(const QByteArray& data, const QString& key, qint64 expiresIn) = 0;

    // The data stored under `key`; expired data too when `allowStale` is set.
    // Answers synchronously, blocking the caller until the store has answered.
    [[nodiscard]] virtual std::optional<QByteArray> cachedIMDBDataWithKey(const QString& key,
                                                                          bool allowStale) = 0;

    // The data of every key, in the keys' order, as the read above gives it. A store that
    // can answer many keys in one round trip overrides this; by default it reads one by one.
    [[nodiscard]] virtual QList<std::optional<QByteArray>> cachedIMDBDataWithKeys(const QStringList& keys,
                                                                                  bool allowStale) {
        QList<std::optional<QByteArray>> answers;
        answers.reserve(keys.size());
        for (const QString& key : keys)
            answers.append(cachedIMDBDataWithKey(key, allowStale));
        return answers;
    }
};
