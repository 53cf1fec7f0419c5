// Walking result sets: typed getters by index and by name, whole rows, the end of the rows.

#include "core/sqdb/SQResultSet.h"
#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQStatement.h"
#include "tests/core/sqdb/SqdbTestSupport.h"

#include <QObject>

using namespace Qt::StringLiterals;

namespace {

// The table has a single row with one column for each storage type and one that is NULL. Tests
// start either on that row, through row(), or before it with a query of their own.
class SQResultSetTest : public SqdbTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(db.open());
        // The column names are in mixed case on purpose, so that lookups in another case and the
        // spelling of the keys can be told apart.
        ASSERT_TRUE(
            db.executeStatements(u"create table t (Id integer, Title text, Score real, Data blob, Empty);"
                                 u"insert into t values (42, 'Dune', 8.5, x'0102', null);"_s));
    }

    // Returns a result set already standing on the only row, so the next step a test makes reaches
    // the end.
    std::unique_ptr<SQResultSet> row() {
        auto rs = db.executeQuery(u"select * from t"_s);
        EXPECT_TRUE(rs && rs->next());
        return rs;
    }

    SQDatabase db;
};

TEST_F(SQResultSetTest, GettersByIndexAndByNameInAnyCase) {
    auto rs = row();
    EXPECT_EQ(rs->columnCount(), 5);
    EXPECT_EQ(rs->columnNameForIndex(1), u"Title"_s);
    EXPECT_EQ(rs->intForColumnIndex(0), 42);
    EXPECT_EQ(rs->intForColumn(u"ID"_s), 42);
    EXPECT_EQ(rs->longLongIntForColumn(u"id"_s), 42);
    EXPECT_TRUE(rs->boolForColumn(u"iD"_s));
    EXPECT_EQ(rs->stringForColumn(u"TITLE"_s), u"Dune"_s);
    EXPECT_STREQ(rs->UTF8StringForColumnName(u"title"_s), "Dune");
    EXPECT_DOUBLE_EQ(rs->doubleForColumn(u"score"_s), 8.5);
    EXPECT_EQ(rs->dataForColumn(u"data"_s), QByteArray("\x01\x02"));
    EXPECT_EQ(rs->dataNoCopyForColumn(u"data"_s), QByteArray("\x01\x02"));
    EXPECT_EQ((*rs)[u"title"_s], u"Dune"_s);
    // The index operator takes a position as well as a name, and gives the value in its stored
    // type: an integer column is a qint64.
    EXPECT_EQ((*rs)[0], qint64(42));
    // The map's keys are lower-cased, which is how a name finds its column whatever its case:
    // Score is found as score, at index 2.
    EXPECT_EQ(rs->columnNameToIndexMap().value(u"score"_s), 2);
}

TEST_F(SQResultSetTest, NullColumnsAndBadColumnsReadAsNothing) {
    auto rs = row();
    LogCapture log;
    // With five columns the valid indexes are 0 to 4, so 5 is the first one past the end. All
    // three must read alike, without a crash.
    for (const int index : {4, -1, 5}) { // NULL column, negative index, past the last column
        SCOPED_TRACE(index);
        EXPECT_TRUE(rs->columnIndexIsNull(index));
        EXPECT_EQ(rs->intForColumnIndex(index), 0);
        EXPECT_EQ(rs->longForColumnIndex(index), 0);
        EXPECT_EQ(rs->doubleForColumnIndex(index), 0.0);
        EXPECT_FALSE(rs->boolForColumnIndex(index));
        EXPECT_TRUE(rs->stringForColumnIndex(index).isNull());
        EXPECT_EQ(rs->UTF8StringForColumnIndex(index), nullptr);
        EXPECT_TRUE(rs->dataForColumnIndex(index).isNull());
        EXPECT_FALSE(rs->dateForColumnIndex(index).isValid());
        const QVariant object = rs->objectForColumnIndex(index);
        // The variant holds a null pointer rather than being invalid, the same form in which a
        // stored NULL is read.
        EXPECT_EQ(object.typeId(), QMetaType::Nullptr);
    }
    EXPECT_EQ(rs->columnIndexForName(u"missing"_s), -1);
    EXPECT_EQ(rs->intForColumn(u"missing"_s), 0);
    EXPECT_TRUE(rs->stringForColumn(u"missing"_s).isNull());
    // Each of the three lookups by name above logs its own warning.
    EXPECT_EQ(log.count(u"Warning: I could not find the column named 'missing'."_s), 3);
}

TEST_F(SQResultSetTest, ColumnsBeforeTheFirstStepReadAsNothing) {
    auto rs = db.executeQuery(u"select * from t"_s);
    ASSERT_TRUE(rs);
    EXPECT_EQ(rs->columnCount(), 5) << "the shape is known before stepping";
    // Without a current row even a good index reads as zero, although the row waiting there holds
    // 42.
    EXPECT_EQ(rs->intForColumnIndex(0), 0);
    EXPECT_FALSE(rs->resultDictionary().has_value());
}

TEST_F(SQResultSetTest, EndOfRowsClosesTheResultSet) {
    auto rs = row();
    EXPECT_TRUE(rs->hasAnotherRow());
    EXPECT_TRUE(db.hasOpenResultSets());
    std::optional<platform::Error> error;
    // Reaching the end closes the result set by itself: it lets go of its statement and no longer
    // counts as open on the connection.
    EXPECT_FALSE(rs->nextWithError(&error));
    EXPECT_FALSE(error.has_value()) << "the end of the rows is no error";
    EXPECT_FALSE(rs->hasAnotherRow());
    EXPECT_FALSE(db.hasOpenResultSets());
    EXPECT_EQ(rs->statement(), nullptr);

    LogCapture log;
    // error is still empty from the call above, so what it holds afterwards comes from this step.
    EXPECT_FALSE(rs->nextWithError(&error)) << "stepping a closed result set is misuse";
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code(), SQLITE_MISUSE);
    EXPECT_EQ(error->localizedDescription(), u"parentDB does not exist"_s);
    rs->close(); // twice is harmless
}

TEST_F(SQResultSetTest, WholeRows) {
    auto rs = row();
    const std::optional<QVariantMap> byName = rs->resultDictionary();
    ASSERT_TRUE(byName.has_value());
    EXPECT_EQ(byName->value(u"Title"_s), u"Dune"_s);
    EXPECT_EQ(byName->value(u"Empty"_s).typeId(), QMetaType::Nullptr);
    const std::optional<QVariantMap> lowerCased = rs->resultDict();
    ASSERT_TRUE(lowerCased.has_value());
    // The keys come out in alphabetical order, not in column order, because QVariantMap sorts
    // them.
    EXPECT_EQ(lowerCased->keys(), (QStringList{u"data"_s, u"empty"_s, u"id"_s, u"score"_s, u"title"_s}));

    QObject object;
    // Each column that is not NULL becomes a property under its name in the table. The values are
    // set as text, so the integer 42 arrives as a string.
    rs->kvcMagic(&object);
    EXPECT_EQ(object.property("Title"), u"Dune"_s);
    EXPECT_EQ(object.property("Id"), u"42"_s);
    EXPECT_FALSE(object.property("Empty").isValid()) << "NULL columns are not set";
}

TEST_F(SQResultSetTest, StatementInUseCannotServeAnotherResultSet) {
    auto rs = row();
    LogCapture log;
    // Two result sets on one statement would move each other's row, so a statement in use is
    // turned down and nothing is returned.
    EXPECT_EQ(SQResultSet::resultSetWithStatement(rs->statement(), &db), nullptr);
    EXPECT_TRUE(log.contains(u"Invalid parameter not satisfying: ![statement inUse]"_s));
}

} // namespace
