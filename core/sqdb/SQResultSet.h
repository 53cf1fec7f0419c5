#pragma once
// A forward cursor over the rows of one query. The caller owns it; its connection
// only knows it while it is open, and closes it when the connection closes.
// Used on the thread of its connection; not thread-safe.
//
// Getters take a column index from 0, or a column name in any letter case. A NULL
// column, a negative or too large index and an unknown name read as 0, false, a null
// QString / QByteArray, an invalid QDateTime or nullptr; objectForColumnIndex()
// answers QVariant::fromValue(nullptr) for them.

#include "core/sqdb/SQStatement.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QVariant>

#include <sqlite3.h>

#include <memory>
#include <optional>

class QObject;
class SQDatabase;

class SQResultSet {
public:
    // None when `statement` already serves another result set.
    static std::unique_ptr<SQResultSet> resultSetWithStatement(std::shared_ptr<SQStatement> statement,
                                                               SQDatabase* parentDB);
    ~SQResultSet(); // closes
    SQResultSet(const SQResultSet&) = delete;
    SQResultSet& operator=(const SQResultSet&) = delete;

    // Steps to the next row. False at the end or on failure; both close the result set.
    [[nodiscard]] bool next();
    [[nodiscard]] bool nextWithError(std::optional<platform::Error>* error);
    bool hasAnotherRow() const { return m_lastStep == SQLITE_ROW; }
    // Resets and lets go of the statement and forgets the connection. Closing twice is harmless.
    void close();

    int columnCount() const;
    QString columnNameForIndex(int columnIdx) const;
    // -1, with a warning, for a name that no column has.
    int columnIndexForName(const QString& columnName) const;
    const QHash<QString, int>& columnNameToIndexMap() const;

    int intForColumnIndex(int columnIdx) const;
    qint64 longForColumnIndex(int columnIdx) const;
    qint64 longLongIntForColumnIndex(int columnIdx) const;
    quint64 unsignedLongLongIntForColumnIndex(int columnIdx) const;
    bool boolForColumnIndex(int columnIdx) const;
    double doubleForColumnIndex(int columnIdx) const;
    QString stringForColumnIndex(int columnIdx) const;
    // SQLite's own UTF-8 bytes: valid until the next step or close.
    const char* UTF8StringForColumnIndex(int columnIdx) const;
    QDateTime dateForColumnIndex(int columnIdx) const;
    // A copy of the blob; an empty blob reads as a null QByteArray.
    QByteArray dataForColumnIndex(int columnIdx) const;
    // The blob without a copy: valid until the next step or close.
    QByteArray dataNoCopyForColumnIndex(int columnIdx) const;
    bool columnIndexIsNull(int columnIdx) const;
    // qint64 for integers, double for floats, QByteArray for blobs, QString otherwise.
    QVariant objectForColumnIndex(int columnIdx) const;

    int intForColumn(const QString& columnName) const;
    qint64 longForColumn(const QString& columnName) const;
    qint64 longLongIntForColumn(const QString& columnName) const;
    quint64 unsignedLongLongIntForColumn(const QString& columnName) const;
    bool boolForColumn(const QString& columnName) const;
    double doubleForColumn(const QString& columnName) const;
    QString stringForColumn(const QString& columnName) const;
    const char* UTF8StringForColumnName(const QString& columnName) const;
    QDateTime dateForColumn(const QString& columnName) const;
    QByteArray dataForColumn(const QString& columnName) const;
    QByteArray dataNoCopyForColumn(const QString& columnName) const;
    bool columnIsNull(const QString& columnName) const;
    QVariant objectForColumnName(const QString& columnName) const;

    QVariant operator[](int columnIdx) const { return objectForColumnIndex(columnIdx); }
    QVariant operator[](const QString& columnName) const { return objectForColumnName(columnName); }

    // The row by column name as SQLite gives it; none when the row has no columns.
    std::optional<QVariantMap> resultDictionary() const;
    // The same by lower-cased column name.
    std::optional<QVariantMap> resultDict() const;
    // Sets each non-NULL column on `object` as a QString property named after the column.
    void kvcMagic(QObject* object) const;

    const QString& query() const { return m_query; }
    void setQuery(const QString& query) { m_query = query; }
    const std::shared_ptr<SQStatement>& statement() const { return m_statement; }
    SQDatabase* parentDB() const { return m_parentDB; }
    void setParentDB(SQDatabase* parentDB) { m_parentDB = parentDB; }

private:
    SQResultSet(std::shared_ptr<SQStatement> statement, SQDatabase* parentDB);
    // The live statement handle; null once the result set or its statement is closed
    // (clearing the connection's statement cache closes statements in use too).
    sqlite3_stmt* handle() const { return m_statement ? m_statement->statement() : nullptr; }
    // The statement handle when `columnIdx` names a column of the current row, else null.
    // SQLite itself reads a NULL column as 0, 0.0 or no bytes.
    sqlite3_stmt* columnHandle(int columnIdx) const;
    // The same, and null for a NULL column.
    sqlite3_stmt* nonNullColumnHandle(int columnIdx) const;
    bool logsWarnings() const;
    bool hasDataColumns() const;

    SQDatabase* m_parentDB = nullptr; // not owned: the connection detaches us before it closes
    std::shared_ptr<SQStatement> m_statement;
    QString m_query;
    mutable std::optional<QHash<QString, int>> m_columnNameToIndexMap;
    int m_lastStep = SQLITE_OK;
    int m_rowColumnCount = 0; // columns of the current row; 0 when not on a row
};
