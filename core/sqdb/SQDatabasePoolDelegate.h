#pragma once
// What a SQDatabasePool asks and tells about the connections it creates. Both are
// called on the pool's lock queue, while the pool's lists are locked.

class SQDatabase;
class SQDatabasePool;

class SQDatabasePoolDelegate {
public:
    virtual ~SQDatabasePoolDelegate() = default;

    // Whether a newly opened connection may join the pool; a refused one is closed.
    virtual bool databasePoolShouldAddDatabaseToPool(SQDatabasePool& pool, SQDatabase& database) {
        (void)pool;
        (void)database;
        return true;
    }
    // A new connection joined the pool.
    virtual void databasePoolDidAddDatabase(SQDatabasePool& pool, SQDatabase& database) {
        (void)pool;
        (void)database;
    }
};
