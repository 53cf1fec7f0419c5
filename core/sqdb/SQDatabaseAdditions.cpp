// Additions to SQDatabase: single-value queries, schema questions and pragmas.

#include "core/sqdb/SQDatabase.h"

#include "core/sqdb/SQLog.h"
#include "core/sqdb/SQResultSet.h"

using namespace Qt::StringLiterals;

namespace {

// Runs a query and reads column 0 of its first row with `read`; no row gives T{}.
template <typename T, typename Read>
T valueForQuery(SQDatabase& database, const QString& sql, const QVariantList& arguments, Read read) {
    T value{};
    if (auto resultSet = database.executeQuery(sql, arguments)) {
        if (resultSet->next())
            value = read(*resultSet);
        resultSet->close();
    }
    return value;
}

// Whether the query answers a row; also runs a pragma that sets a value and may answer it.
bool hasRow(SQDatabase& database, const QString& sql, const QVariantList& arguments = {}) {
    return valueForQuery<bool>(database, sql, arguments, [](SQResultSet&) { return true; });
}

QString quotedLiteral(QString text) {
    return u'\'' + text.replace(u'\'', u"''"_s) + u'\'';
}

quint32 fourCharCode(const QString& quotedCode) {
    // Only the form 'abcd' (four characters in single quotes) has a code.
    if (quotedCode.size() != 6 || !quotedCode.startsWith(u'\'') || !quotedCode.endsWith(u'\''))
        return 0;
    const QByteArray bytes = quotedCode.mid(1, 4).toLatin1();
    quint32 code = 0;
    for (const char byte : bytes)
        code = (code << 8) | quint8(byte);
    return code;
}

} // namespace

QString SQDatabase::stringForQuery(const QString& sql, const QVariantList& arguments) {
    return valueForQuery<QString>(*this, sql, arguments,
                                  [](SQResultSet& rs) { return rs.stringForColumnIndex(0); });
}

int SQDatabase::intForQuery(const QString& sql, const QVariantList& arguments) {
    return valueForQuery<int>(*this, sql, arguments, [](SQResultSet& rs) { return rs.intForColumnIndex(0); });
}

qint64 SQDatabase::longForQuery(const QString& sql, const QVariantList& arguments) {
    return valueForQuery<qint64>(*this, sql, arguments,
                                 [](SQResultSet& rs) { return rs.longForColumnIndex(0); });
}

bool SQDatabase::boolForQuery(const QString& sql, const QVariantList& arguments) {
    return valueForQuery<bool>(*this, sql, arguments,
                               [](SQResultSet& rs) { return rs.boolForColumnIndex(0); });
}

double SQDatabase::doubleForQuery(const QString& sql, const QVariantList& arguments) {
    return valueForQuery<double>(*this, sql, arguments,
                                 [](SQResultSet& rs) { return rs.doubleForColumnIndex(0); });
}

QByteArray SQDatabase::dataForQuery(const QString& sql, const QVariantList& arguments) {
    return valueForQuery<QByteArray>(*this, sql, arguments,
                                     [](SQResultSet& rs) { return rs.dataForColumnIndex(0); });
}

QDateTime SQDatabase::dateForQuery(const QString& sql, const QVariantList& arguments) {
    return valueForQuery<QDateTime>(*this, sql, arguments,
                                    [](SQResultSet& rs) { return rs.dateForColumnIndex(0); });
}

bool SQDatabase::tableExists(const QString& tableName) {
    return hasRow(*this, u"select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?"_s,
                  {tableName.toLower()});
}

std::unique_ptr<SQResultSet> SQDatabase::getSchema() {
    return executeQuery(
        u"SELECT type, name, tbl_name, rootpage, sql FROM (SELECT * FROM sqlite_master UNION ALL "
        u"SELECT * FROM sqlite_temp_master) WHERE type != 'meta' AND name NOT LIKE 'sqlite_%' "
        u"ORDER BY tbl_name, type DESC, name"_s);
}

std::unique_ptr<SQResultSet> SQDatabase::getTableSchema(const QString& tableName) {
    // The name is quoted as a literal, so that a quote in it cannot end the pragma early.
    return executeQuery(u"pragma table_info(%1)"_s.arg(quotedLiteral(tableName)));
}

bool SQDatabase::columnExistsInTableWithName(const QString& columnName, const QString& tableName) {
    const QString wanted = columnName.toLower();
    auto resultSet = getTableSchema(tableName);
    if (!resultSet)
        return false;
    bool found = false;
    while (!found && resultSet->next())
        found = resultSet->stringForColumn(u"name"_s).toLower() == wanted;
    resultSet->close();
    return found;
}

bool SQDatabase::columnExistsColumnName(const QString& tableName, const QString& columnName) {
    return columnExistsInTableWithName(columnName, tableName);
}

quint32 SQDatabase::applicationID() {
    return quint32(intForQuery(u"pragma application_id"_s));
}

void SQDatabase::setApplicationID(quint32 applicationID) {
    hasRow(*this, u"pragma application_id=%1"_s.arg(qint32(applicationID)));
}

QString SQDatabase::applicationIDString() {
    const quint32 code = applicationID();
    const char bytes[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return QString::fromLatin1(bytes, 4);
}

void SQDatabase::setApplicationIDString(const QString& code) {
    if (code.size() != 4) {
        sqdb::logLine(u"setApplicationIDString: string passed is not exactly 4 chars long. (was %1)"_s.arg(
            code.size()));
    }
    setApplicationID(fourCharCode(u"'%1'"_s.arg(code)));
}

quint32 SQDatabase::userVersion() {
    return quint32(intForQuery(u"pragma user_version"_s));
}

void SQDatabase::setUserVersion(quint32 version) {
    hasRow(*this, u"pragma user_version = %1"_s.arg(qint32(version)));
}

bool SQDatabase::validateSQL(const QString& sql, std::optional<platform::Error>* error) {
    if (!databaseExists(error))
        return false;
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* handle = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &handle, nullptr);
    if (rc != SQLITE_OK && error) {
        *error =
            platform::Error::withDescription(u"NSCocoaErrorDomain"_s, lastErrorCode(), lastErrorMessage());
    }
    sqlite3_finalize(handle);
    return rc == SQLITE_OK;
}
