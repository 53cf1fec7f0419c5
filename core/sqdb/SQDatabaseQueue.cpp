/*
 * Serialises work on a single SQLite connection: inDatabase runs the caller's block on a serial
 * queue and waits for it, and the transaction and savepoint methods go through the same path. The
 * connection is opened at creation; close() drops it, and the next block makes database() open it
 * again. Outside the queue, m_db is touched only by the factory and the destructor, when no other
 * thread should be using the object.
 */
#include "core/sqdb/SQDatabaseQueue.h"

#include "core/sqdb/SQLog.h"
#include "core/sqdb/SQTransactionBlocks.h"

using namespace Qt::StringLiterals;

std::shared_ptr<SQDatabaseQueue> SQDatabaseQueue::databaseQueueWithPath(std::optional<QString> path,
                                                                        int flags, const QString& vfs) {
    auto queue = std::make_shared<SQDatabaseQueue>(Passkey{}, std::move(path), flags, vfs);
    // Opened here rather than at the first block, so that a bad path shows at creation. Later
    // reopenings happen on demand in database().
    if (!queue->openDatabase()) {
        sqdb::logLine(
            u"Could not create database queue for path %1"_s.arg(queue->m_path.value_or(u"(null)"_s)));
        return {};
    }
    return queue;
}

SQDatabaseQueue::SQDatabaseQueue(Passkey, std::optional<QString> path, int flags, QString vfs)
    : m_path(std::move(path))
    , m_openFlags(flags)
    , m_vfs(std::move(vfs))
    , m_queue(platform::DispatchQueue::serial(u"sqdb.%1"_s.arg(description()))) {}

SQDatabaseQueue::~SQDatabaseQueue() {
    // No block can be running: each one is waited for by a caller that holds the queue.
    if (m_db)
        m_db->close();
}

QString SQDatabaseQueue::description() const {
    return u"<SQDatabaseQueue: 0x%1>"_s.arg(quintptr(this), 0, 16);
}

bool SQDatabaseQueue::openDatabase() {
    auto db = SQDatabase::databaseWithPath(m_path);
    if (!db->openWithFlags(m_openFlags, m_vfs))
        return false;
    // Set only after a successful open, so a failure leaves m_db empty and the next block tries
    // again.
    m_db = std::move(db);
    return true;
}

std::shared_ptr<SQDatabase> SQDatabaseQueue::database() {
    if (!m_db && !openDatabase()) {
        sqdb::logLine(
            u"SQDatabaseQueue could not reopen database for path %1"_s.arg(m_path.value_or(u"(null)"_s)));
        return nullptr;
    }
    return m_db;
}

bool SQDatabaseQueue::inDatabase(const DatabaseBlock& block) {
    if (m_queue->isCurrent()) {
        sqdb::assertionFailure(
            u"inDatabase: was called reentrantly on the same queue, which would lead to a deadlock"_s);
        return false;
    }
    // Stays false when database() yields no connection, which is how the caller learns that the
    // block did not run.
    bool ran = false;
    m_queue->sync([&] {
        // A local reference: close() from inside the block must not destroy the connection under it.
        const std::shared_ptr<SQDatabase> db = database();
        if (!db)
            return;
        block(*db);
        ran = true;
        // This only warns; the result set stays open and its statement may still hold a read lock
        // on the database.
        if (db->hasOpenResultSets()) {
            sqdb::logLine(u"Warning: there is at least one open result set around after performing "
                          u"[SQDatabaseQueue inDatabase:]"_s);
        }
    });
    return ran;
}

bool SQDatabaseQueue::inTransaction(const TransactionBlock& block) {
    return sqdb::runTransactionThrough([this](const DatabaseBlock& b) { return inDatabase(b); }, false,
                                       block);
}

bool SQDatabaseQueue::inDeferredTransaction(const TransactionBlock& block) {
    return sqdb::runTransactionThrough([this](const DatabaseBlock& b) { return inDatabase(b); }, true, block);
}

std::optional<platform::Error> SQDatabaseQueue::inSavePoint(const TransactionBlock& block) {
    return sqdb::runSavePointThrough([this](const DatabaseBlock& b) { return inDatabase(b); }, block,
                                     u"The database queue could not run the savepoint"_s);
}

void SQDatabaseQueue::close() {
    // Going through the queue keeps the connection from being closed by another thread in the
    // middle of a running block.
    m_queue->sync([this] {
        if (m_db)
            m_db->close();
        m_db.reset();
    });
}
