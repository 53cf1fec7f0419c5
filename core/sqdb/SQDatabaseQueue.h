#pragma once
// One connection used from any thread: every block runs on the queue's own serial
// dispatch queue ("sqdb.<queue>"), one at a time. All members are thread-safe; a
// block must not call back into the same queue (that call is refused and logged).

#include "core/sqdb/SQDatabase.h"
#include "platform/dispatch/DispatchQueue.h"

#include <functional>
#include <memory>
#include <optional>

class SQDatabaseQueue {
    struct Passkey {};

public:
    using DatabaseBlock = std::function<void(SQDatabase& db)>;
    // Setting `rollback` rolls the transaction (or savepoint) back instead of committing.
    using TransactionBlock = std::function<void(SQDatabase& db, bool& rollback)>;
    static constexpr int DefaultOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

    // None, with a log line, when the database cannot be opened.
    static std::shared_ptr<SQDatabaseQueue>
    databaseQueueWithPath(std::optional<QString> path, int flags = DefaultOpenFlags, const QString& vfs = {});
    SQDatabaseQueue(Passkey, std::optional<QString> path, int flags, QString vfs);
    ~SQDatabaseQueue();
    SQDatabaseQueue(const SQDatabaseQueue&) = delete;
    SQDatabaseQueue& operator=(const SQDatabaseQueue&) = delete;

    const std::optional<QString>& path() const { return m_path; }
    int openFlags() const { return m_openFlags; }
    QString description() const;

    // Runs `block` with the connection and waits for it; the connection is reopened
    // first when it was closed. False when the block could not run (a call from the
    // queue itself, or a database that cannot be reopened).
    bool inDatabase(const DatabaseBlock& block);
    // An exclusive (or deferred) transaction around `block`. True when it committed,
    // or rolled back as the block asked; when it cannot begin, the block does not run;
    // when its commit fails, its work is rolled back so that the next block starts clean.
    bool inTransaction(const TransactionBlock& block);
    bool inDeferredTransaction(const TransactionBlock& block);
    // A savepoint around `block`; the error of the last failing step, if any. An
    // outermost savepoint whose release (its commit) fails is rolled back.
    std::optional<platform::Error> inSavePoint(const TransactionBlock& block);
    // Closes and drops the connection; the next block reopens it.
    void close();

private:
    bool openDatabase();
    // The open connection, reopened when needed; called on the queue.
    std::shared_ptr<SQDatabase> database();

    const std::optional<QString> m_path;
    const int m_openFlags;
    const QString m_vfs;
    platform::DispatchQueuePtr m_queue;
    std::shared_ptr<SQDatabase> m_db; // used on m_queue only
};
