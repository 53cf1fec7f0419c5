#pragma once
// The user's defaults: a small typed key-value store kept in one file, with
// registered defaults that answer for keys that hold no stored value.
//
// Storage: the file is read and written through QSettings with the "defaults"
// format, which keeps one CBOR map from each key to its value, so booleans,
// integers, doubles, strings, bytes, lists, maps, dates and URLs keep their types
// on disk. Other processes and libraries (NoticeKit) open the same file through
// QSettings with the same format. Every write goes to disk before setObject()
// returns; every read picks up a file changed by someone else. Integers read back
// as qint64 and string lists as QVariantList of strings, as the file holds them.
// An empty or unreadable file reads as an empty store, and the next write replaces
// it. Keys go through QSettings, which folds backslashes and repeated slashes.
//
// Thread rules: thread-safe; any member may be called from any thread.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <mutex>
#include <optional>

namespace platform {

class UserDefaults {
public:
    // The application's defaults: <preferences folder>/<bundle identifier>.defaults.
    static UserDefaults& standard();

    explicit UserDefaults(const QString& filePath);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QString filePath() const;

    // Adds `defaults` to the registered defaults (in memory only; later calls
    // replace earlier values of the same keys).
    void registerDefaults(const QVariantMap& defaults);

    // The stored value, else the registered default, else a null QVariant.
    QVariant objectForKey(const QString& key) const;
    // Stores `value` and writes the file; a null QVariant removes the key. The value
    // is kept as the file will give it back (e.g. an int reads back as qint64).
    void setObject(const QString& key, const QVariant& value);
    void removeObject(const QString& key);

    // false / 0 / 0.0 when absent or when the value is neither a number nor a boolean.
    bool boolForKey(const QString& key) const;
    qint64 integerForKey(const QString& key) const;
    double doubleForKey(const QString& key) const;

    // std::nullopt when absent or of another type.
    std::optional<QString> stringForKey(const QString& key) const;
    std::optional<QStringList> stringArrayForKey(const QString& key) const;
    std::optional<QByteArray> dataForKey(const QString& key) const;
    std::optional<QVariantMap> dictionaryForKey(const QString& key) const;
    std::optional<QVariantList> arrayForKey(const QString& key) const;

    // Writes pending changes and re-reads the file when another writer changed it.
    // False when the file could not be read or written.
    bool synchronize();

private:
    QString m_filePath;
    mutable std::mutex m_mutex;
    QVariantMap m_registered;
};

} // namespace platform
