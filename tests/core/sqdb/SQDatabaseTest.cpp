// Opening and closing, failures, binding of every value kind, statements and the cache.

#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQResultSet.h"
#include "core/sqdb/SQStatement.h"
#include "tests/core/sqdb/SqdbTestSupport.h"

#include <QFile>
#include <QUrl>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Each test starts with an open connection and an empty table t. Many of them drive db through a
// failure and then check three things together: the return value, the error handed back and the
// captured log lines.
class SQDatabaseTest : public SqdbTest {
protected:
    void SetUp() override {
        db = SQDatabase::databaseWithPath(path(u"test.db"_s));
        ASSERT_TRUE(db->open());
        // v is declared without a type, so SQLite converts nothing on the way in and typeof(v)
        // shows the type the binding chose. id is an alias of the row id and counts up from 1 when
        // left out.
        ASSERT_TRUE(db->executeUpdate(u"create table t (id integer primary key, name text, v)"_s));
    }

    int rowCount() { return db->intForQuery(u"select count(*) from t"_s); }

    std::shared_ptr<SQDatabase> db;
};

TEST_F(SQDatabaseTest, PathDecidesWhereTheDatabaseLives) {
    auto memory = SQDatabase::databaseWithPath();
    auto temporary = SQDatabase::databaseWithPath(u""_s);
    auto file = SQDatabase::databaseWithPath(path(u"file.db"_s));
    EXPECT_FALSE(QFile::exists(path(u"file.db"_s))) << "nothing is touched before opening";
    // The same steps must work for a database without a path, one with an empty path and one in a
    // named file; only the last is expected to appear under its name.
    for (const auto& database : {memory, temporary, file}) {
        ASSERT_TRUE(database->open());
        EXPECT_TRUE(database->open()) << "opening an open connection succeeds at once";
        EXPECT_TRUE(database->executeUpdate(u"create table x (a)"_s));
        EXPECT_TRUE(database->goodConnection());
    }
    EXPECT_FALSE(memory->databasePath().has_value());
    EXPECT_TRUE(QFile::exists(path(u"file.db"_s)));
    EXPECT_TRUE(file->close());
    EXPECT_TRUE(file->close()) << "closing a closed connection succeeds";
    EXPECT_FALSE(file->goodConnection());
}

TEST_F(SQDatabaseTest, FileThatCannotBeOpenedFailsEveryTime) {
    LogCapture log;
    SQDatabase missingFolder(path(u"no/such/folder/x.db"_s));
    EXPECT_FALSE(missingFolder.open());
    // The error code stays readable although the open failed; the 14 in the log line below is the
    // same SQLITE_CANTOPEN.
    EXPECT_EQ(missingFolder.lastErrorCode(), SQLITE_CANTOPEN);
    EXPECT_TRUE(log.contains(u"error opening!: 14"_s));
    EXPECT_FALSE(missingFolder.open()) << "a failed open must not leave a handle that looks open";
    EXPECT_FALSE(missingFolder.isOpen());

    SQDatabase readOnlyMissing(path(u"absent.db"_s));
    // Read-only flags leave out SQLITE_OPEN_CREATE, so a missing file is an error and must not be
    // created as a side effect.
    EXPECT_FALSE(readOnlyMissing.openWithFlags(SQLITE_OPEN_READONLY));
    EXPECT_FALSE(QFile::exists(path(u"absent.db"_s)));
}

TEST_F(SQDatabaseTest, FileThatIsNotADatabaseFailsItsStatements) {
    QFile garbage(path(u"garbage.db"_s));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // These bytes do not begin with the SQLite header, so the first statement that reads the file
    // fails with SQLITE_NOTADB, which the log shows as 26.
    garbage.write(QByteArray(4096, 'x'));
    // Closing writes out what QFile has buffered, so that SQLite finds the full content.
    garbage.close();

    LogCapture log;
    SQDatabase database(garbage.fileName());
    ASSERT_TRUE(database.open()) << "SQLite reads the file lazily";
    EXPECT_FALSE(database.goodConnection());
    std::optional<platform::Error> error;
    EXPECT_FALSE(database.executeUpdate(u"create table x (a)"_s, {}, &error));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), SQLITE_NOTADB);
    EXPECT_EQ(error->domain(), u"SQDatabase"_s);
    EXPECT_EQ(database.executeQuery(u"select * from sqlite_master"_s), nullptr);
    EXPECT_TRUE(log.contains(u"DB Error: 26"_s));
    EXPECT_TRUE(log.contains(u"DB Path: "_s + garbage.fileName()));
}

TEST_F(SQDatabaseTest, ClosedConnectionRefusesWorkWithAnError) {
    db->close();
    LogCapture log;
    std::optional<platform::Error> error;
    EXPECT_FALSE(db->executeUpdate(u"insert into t (name) values (?)"_s, {u"a"_s}, &error));
    EXPECT_TRUE(error.has_value());
    EXPECT_EQ(db->executeQuery(u"select 1"_s), nullptr);
    EXPECT_FALSE(db->executeStatements(u"select 1"_s));
    EXPECT_EQ(db->changes(), 0);
    // The count is exact: making one of the calls above log once more, or no longer, breaks this
    // check.
    EXPECT_EQ(log.count(u"is not open."_s), 3);
}

// A plain TEST, since no open database is needed. GoogleTest runs suites whose names end in
// DeathTest before the others.
TEST(SQDatabaseDeathTest, CrashOnErrorsEndsTheProcessOnMisuse) {
    // In this style the child process starts the test binary afresh instead of going on from a
    // fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SQDatabase closed;
    closed.setCrashOnErrors(true);
    // The call runs in a child process, which has to die and leave the text on its standard error
    // output; this process carries on.
    EXPECT_DEATH((void)closed.executeQuery(u"select 1"_s), "is not open");
}

// One row of the binding table: a value to bind, the name SQLite's typeof() must give for what was
// stored, and the variant that must come back. The label names the case in failures and also
// serves as the key in the name column.
struct BindCase {
    const char* label;
    QVariant value;
    const char* storedType;
    QVariant readBack; // objectForColumnIndex() of the stored value
};

TEST_F(SQDatabaseTest, EveryValueKindBindsAndReadsBack) {
    // The length is given because the data holds a zero byte, at which a plain C string would end.
    const QByteArray bytes("a\0b\xff", 4);
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'600'000'000'250, Qt::UTC);
    // Integer kinds all come back as qint64. The largest quint64 keeps its 64 bits and so reads as
    // -1. A date becomes seconds since the epoch: 1'600'000'000'250 ms is 1'600'000'000.25, a
    // fraction a double holds exactly, so comparing with == works.
    const std::vector<BindCase> cases = {
        {"invalid", QVariant(), "null", QVariant::fromValue(nullptr)},
        {"nullptr", QVariant::fromValue(nullptr), "null", QVariant::fromValue(nullptr)},
        {"bool", true, "integer", qint64(1)},
        {"char", QVariant::fromValue<char>('A'), "integer", qint64(65)},
        {"unsigned char", QVariant::fromValue<uchar>(200), "integer", qint64(200)},
        {"short", QVariant::fromValue<short>(-5), "integer", qint64(-5)},
        {"unsigned short", QVariant::fromValue<ushort>(65535), "integer", qint64(65535)},
        {"int", -7, "integer", qint64(-7)},
        {"unsigned int", 4'000'000'000u, "integer", qint64(4'000'000'000)},
        {"int64", std::numeric_limits<qint64>::min(), "integer", std::numeric_limits<qint64>::min()},
        {"uint64 above int64", std::numeric_limits<quint64>::max(), "integer", qint64(-1)},
        {"long", QVariant::fromValue<long>(1L << 40), "integer", qint64(1) << 40},
        {"float", 1.5f, "real", 1.5},
        {"double", 0.1, "real", 0.1},
        {"text", u"h\u00e9llo \u2713"_s, "text", u"h\u00e9llo \u2713"_s},
        {"empty text", u""_s, "text", u""_s},
        {"data", bytes, "blob", bytes},
        {"date", date, "real", 1'600'000'000.25},
        {"other type", QUrl(u"http://x/y?z"_s), "text", u"http://x/y?z"_s},
    };
    for (const BindCase& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(db->executeUpdate(u"insert into t (name, v) values (?, ?)"_s,
                                      {QString::fromLatin1(c.label), c.value}));
        // Rows of earlier cases stay in the table, so each case picks its own by label.
        auto rs =
            db->executeQuery(u"select typeof(v), v from t where name = ?"_s, {QString::fromLatin1(c.label)});
        ASSERT_TRUE(rs && rs->next());
        EXPECT_EQ(rs->stringForColumnIndex(0), QString::fromLatin1(c.storedType));
        const QVariant read = rs->objectForColumnIndex(1);
        EXPECT_EQ(read, c.readBack);
        // The type is checked apart from the value, because QVariant compares numbers across
        // types: an int -7 would equal a qint64 -7.
        EXPECT_EQ(read.typeId(), c.readBack.typeId());
    }
}

TEST_F(SQDatabaseTest, EdgeValuesReadBackThroughTheirGetters) {
    // The ids are set by hand so that the ordered query below meets the rows in a known order.
    ASSERT_TRUE(db->executeUpdate(u"insert into t (id, name, v) values (1, ?, ?)"_s,
                                  {u"u64"_s, std::numeric_limits<quint64>::max()}));
    ASSERT_TRUE(
        db->executeUpdate(u"insert into t (id, name, v) values (2, ?, ?)"_s, {u"empty"_s, QByteArray()}));
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1'234'567'890'123, Qt::UTC);
    ASSERT_TRUE(db->executeUpdate(u"insert into t (id, name, v) values (3, ?, ?)"_s, {u"date"_s, date}));

    auto rs = db->executeQuery(u"select v from t order by id"_s);
    ASSERT_TRUE(rs && rs->next());
    // The unsigned getter turns the stored -1 back into 18446744073709551615.
    EXPECT_EQ(rs->unsignedLongLongIntForColumnIndex(0), std::numeric_limits<quint64>::max());
    ASSERT_TRUE(rs->next());
    EXPECT_FALSE(rs->columnIndexIsNull(0)) << "an empty buffer is a zero-length blob, not NULL";
    EXPECT_TRUE(rs->dataForColumnIndex(0).isNull());
    ASSERT_TRUE(rs->next());
    // The date went in as a double of about 1234567890.123, so the getter has to arrive at the
    // same millisecond again.
    EXPECT_EQ(rs->dateForColumnIndex(0), date);
}

TEST_F(SQDatabaseTest, DateFormatStoresDatesAsText) {
    // With a format set, the connection writes bound dates as text and parses them with the same
    // format when reading.
    db->setDateFormat(SQDatabase::storeableDateFormat(u"yyyy-MM-dd HH:mm:ss"_s));
    // 02:30 does not exist in many local zones on this day; the format works in UTC.
    const QDateTime date(QDate(2021, 3, 28), QTime(2, 30, 5), Qt::UTC);
    ASSERT_TRUE(db->executeUpdate(u"insert into t (name, v) values ('d', ?)"_s, {date}));
    EXPECT_EQ(db->stringForQuery(u"select v from t"_s), u"2021-03-28 02:30:05"_s);
    EXPECT_EQ(db->dateForQuery(u"select v from t"_s), date);
    // Text that does not fit the format gives an invalid date rather than a partly parsed one.
    EXPECT_EQ(db->dateFromString(u"not a date"_s), QDateTime());
}

TEST_F(SQDatabaseTest, BoundTextStaysAliveUntilTheQueryIsStepped) {
    // The last character takes two bytes in UTF-8, so the text is 30'002 bytes long: a length
    // counted in characters would cut it short.
    const QString text = QString(u'x').repeated(30'000) + u"\u00e9"_s;
    // executeQuery() binds but does not step, so SQLite reads these values only at next().
    // Something that lives as long as the statement must own the bytes, or the step would read
    // freed memory.
    auto rs = db->executeQuery(u"select ?, ?"_s, {QString(text), QByteArray(20'000, 'b')});
    ASSERT_TRUE(rs);
    // The argument list and its converted bytes are gone; the statement still reads them.
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->stringForColumnIndex(0), text);
    EXPECT_EQ(rs->dataForColumnIndex(1), QByteArray(20'000, 'b'));
}

TEST_F(SQDatabaseTest, BindCountMismatchRunsNothing) {
    LogCapture log;
    std::optional<platform::Error> error;
    EXPECT_FALSE(db->executeUpdate(u"insert into t (name, v) values (?, ?)"_s, {u"only one"_s}, &error));
    EXPECT_TRUE(error.has_value());
    EXPECT_TRUE(
        log.contains(u"Error: the bind count (1) is not correct for the # of variables in the query (2)"_s));
    // Queries check the count too, with their own message, and give no result set.
    EXPECT_EQ(db->executeQuery(u"select * from t where name = ? and v = ?"_s, {u"a"_s}), nullptr);
    EXPECT_TRUE(log.contains(u"the bind count is not correct for the # of variables (executeQuery)"_s));

    // Two keys for two parameters, so the count alone would pass; what fails is that no parameter
    // is called nope. Keys are written without the colon used in the SQL.
    const QVariantMap wrongKey{{u"name"_s, u"n"_s}, {u"nope"_s, 1}};
    EXPECT_FALSE(db->executeUpdate(u"insert into t (name, v) values (:name, :v)"_s, wrongKey));
    EXPECT_TRUE(log.contains(u"Could not find index for nope"_s));
    // Neither refused insert may have stored a row with the missing value left as NULL.
    EXPECT_EQ(rowCount(), 0);

    const QVariantMap named{{u"name"_s, u"n"_s}, {u"v"_s, 3}};
    EXPECT_TRUE(db->executeUpdate(u"insert into t (name, v) values (:name, :v)"_s, named));
    EXPECT_EQ(db->intForQuery(u"select v from t where name = 'n'"_s), 3);
}

TEST_F(SQDatabaseTest, FailedStatementsReportSQLiteErrors) {
    ASSERT_TRUE(db->executeUpdate(u"insert into t (id) values (1)"_s));
    LogCapture log;
    std::optional<platform::Error> error;
    // The empty list stands in for the arguments so that the error can be passed after it.
    EXPECT_FALSE(db->executeUpdate(u"insert into t (id) values (1)"_s, {}, &error));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), SQLITE_CONSTRAINT);
    EXPECT_EQ(db->lastErrorCode(), SQLITE_CONSTRAINT);
    EXPECT_TRUE(db->hadError());

    // Cleared so that the check below cannot be met by the error of the previous statement.
    error.reset();
    EXPECT_EQ(db->executeQuery(u"select nope from t"_s, {}, &error), nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->localizedDescription().contains(u"nope"_s));
    EXPECT_TRUE(log.contains(u"DB Query: select nope from t"_s));

    // The table has one row by now, so the step yields it, and that alone makes the update fail.
    EXPECT_FALSE(db->executeUpdate(u"select * from t"_s)) << "an update must not yield rows";
    EXPECT_TRUE(log.contains(u"A executeUpdate is being called with a query string 'select * from t'"_s));

    db->setLogsErrors(false);
    // The capture already holds lines from the failures above, so the quiet failure is judged by
    // the count not growing.
    const int before = int(log.lines().size());
    EXPECT_FALSE(db->executeUpdate(u"insert into t (id) values (1)"_s));
    EXPECT_EQ(log.lines().size(), before) << "error lines are off with logsErrors off";
}

TEST_F(SQDatabaseTest, ChangesAndLastInsertRowId) {
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(db->executeUpdate(u"insert into t (name) values (?)"_s, {QString::fromLatin1(name)}));
    EXPECT_EQ(db->lastInsertRowId(), 3);
    // Matches a and c but not b, hence 2 changes.
    ASSERT_TRUE(db->executeUpdate(u"update t set v = 1 where name != ?"_s, {u"b"_s}));
    EXPECT_EQ(db->changes(), 2);
}

TEST_F(SQDatabaseTest, ConnectionInUseRefusesReentry) {
    LogCapture log;
    bool innerQueryRefused = false;
    // Starts at -1 so that the 0 expected below must come from the refused call and not from the
    // variable never being set.
    int innerChanges = -1;
    // SQLite calls this function while the insert is being stepped, so both calls inside reach the
    // connection in the middle of its own statement.
    ASSERT_TRUE(db->makeFunctionNamed(u"reenter"_s, 0, [&](sqlite3_context* context, int, sqlite3_value**) {
        innerQueryRefused = db->executeQuery(u"select 1"_s) == nullptr;
        innerChanges = db->changes();
        sqlite3_result_int(context, 7);
    }));
    ASSERT_TRUE(db->executeUpdate(u"insert into t (v) values (reenter())"_s));
    EXPECT_TRUE(innerQueryRefused);
    EXPECT_EQ(innerChanges, 0);
    // One line for each of the two refused calls.
    EXPECT_EQ(log.count(u"is currently in use."_s), 2);
    EXPECT_EQ(db->intForQuery(u"select v from t"_s), 7) << "the outer statement still ran";
}

TEST_F(SQDatabaseTest, CloseFromInsideARunningStatementIsRefused) {
    std::vector<bool> closed;
    // Keeps the answer of each attempt, so the test can check both how often close() was tried and
    // that it was refused.
    const auto closeNow = [&] { closed.push_back(db->close()); };
    ASSERT_TRUE(db->makeFunctionNamed(u"closer"_s, 0, [&](sqlite3_context* context, int, sqlite3_value**) {
        closeNow();
        sqlite3_result_int(context, 1);
    }));
    LogCapture log;
    // From a user function inside an update and inside a result set's step, and from
    // a batch's row callback.
    EXPECT_TRUE(db->executeUpdate(u"insert into t (v) values (closer())"_s));
    // The table holds exactly one row, so the function runs once in this query, as it did in the
    // insert, and the batch callback below also runs once: three attempts in all.
    auto rs = db->executeQuery(u"select closer() from t"_s);
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 1);
    EXPECT_TRUE(db->executeStatements(u"select v from t"_s, [&](const QVariantMap&) {
        closeNow();
        // Zero tells the batch to go on, so the callback does not itself make the run fail.
        return 0;
    }));
    EXPECT_EQ(closed, std::vector<bool>(3, false));
    EXPECT_EQ(log.count(u"is currently in use."_s), 3);
    EXPECT_TRUE(db->isOpen());
    EXPECT_EQ(rowCount(), 1);
    // Between steps the connection is not in use, so close() succeeds although rs is still on a
    // row, and it closes rs too.
    EXPECT_TRUE(db->close());
    EXPECT_FALSE(rs->next()) << "the result set was closed with its connection";
}

TEST_F(SQDatabaseTest, UserFunctionReceivesItsArguments) {
    // An argument count of -1 registers the function for any number of arguments.
    ASSERT_TRUE(
        db->makeFunctionNamed(u"joined"_s, -1, [](sqlite3_context* context, int argc, sqlite3_value** argv) {
            QString text;
            for (int i = 0; i < argc; ++i)
                text += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(argv[i])));
            const QByteArray utf8 = text.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes at once, which is needed because utf8
            // is gone when the function returns.
            sqlite3_result_text(context, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }));
    // Mixes a bound value, a number and a literal; sqlite3_value_text() gives the number as text,
    // hence a2c.
    EXPECT_EQ(db->stringForQuery(u"select joined(?, 2, 'c')"_s, {u"a"_s}), u"a2c"_s);
}

TEST_F(SQDatabaseTest, StatementCacheReusesIdleStatements) {
    db->setShouldCacheStatements(true);
    const QString insert = u"insert into t (name, v) values (?, ?)"_s;
    // Texts of falling lengths through one reused statement: nothing of a longer
    // earlier value may leak into a later one.
    const QStringList names{u"a rather long first name \u00e9"_s, u"mid"_s, u""_s};
    for (const QString& name : names)
        ASSERT_TRUE(db->executeUpdate(insert, {name, QString(name).repeated(2)}));
    ASSERT_EQ(db->cachedStatements().value(insert).size(), 1);
    // One statement for the SQL text, used for all three inserts, shows that it went back to the
    // cache after each of them.
    EXPECT_EQ(db->cachedStatements().value(insert).first()->useCount(), 3);

    const QString select = u"select name, v from t order by id"_s;
    // Both result sets stay open at once, so the second query finds the cached statement busy and
    // has to prepare another for the same text.
    auto first = db->executeQuery(select);
    auto second = db->executeQuery(select);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->statement(), second->statement()) << "a statement in use is not handed out twice";
    // first stops on row 1 while second goes on to row 2, which shows that the two walk
    // independently.
    ASSERT_TRUE(first->next() && second->next() && second->next());
    EXPECT_EQ(first->stringForColumnIndex(0), names[0]);
    EXPECT_EQ(second->stringForColumnIndex(0), names[1]);
    EXPECT_EQ(second->stringForColumnIndex(1), u"midmid"_s);
    ASSERT_TRUE(second->next());
    EXPECT_EQ(second->stringForColumnIndex(0), u""_s);
    // Giving up the result set frees its statement, so the third query reuses one and the cache
    // stays at two entries for this text.
    first.reset();
    auto third = db->executeQuery(select);
    ASSERT_TRUE(third && third->next());
    EXPECT_EQ(third->stringForColumnIndex(0), names[0])
        << "a reused statement starts again from its first row";
    EXPECT_EQ(db->cachedStatements().value(select).size(), 2);

    db->clearCachedStatements(); // also closes the statement that `third` walks
    EXPECT_FALSE(third->next());
    EXPECT_TRUE(third->stringForColumnIndex(0).isNull());
    // The cache was just emptied, so the insert is prepared anew and stands there as a single
    // entry.
    ASSERT_TRUE(db->executeUpdate(insert, {u"after"_s, 1}));
    EXPECT_EQ(db->cachedStatements().value(insert).size(), 1);

    db->setShouldCacheStatements(false);
    EXPECT_TRUE(db->cachedStatements().isEmpty());
}

TEST_F(SQDatabaseTest, CloseEndsOpenResultSetsAndLeakedStatements) {
    ASSERT_TRUE(db->executeUpdate(u"insert into t (name) values ('a'), ('b')"_s));
    auto rs = db->executeQuery(u"select name from t"_s);
    ASSERT_TRUE(rs && rs->next());
    EXPECT_TRUE(db->hasOpenResultSets());
    sqlite3_stmt* leaked = nullptr;
    // Prepared directly through SQLite, so the wrapper has no record of it. SQLite will not fully
    // close a connection with unfinalized statements, so close() has to find this one and finalize
    // it.
    ASSERT_EQ(sqlite3_prepare_v2(db->sqliteHandle(), "select 1", -1, &leaked, nullptr), SQLITE_OK);

    LogCapture log;
    EXPECT_TRUE(db->close());
    EXPECT_EQ(log.count(u"Closing leaked statement"_s), 1);
    EXPECT_FALSE(db->hasOpenResultSets());
    // The result set object outlives the connection, so closing must clear its links; its getters
    // then answer with empty values instead of touching freed memory.
    EXPECT_EQ(rs->parentDB(), nullptr);
    EXPECT_EQ(rs->statement(), nullptr);
    EXPECT_FALSE(rs->next());
    EXPECT_EQ(rs->stringForColumnIndex(0), QString());
}

TEST_F(SQDatabaseTest, ExtractSQLTurnsSpecifiersIntoParameters) {
    struct Case {
        QString format;
        QVariantList arguments;
        QString sql;
        QVariantList collected;
    };
    // An invalid or missing argument is written as NULL into the SQL and collects nothing. The
    // length prefix picks the collected type, so %hi gives a short; %c keeps only the first
    // character, x of xyz. %% becomes one percent sign, and an unknown specifier loses its percent
    // sign but keeps its letter.
    const std::vector<Case> cases = {
        {u"select %@, %d, %s"_s, {u"a"_s, 2, u"c"_s}, u"select ?, ?, ?"_s, {u"a"_s, 2, u"c"_s}},
        {u"v = %@"_s, {QVariant()}, u"v = NULL"_s, {}},
        {u"v = %@ and w = %d"_s, {1}, u"v = ? and w = NULL"_s, {1}},
        {u"%lld %llu %ld %qi %hi %u"_s,
         {1, 2, 3, 4, 5, 6},
         u"? ? ? ? ? ?"_s,
         {qint64(1), quint64(2), qint64(3), qint64(4), QVariant::fromValue<short>(5), 6u}},
        {u"%c%f%g"_s, {u"xyz"_s, 1.25, 0.5}, u"???"_s, {u"x"_s, 1.25, 0.5f}},
        {u"100%% and %z and %h"_s, {}, u"100% and z and h"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.toStdString());
        QString sql;
        QVariantList collected;
        SQDatabase::extractSQL(c.format, c.arguments, sql, collected);
        EXPECT_EQ(sql, c.sql);
        // Fatal, because the loop below indexes both lists by the size of the first.
        ASSERT_EQ(collected, c.collected);
        for (qsizetype i = 0; i < collected.size(); ++i)
            EXPECT_EQ(collected[i].typeId(), c.collected[i].typeId()) << "argument " << i;
    }
    // The quote in the value needs no escaping, since the value is bound and never becomes part of
    // the SQL text.
    ASSERT_TRUE(db->executeUpdateWithFormat(u"insert into t (name, v) values (%@, %d)"_s, {u"it's"_s, 5}));
    auto rs = db->executeQueryWithFormat(u"select v from t where name = %@"_s, {u"it's"_s});
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 5);
}

TEST_F(SQDatabaseTest, ExecuteStatementsRunsABatch) {
    ASSERT_TRUE(db->executeStatements(
        u"insert into t (name) values ('a'); insert into t (name, v) values ('b', 2);"_s));
    QList<QVariantMap> rows;
    EXPECT_TRUE(db->executeStatements(u"select name, v from t order by id"_s, [&](const QVariantMap& row) {
        rows.append(row);
        return 0;
    }));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].value(u"name"_s), u"a"_s);
    EXPECT_TRUE(rows[0].value(u"v"_s).isNull());
    // A batch hands over every non-NULL value as text, so the number 2 arrives as a string, unlike
    // with a result set.
    EXPECT_EQ(rows[1].value(u"v"_s), u"2"_s);

    int seen = 0;
    // ++seen answers 1 at the first of two rows, which ends the run there and makes the whole call
    // report failure.
    EXPECT_FALSE(db->executeStatements(u"select name from t"_s, [&](const QVariantMap&) { return ++seen; }))
        << "a nonzero answer stops the run";
    EXPECT_EQ(seen, 1);

    LogCapture log;
    EXPECT_FALSE(db->executeStatements(u"insert into nope values (1)"_s));
    EXPECT_TRUE(log.contains(u"Error inserting batch: no such table: nope"_s));
}

TEST_F(SQDatabaseTest, SQLiteVersions) {
    // Compared with the linked library itself, so a new SQLite needs no change here.
    EXPECT_EQ(SQDatabase::sqliteLibVersion(), QString::fromLatin1(sqlite3_libversion()));
    EXPECT_TRUE(SQDatabase::isSQLiteThreadSafe());
    EXPECT_EQ(SQDatabase::SQDBVersion(), 0x260u);
    EXPECT_FALSE(db->setKey(u"secret"_s));
    EXPECT_FALSE(db->rekey(u"secret"_s));
}

} // namespace
