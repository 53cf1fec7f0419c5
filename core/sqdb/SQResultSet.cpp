/*
 * Steps a prepared SQLite statement row by row and converts the columns of the current row to Qt
 * types. nextWithError fetches a row and records how many columns may be read; the value getters
 * check their index against that count, and the getters by name look the index up first. The end
 * of the rows, a failed step, close() or destruction gives up the statement and informs the parent
 * database. From then on the value getters answer null, zero or empty values.
 */
#include "core/sqdb/SQResultSet.h"

#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQLog.h"
#include "core/sqdb/SQStatement.h"

#include <QObject>

using namespace Qt::StringLiterals;

std::unique_ptr<SQResultSet> SQResultSet::resultSetWithStatement(std::shared_ptr<SQStatement> statement,
                                                                 SQDatabase* parentDB) {
    // A statement has a single cursor, so two result sets stepping the same one would steal each
    // other's rows.
    if (!statement || statement->inUse()) {
        sqdb::assertionFailure(u"Invalid parameter not satisfying: ![statement inUse]"_s);
        return {};
    }
    return std::unique_ptr<SQResultSet>(new SQResultSet(std::move(statement), parentDB));
}

SQResultSet::SQResultSet(std::shared_ptr<SQStatement> statement, SQDatabase* parentDB)
    : m_parentDB(parentDB)
    , m_statement(std::move(statement)) {
    // Marks the statement as taken, which makes resultSetWithStatement refuse it for another
    // result set.
    m_statement->setInUse(true);
}

SQResultSet::~SQResultSet() {
    close();
}

// May be called repeatedly: both pointers are cleared the first time. The parent pointer is
// emptied before the callback runs, so a close() from within it does not notify the database
// twice.
void SQResultSet::close() {
    if (m_statement) {
        m_statement->reset();
        m_statement.reset();
    }
    m_rowColumnCount = 0;
    if (m_parentDB)
        std::exchange(m_parentDB, nullptr)->resultSetDidClose(this);
}

bool SQResultSet::logsWarnings() const {
    return !m_parentDB || m_parentDB->logsErrors();
}

bool SQResultSet::next() {
    return nextWithError(nullptr);
}

bool SQResultSet::nextWithError(std::optional<platform::Error>* error) {
    // A closed result set has no statement; stepping it is the misuse SQLite would report.
    sqlite3_stmt* stmt = handle();
    // Kept in a local so that the increment and the decrement reach the same database even if
    // m_parentDB changes during the step.
    SQDatabase* const stepping = stmt ? m_parentDB : nullptr;
    if (stepping)
        ++stepping->m_activeSteps;
    m_lastStep = stmt ? sqlite3_step(stmt) : SQLITE_MISUSE;
    if (stepping)
        --stepping->m_activeSteps;
    // Zero for every outcome but a row, which turns off the value getters once the rows have ended
    // or a step has failed.
    m_rowColumnCount = m_lastStep == SQLITE_ROW ? sqlite3_column_count(stmt) : 0;
    if (m_lastStep == SQLITE_ROW)
        return true;
    if (m_lastStep == SQLITE_DONE) {
        // Closing at the end frees the statement without waiting for the destructor. The caller's
        // error is left untouched, so false with no error means the rows ran out.
        close();
        return false;
    }
    // Read before close(), which resets the statement and drops the parent database that holds the
    // message.
    const QString message =
        m_parentDB ? m_parentDB->lastErrorMessage() : QString::fromUtf8(sqlite3_errstr(m_lastStep));
    // Nothing is retried here: a busy database ends the result set like the other failures, and
    // the query has to be run again.
    if (m_lastStep == SQLITE_BUSY || m_lastStep == SQLITE_LOCKED) {
        sqdb::logLine(u"%1:%2 Database busy (%3)"_s.arg(QLatin1StringView(Q_FUNC_INFO))
                          .arg(__LINE__)
                          .arg(m_parentDB ? m_parentDB->pathDescription() : u"(null)"_s));
        sqdb::logLine(u"Database busy"_s);
    } else if (m_lastStep == SQLITE_ERROR || m_lastStep == SQLITE_MISUSE) {
        sqdb::logLine(u"Error calling sqlite3_step (%1: %2) rs"_s.arg(m_lastStep).arg(message));
    } else {
        sqdb::logLine(u"Unknown error calling sqlite3_step (%1: %2) rs"_s.arg(m_lastStep).arg(message));
    }
    if (error) {
        *error = m_parentDB ? m_parentDB->lastError()
                            : platform::Error::withDescription(SQDatabase::ErrorDomain, SQLITE_MISUSE,
                                                               u"parentDB does not exist"_s);
    }
    close();
    return false;
}

// Columns.

int SQResultSet::columnCount() const {
    // Comes from the prepared statement, so it is known before the first row, unlike
    // m_rowColumnCount.
    sqlite3_stmt* stmt = handle();
    return stmt ? sqlite3_column_count(stmt) : 0;
}

QString SQResultSet::columnNameForIndex(int columnIdx) const {
    if (columnIdx < 0 || columnIdx >= columnCount())
        return {};
    return QString::fromUtf8(sqlite3_column_name(handle(), columnIdx));
}

const QHash<QString, int>& SQResultSet::columnNameToIndexMap() const {
    // Built at the first lookup and then kept. Keys are lower-cased, which makes lookups ignore
    // case, and of equal names the last wins: columns ID, name, id give id = 2 and name = 1.
    if (!m_columnNameToIndexMap) {
        QHash<QString, int> map;
        const int count = columnCount();
        for (int i = 0; i < count; ++i)
            map.insert(columnNameForIndex(i).toLower(), i);
        m_columnNameToIndexMap = std::move(map);
    }
    return *m_columnNameToIndexMap;
}

int SQResultSet::columnIndexForName(const QString& columnName) const {
    const int index = columnNameToIndexMap().value(columnName.toLower(), -1);
    if (index < 0 && logsWarnings())
        sqdb::logLine(u"Warning: I could not find the column named '%1'."_s.arg(columnName));
    return index;
}

sqlite3_stmt* SQResultSet::columnHandle(int columnIdx) const {
    // SQLite leaves column reads off a row, or out of range, undefined: answer none for them.
    // The column count is taken at each step: a re-prepared statement may change it.
    return columnIdx >= 0 && columnIdx < m_rowColumnCount ? handle() : nullptr;
}

sqlite3_stmt* SQResultSet::nonNullColumnHandle(int columnIdx) const {
    sqlite3_stmt* handle = columnHandle(columnIdx);
    return handle && sqlite3_column_type(handle, columnIdx) != SQLITE_NULL ? handle : nullptr;
}

// Getters by index.

int SQResultSet::intForColumnIndex(int columnIdx) const {
    sqlite3_stmt* handle = columnHandle(columnIdx);
    // SQLite returns the low 32 bits of a larger integer, so 4294967301 reads as 5; use the 64-bit
    // getters for such values. A NULL column also gives 0.
    return handle ? sqlite3_column_int(handle, columnIdx) : 0;
}

qint64 SQResultSet::longForColumnIndex(int columnIdx) const {
    return longLongIntForColumnIndex(columnIdx);
}

qint64 SQResultSet::longLongIntForColumnIndex(int columnIdx) const {
    sqlite3_stmt* handle = columnHandle(columnIdx);
    return handle ? sqlite3_column_int64(handle, columnIdx) : 0;
}

quint64 SQResultSet::unsignedLongLongIntForColumnIndex(int columnIdx) const {
    // Keeps the 64 bits and only changes their reading: a stored -1 comes back as
    // 18446744073709551615.
    return quint64(longLongIntForColumnIndex(columnIdx));
}

bool SQResultSet::boolForColumnIndex(int columnIdx) const {
    return intForColumnIndex(columnIdx) != 0;
}

double SQResultSet::doubleForColumnIndex(int columnIdx) const {
    sqlite3_stmt* handle = columnHandle(columnIdx);
    return handle ? sqlite3_column_double(handle, columnIdx) : 0.0;
}

QString SQResultSet::stringForColumnIndex(int columnIdx) const {
    sqlite3_stmt* handle = columnHandle(columnIdx);
    if (!handle)
        return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(handle, columnIdx));
    // The size is asked for after the text, because fetching the text may convert the value and
    // change its length. Passing the size also keeps text after an embedded zero byte.
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(handle, columnIdx)) : QString();
}

const char* SQResultSet::UTF8StringForColumnIndex(int columnIdx) const {
    sqlite3_stmt* handle = columnHandle(columnIdx);
    // The memory belongs to SQLite: the pointer ends with the next step or close, or when another
    // getter converts the same column.
    return handle ? reinterpret_cast<const char*>(sqlite3_column_text(handle, columnIdx)) : nullptr;
}

QDateTime SQResultSet::dateForColumnIndex(int columnIdx) const {
    sqlite3_stmt* handle = nonNullColumnHandle(columnIdx);
    if (!handle)
        return {};
    // With a date formatter the column is parsed as text. Otherwise it holds seconds since 1970 in
    // UTC, fractions included: 1.5 becomes 1500 milliseconds.
    if (m_parentDB && m_parentDB->hasDateFormatter())
        return m_parentDB->dateFromString(stringForColumnIndex(columnIdx));
    const double seconds = sqlite3_column_double(handle, columnIdx);
    return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0), Qt::UTC);
}

QByteArray SQResultSet::dataForColumnIndex(int columnIdx) const {
    const QByteArray bytes = dataNoCopyForColumnIndex(columnIdx);
    // Copies the bytes, so unlike the no-copy variant the result outlives the next step.
    return bytes.isNull() ? QByteArray() : QByteArray(bytes.constData(), bytes.size());
}

QByteArray SQResultSet::dataNoCopyForColumnIndex(int columnIdx) const {
    sqlite3_stmt* handle = columnHandle(columnIdx);
    if (!handle)
        return {};
    const void* bytes = sqlite3_column_blob(handle, columnIdx);
    const int size = sqlite3_column_bytes(handle, columnIdx);
    // An empty blob and NULL both give a null array here; columnIndexIsNull tells them apart.
    if (!bytes || size <= 0)
        return {};
    // Wraps SQLite's own buffer, so the array must not be used after the next step or close.
    return QByteArray::fromRawData(static_cast<const char*>(bytes), size);
}

bool SQResultSet::columnIndexIsNull(int columnIdx) const {
    // Also true when there is no current row or the index is out of range, hence for an unknown
    // column name too.
    return nonNullColumnHandle(columnIdx) == nullptr;
}

QVariant SQResultSet::objectForColumnIndex(int columnIdx) const {
    sqlite3_stmt* handle = nonNullColumnHandle(columnIdx);
    if (!handle)
        return QVariant::fromValue(nullptr);
    // The type is read before any value, since SQLite leaves it undefined after a conversion. NULL
    // was handled above, so the default case is text.
    switch (sqlite3_column_type(handle, columnIdx)) {
    case SQLITE_INTEGER:
        return qint64(sqlite3_column_int64(handle, columnIdx));
    case SQLITE_FLOAT:
        return sqlite3_column_double(handle, columnIdx);
    case SQLITE_BLOB:
        return dataForColumnIndex(columnIdx);
    default:
        return stringForColumnIndex(columnIdx);
    }
}

// Getters by name.

int SQResultSet::intForColumn(const QString& columnName) const {
    // Like the other getters by name, this passes on the -1 of an unknown column; the index check
    // then turns it into the same answer as a missing value.
    return intForColumnIndex(columnIndexForName(columnName));
}
qint64 SQResultSet::longForColumn(const QString& columnName) const {
    return longForColumnIndex(columnIndexForName(columnName));
}
qint64 SQResultSet::longLongIntForColumn(const QString& columnName) const {
    return longLongIntForColumnIndex(columnIndexForName(columnName));
}
quint64 SQResultSet::unsignedLongLongIntForColumn(const QString& columnName) const {
    return unsignedLongLongIntForColumnIndex(columnIndexForName(columnName));
}
bool SQResultSet::boolForColumn(const QString& columnName) const {
    return boolForColumnIndex(columnIndexForName(columnName));
}
double SQResultSet::doubleForColumn(const QString& columnName) const {
    return doubleForColumnIndex(columnIndexForName(columnName));
}
QString SQResultSet::stringForColumn(const QString& columnName) const {
    return stringForColumnIndex(columnIndexForName(columnName));
}
const char* SQResultSet::UTF8StringForColumnName(const QString& columnName) const {
    return UTF8StringForColumnIndex(columnIndexForName(columnName));
}
QDateTime SQResultSet::dateForColumn(const QString& columnName) const {
    return dateForColumnIndex(columnIndexForName(columnName));
}
QByteArray SQResultSet::dataForColumn(const QString& columnName) const {
    return dataForColumnIndex(columnIndexForName(columnName));
}
QByteArray SQResultSet::dataNoCopyForColumn(const QString& columnName) const {
    return dataNoCopyForColumnIndex(columnIndexForName(columnName));
}
bool SQResultSet::columnIsNull(const QString& columnName) const {
    return columnIndexIsNull(columnIndexForName(columnName));
}
QVariant SQResultSet::objectForColumnName(const QString& columnName) const {
    return objectForColumnIndex(columnIndexForName(columnName));
}

// Whole rows.

bool SQResultSet::hasDataColumns() const {
    // Counts the columns of the current row, not of the statement, so it is zero before the first
    // next() and after the last row.
    if (handle() && sqlite3_data_count(handle()) > 0)
        return true;
    if (logsWarnings())
        sqdb::logLine(u"Warning: There seem to be no columns in this set."_s);
    return false;
}

std::optional<QVariantMap> SQResultSet::resultDictionary() const {
    if (!hasDataColumns())
        return std::nullopt;
    QVariantMap row;
    // Keys keep the spelling of the query. Of two columns with exactly the same name, the later
    // value replaces the earlier one.
    for (int i = 0; i < columnCount(); ++i)
        row.insert(columnNameForIndex(i), objectForColumnIndex(i));
    return row;
}

std::optional<QVariantMap> SQResultSet::resultDict() const {
    if (!hasDataColumns())
        return std::nullopt;
    QVariantMap row;
    // Goes through the lookup map, so the keys are lower-cased: UserId appears as userid, whereas
    // resultDictionary() keeps UserId.
    const QHash<QString, int>& map = columnNameToIndexMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        row.insert(it.key(), objectForColumnIndex(it.value()));
    return row;
}

void SQResultSet::kvcMagic(QObject* object) const {
    if (!object || !handle())
        return;
    for (int i = 0; i < columnCount(); ++i) {
        const char* text = UTF8StringForColumnIndex(i);
        // A NULL column leaves the property as it was. Values are passed as strings, which Qt
        // converts to the type of a declared property where it can; an undeclared name becomes a
        // dynamic property.
        if (text)
            object->setProperty(sqlite3_column_name(handle(), i), QString::fromUtf8(text));
    }
}
