#pragma once
// The SQLite file under KDURLCache: the connection, the schema and the five
// statements that every lookup and store reuses, plus the statements of the
// batch work (last uses, trims, deletes). Used on the cache's queue only.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;
struct sqlite3_stmt;

class KDURLCacheDatabase {
public:
    struct Row {
        QByteArray data;
        QByteArray archivedResponse;
    };

    // Opens the file, creating the schema when the file is new; a file that
    // cannot serve as the cache is deleted and made anew. Logs and answers null
    // when the file cannot be opened at all.
    [[nodiscard]] static std::unique_ptr<KDURLCacheDatabase> open(const QString& path);
    // Closes a damaged database, deletes its file and opens a new one there.
    [[nodiscard]] static std::unique_ptr<KDURLCacheDatabase>
    recreate(std::unique_ptr<KDURLCacheDatabase> damaged, const QString& path);
    ~KDURLCacheDatabase();
    KDURLCacheDatabase(const KDURLCacheDatabase&) = delete;
    KDURLCacheDatabase& operator=(const KDURLCacheDatabase&) = delete;

    [[nodiscard]] bool contains(qint64 key);
    [[nodiscard]] std::optional<Row> row(qint64 key);
    [[nodiscard]] std::optional<QByteArray> data(qint64 key);
    // Inserts or replaces an entry with no expiry; answers SQLite's final result code.
    [[nodiscard]] int insert(qint64 key, const QByteArray& data, const QByteArray& archivedResponse,
                             int dataType, qint64 now);
    // Runs `work` between BEGIN and COMMIT.
    void inTransaction(const std::function<void()>& work);
    void remove(qint64 key);
    void removeEntries(const QList<qint64>& keys);
    void updateLastUses(const QHash<qint64, qint64>& lastUses);
    [[nodiscard]] qint64 sizeOfDataType(int dataType);
    // Every entry's key, or nothing when there are more than `most` (or they cannot be read).
    [[nodiscard]] std::optional<QList<qint64>> allKeys(qsizetype most);
    // The keys to delete, least recently used first, until at most `size` bytes
    // of the entries without a future expiry remain.
    [[nodiscard]] QList<qint64> entriesToDeleteForTrimmingToSize(quint64 size, qint64 now);
    // The keys of the entries without a future expiry last used before `date`.
    [[nodiscard]] QList<qint64> entriesToDeleteForTrimmingToDate(qint64 date, qint64 now);
    void vacuum();

    // Whether SQLite has found the file damaged since it was opened.
    [[nodiscard]] bool isDamaged() const { return m_damaged; }

private:
    enum Statement { SelectRow, SelectExists, SelectData, InsertEntry, DeleteEntry, StatementCount };

    explicit KDURLCacheDatabase(sqlite3* handle);
    [[nodiscard]] static int openInto(const QString& path, std::unique_ptr<KDURLCacheDatabase>& database);
    [[nodiscard]] int prepareStatements();
    [[nodiscard]] sqlite3_stmt* statement(Statement which, qint64 key);
    void exec(const char* sql);
    void exec(const QByteArray& sql) { exec(sql.constData()); }
    // Removes the entries an earlier build stored with a password in their URL, once per
    // file: the file's user version then says it holds none.
    void removeEntriesWithPasswords();
    static constexpr int PasswordsRemovedVersion = 1;
    int step(sqlite3_stmt* statement);
    int noteResult(int code);

    sqlite3* m_handle = nullptr;
    std::array<sqlite3_stmt*, StatementCount> m_statements{};
    bool m_damaged = false;
};
