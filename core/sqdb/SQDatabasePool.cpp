/*
 * Lends SQLite connections from two lists, one for idle and one for checked-out connections, and
 * takes them back after use. The lists, the delegate and the limit are touched only in blocks run
 * on one serial queue, while the caller's own block runs outside that queue, so several threads
 * can work at once, each on its own connection. inDatabase is the central path: check out, run the
 * block, check in. The transaction and savepoint methods hand that path to shared helpers, which
 * add the SQL around the block.
 */
#include "core/sqdb/SQDatabasePool.h"

#include "core/sqdb/SQLog.h"
#include "core/sqdb/SQTransactionBlocks.h"

#include <algorithm>

using namespace Qt::StringLiterals;

// The reason becomes the what() text in UTF-8, while the name is kept apart for callers that tell
// cases by it.
SQDatabasePoolException::SQDatabasePoolException(QString name, const QString& reason)
    : std::logic_error(reason.toStdString())
    , m_name(std::move(name)) {}

std::shared_ptr<SQDatabasePool> SQDatabasePool::databasePoolWithPath(std::optional<QString> path, int flags) {
    return std::make_shared<SQDatabasePool>(Passkey{}, std::move(path), flags);
}

// The label of the queue can be built this early because description() uses nothing but the
// object's address.
SQDatabasePool::SQDatabasePool(Passkey, std::optional<QString> path, int flags)
    : m_path(std::move(path))
    , m_openFlags(flags)
    , m_lockQueue(platform::DispatchQueue::serial(u"sqdb.%1"_s.arg(description()))) {}

QString SQDatabasePool::description() const {
    return u"<SQDatabasePool: 0x%1>"_s.arg(quintptr(this), 0, 16);
}

// Waits until the block has finished, which is why callers may capture locals by reference.
// Delegate callbacks already run on this queue, so they must not call pool methods that come
// through here: the queue would wait for itself.
void SQDatabasePool::executeLocked(const std::function<void()>& block) {
    m_lockQueue->sync(block);
}

std::weak_ptr<SQDatabasePoolDelegate> SQDatabasePool::delegate() {
    std::weak_ptr<SQDatabasePoolDelegate> delegate;
    executeLocked([&] { delegate = m_delegate; });
    return delegate;
}

void SQDatabasePool::setDelegate(std::weak_ptr<SQDatabasePoolDelegate> delegate) {
    executeLocked([&] { m_delegate = std::move(delegate); });
}

int SQDatabasePool::maximumNumberOfDatabasesToCreate() {
    int maximum = 0;
    executeLocked([&] { maximum = m_maximumNumberOfDatabasesToCreate; });
    return maximum;
}

void SQDatabasePool::setMaximumNumberOfDatabasesToCreate(int maximum) {
    executeLocked([&] { m_maximumNumberOfDatabasesToCreate = maximum; });
}

int SQDatabasePool::countOfCheckedInDatabases() {
    int count = 0;
    executeLocked([&] { count = int(m_databaseInPool.size()); });
    return count;
}

int SQDatabasePool::countOfCheckedOutDatabases() {
    int count = 0;
    executeLocked([&] { count = int(m_databaseOutPool.size()); });
    return count;
}

int SQDatabasePool::countOfOpenDatabases() {
    int count = 0;
    // Both sizes are read in one block. Adding the results of the two other counters could count a
    // connection twice, or miss it, if it moved between the calls.
    executeLocked([&] { count = int(m_databaseInPool.size() + m_databaseOutPool.size()); });
    return count;
}

void SQDatabasePool::releaseAllDatabases() {
    executeLocked([&] {
        m_databaseInPool.clear();
        // A connection that is out at this moment can still be handed back later: the check-in
        // finds nothing to erase and adds it to the idle list.
        m_databaseOutPool.clear();
    });
}

// Called under the lock.
std::shared_ptr<SQDatabase> SQDatabasePool::openNewDatabase() {
    const int count = int(m_databaseInPool.size() + m_databaseOutPool.size());
    // With a limit of 4, the fourth connection still opens (3 >= 4 is false) and a fifth is
    // refused. Zero or a negative limit switches the check off.
    if (m_maximumNumberOfDatabasesToCreate > 0 && count >= m_maximumNumberOfDatabasesToCreate) {
        sqdb::logLine(u"Maximum number of databases (%1) has already been reached!"_s.arg(count));
        return {};
    }
    auto db = SQDatabase::databaseWithPath(m_path);
    if (!db->openWithFlags(m_openFlags)) {
        sqdb::logLine(u"Could not open up the database at path %1"_s.arg(m_path.value_or(u"(null)"_s)));
        return {};
    }
    // Locked once for both calls, so the same delegate answers and is notified, and it stays alive
    // in between. Without a delegate the connection is accepted.
    const auto delegate = m_delegate.lock();
    if (delegate && !delegate->databasePoolShouldAddDatabaseToPool(*this, *db)) {
        db->close();
        return {};
    }
    // Goes straight to the checked-out list, since the caller receives it, and before the
    // notification, so the delegate hears of a connection that already counts.
    m_databaseOutPool.push_back(db);
    if (delegate)
        delegate->databasePoolDidAddDatabase(*this, *db);
    return db;
}

std::shared_ptr<SQDatabase> SQDatabasePool::database() {
    std::shared_ptr<SQDatabase> db;
    executeLocked([&] {
        if (m_databaseInPool.empty()) {
            db = openNewDatabase();
        } else {
            db = m_databaseInPool.back();
            // Taken off the idle list before the reopening, so a connection that fails to open is
            // in neither list and no longer counts towards the limit.
            m_databaseInPool.pop_back();
            // A connection closed by its last user is opened again; one that cannot be leaves the pool.
            if (db->openWithFlags(m_openFlags)) {
                m_databaseOutPool.push_back(db);
            } else {
                sqdb::logLine(
                    u"Could not open up the database at path %1"_s.arg(m_path.value_or(u"(null)"_s)));
                db.reset();
            }
        }
        if (db)
            db->setCheckedOut(true);
    });
    return db;
}

void SQDatabasePool::pushDatabaseBackInPool(const std::shared_ptr<SQDatabase>& db) {
    if (!db)
        return;
    bool alreadyInPool = false;
    executeLocked([&] {
        if (std::find(m_databaseInPool.begin(), m_databaseInPool.end(), db) != m_databaseInPool.end()) {
            alreadyInPool = true;
            return;
        }
        std::erase(m_databaseOutPool, db);
        m_databaseInPool.push_back(db);
        db->setCheckedOut(false);
    });
    // Raised outside the lock queue, so that the exception never crosses a queue's thread.
    if (alreadyInPool) {
        throw SQDatabasePoolException(
            u"Database already in pool"_s,
            u"The SQDatabase being put back into the pool is already present in the pool"_s);
    }
}

bool SQDatabasePool::inDatabase(const DatabaseBlock& block) {
    const std::shared_ptr<SQDatabase> db = database();
    if (!db)
        return false;
    // Runs off the lock queue, so the block may use the pool again. A nested call gets a second
    // connection, or returns false if the limit is 1.
    block(*db);
    pushDatabaseBackInPool(db);
    return true;
}

bool SQDatabasePool::inTransaction(const TransactionBlock& block) {
    return sqdb::runTransactionThrough([this](const DatabaseBlock& b) { return inDatabase(b); }, false,
                                       block);
}

bool SQDatabasePool::inDeferredTransaction(const TransactionBlock& block) {
    return sqdb::runTransactionThrough([this](const DatabaseBlock& b) { return inDatabase(b); }, true, block);
}

std::optional<platform::Error> SQDatabasePool::inSavePoint(const TransactionBlock& block) {
    return sqdb::runSavePointThrough([this](const DatabaseBlock& b) { return inDatabase(b); }, block,
                                     u"No database of the pool is available"_s);
}
