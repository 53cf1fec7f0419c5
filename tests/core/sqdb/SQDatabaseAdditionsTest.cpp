// Single-value queries, schema questions and pragmas.

#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQResultSet.h"
#include "tests/core/sqdb/SqdbTestSupport.h"

using namespace Qt::StringLiterals;

namespace {

class SQDatabaseAdditionsTest : public SqdbTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(
            db.executeStatements(u"create table Movies (Title text, Year integer, Score real, Poster blob);"
                                 u"insert into Movies values ('Alien', 1979, 8.5, x'ff00');"_s));
    }

    SQDatabase db{path(u"additions.db"_s)};
};

TEST_F(SQDatabaseAdditionsTest, SingleValues) {
    const QString where = u" from Movies where Year = ?"_s;
    EXPECT_EQ(db.stringForQuery(u"select Title"_s + where, {1979}), u"Alien"_s);
    EXPECT_EQ(db.intForQuery(u"select Year"_s + where, {1979}), 1979);
    // 1979 * 10,000,000 is 19,790,000,000, beyond a 32-bit integer, so a narrowing read would fail
    // here.
    EXPECT_EQ(db.longForQuery(u"select Year * 10000000"_s + where, {1979}), 19'790'000'000LL);
    EXPECT_TRUE(db.boolForQuery(u"select 1"_s + where, {1979}));
    EXPECT_DOUBLE_EQ(db.doubleForQuery(u"select Score"_s + where, {1979}), 8.5);
    // The explicit length keeps the trailing zero byte, which would otherwise end the literal
    // after one byte.
    EXPECT_EQ(db.dataForQuery(u"select Poster"_s + where, {1979}), QByteArray("\xff\x00", 2));
    // Dates are stored as seconds since the epoch with a fraction: 86400.5 becomes 86,400,500 ms.
    EXPECT_EQ(db.dateForQuery(u"select 86400.5"_s), QDateTime::fromMSecsSinceEpoch(86'400'500, Qt::UTC));

    // No row: nothing, and no result set is left open.
    EXPECT_TRUE(db.stringForQuery(u"select Title"_s + where, {2000}).isNull());
    EXPECT_EQ(db.intForQuery(u"select Year"_s + where, {2000}), 0);
    EXPECT_FALSE(db.hasOpenResultSets());
}

TEST_F(SQDatabaseAdditionsTest, SchemaQuestions) {
    EXPECT_TRUE(db.tableExists(u"movies"_s));
    EXPECT_FALSE(db.tableExists(u"series"_s));
    EXPECT_TRUE(db.columnExistsInTableWithName(u"YEAR"_s, u"Movies"_s));
    // Takes the table first and the column second, the reverse of columnExistsInTableWithName().
    EXPECT_TRUE(db.columnExistsColumnName(u"Movies"_s, u"poster"_s));
    EXPECT_FALSE(db.columnExistsInTableWithName(u"Rating"_s, u"Movies"_s));

    auto schema = db.getSchema();
    ASSERT_TRUE(schema && schema->next());
    EXPECT_EQ(schema->stringForColumn(u"name"_s), u"Movies"_s);
    EXPECT_TRUE(schema->stringForColumn(u"sql"_s).startsWith(u"create table Movies"_s, Qt::CaseInsensitive));
    // Closed by hand, because the hasOpenResultSets() check below would count it.
    schema->close();

    // A quote in the name is part of the name, not the end of the pragma's text.
    ASSERT_TRUE(db.executeUpdate(u"create table \"it's\" (a)"_s));
    EXPECT_TRUE(db.columnExistsInTableWithName(u"a"_s, u"it's"_s));
    EXPECT_FALSE(db.hasOpenResultSets());
}

TEST_F(SQDatabaseAdditionsTest, Pragmas) {
    EXPECT_EQ(db.userVersion(), 0u);
    db.setUserVersion(7);
    EXPECT_EQ(db.userVersion(), 7u);

    // The top bit is set, so a signed read would come back negative.
    db.setApplicationID(0xF0E1D2C3u);
    EXPECT_EQ(db.applicationID(), 0xF0E1D2C3u);
    db.setApplicationIDString(u"QVdb"_s);
    // The first character lands in the highest byte: Q, V, d, b are 51, 56, 64, 62 in hex.
    EXPECT_EQ(db.applicationID(), 0x51566462u);
    EXPECT_EQ(db.applicationIDString(), u"QVdb"_s);

    LogCapture log;
    db.setApplicationIDString(u"toolong"_s);
    EXPECT_TRUE(log.contains(u"string passed is not exactly 4 chars long. (was 7)"_s));
    // A string of the wrong length resets the ID to 0 instead of keeping the previous one.
    EXPECT_EQ(db.applicationID(), 0u);
}

TEST_F(SQDatabaseAdditionsTest, ValidateSQL) {
    std::optional<platform::Error> error;
    EXPECT_TRUE(db.validateSQL(u"select Title from Movies"_s, &error));
    // Must be empty here, or the check after the failing statement could pass on a leftover error.
    EXPECT_FALSE(error.has_value());
    EXPECT_FALSE(db.validateSQL(u"select Nope from Movies"_s, &error));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), u"NSCocoaErrorDomain"_s);
    EXPECT_EQ(error->code(), SQLITE_ERROR);
    EXPECT_TRUE(error->localizedDescription().contains(u"Nope"_s));
}

} // namespace
