#pragma once
// A pool of connections to one database file, for work on several threads at once:
// each block gets a connection of its own, taken from the pool (or newly opened) and
// put back afterwards. All members are thread-safe; the lists are guarded by a
// serial lock queue ("sqdb.<pool>").

#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQDatabasePoolDelegate.h"
#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

// Raised for a programming error of the pool's user.
class SQDatabasePoolException : public std::logic_error {
public:
    SQDatabasePoolException(QString name, const QString& reason);
    const QString& name() const { return m_name; }

private:
    QString m_name;
};

class SQDatabasePool {
    struct Passkey {};

public:
    using DatabaseBlock = std::function<void(SQDatabase& db)>;
    // Setting `rollback` rolls the transaction (or savepoint) back instead of committing.
    using TransactionBlock = std::function<void(SQDatabase& db, bool& rollback)>;
    static constexpr int DefaultOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

    static std::shared_ptr<SQDatabasePool> databasePoolWithPath(std::optional<QString> path,
                                                                int flags = DefaultOpenFlags);
    SQDatabasePool(Passkey, std::optional<QString> path, int flags);
    SQDatabasePool(const SQDatabasePool&) = delete;
    SQDatabasePool& operator=(const SQDatabasePool&) = delete;

    const std::optional<QString>& path() const { return m_path; }
    int openFlags() const { return m_openFlags; }
    QString description() const;
    std::weak_ptr<SQDatabasePoolDelegate> delegate();
    void setDelegate(std::weak_ptr<SQDatabasePoolDelegate> delegate);
    // 0: no limit.
    int maximumNumberOfDatabasesToCreate();
    void setMaximumNumberOfDatabasesToCreate(int maximum);

    int countOfCheckedInDatabases();
    int countOfCheckedOutDatabases();
    int countOfOpenDatabases();
    // Forgets every connection; those still checked out stay usable by their holders.
    void releaseAllDatabases();

    // Checks a connection out: the last one put back, or a new one. None (logged) at
    // the limit, when the database cannot be opened, or when the delegate refuses it.
    std::shared_ptr<SQDatabase> database();
    // Checks a connection back in. Throws SQDatabasePoolException when it already is.
    void pushDatabaseBackInPool(const std::shared_ptr<SQDatabase>& db);

    // Run `block` with a connection of the pool. False when no connection was available.
    bool inDatabase(const DatabaseBlock& block);
    // True when the transaction committed, or rolled back as the block asked; when it
    // cannot begin, the block does not run; when its commit fails, it is rolled back
    // (as is an outermost savepoint whose release fails).
    bool inTransaction(const TransactionBlock& block);
    bool inDeferredTransaction(const TransactionBlock& block);
    std::optional<platform::Error> inSavePoint(const TransactionBlock& block);

private:
    void executeLocked(const std::function<void()>& block);
    std::shared_ptr<SQDatabase> openNewDatabase();

    const std::optional<QString> m_path;
    const int m_openFlags;
    platform::DispatchQueuePtr m_lockQueue;
    // Guarded by m_lockQueue:
    std::vector<std::shared_ptr<SQDatabase>> m_databaseInPool;
    std::vector<std::shared_ptr<SQDatabase>> m_databaseOutPool;
    std::weak_ptr<SQDatabasePoolDelegate> m_delegate;
    int m_maximumNumberOfDatabasesToCreate = 0;
};
