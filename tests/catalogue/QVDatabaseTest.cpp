// The product database: schema and its upgrade, positions, marks, notifications and
// the threads its completions run on.

#include "DatabaseTestSupport.h"

#include "catalogue/QVSeriesItem.h"
#include "catalogue/QVTitleInfo.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace dbtest;

namespace {

// The tables as the sqlite3 tool prints them, in order of creation. SQLite does not keep "IF NOT
// EXISTS" in the stored text, so it is absent here, and .schema ends each statement with a
// semicolon. Tests compare by position, so the order counts.
const QStringList SchemaAsStored = {
    u"CREATE TABLE position (filename PRIMARY KEY,position REAL DEFAULT 0,played_interval REAL DEFAULT 0,duration REAL DEFAULT 0,updated INTEGER);"_s,
    u"CREATE TABLE played (imdb_id TEXT NOT NULL,season INTEGER,episode INTEGER,opened INTEGER,played INTEGER,updated INTEGER,PRIMARY KEY (imdb_id, season, episode));"_s,
    u"CREATE TABLE subscriptions (imdb_id TEXT PRIMARY KEY,season INTEGER,episode INTEGER);"_s,
    u"CREATE TABLE downloads (imdb_id TEXT,season INTEGER,episode INTEGER,quality INTEGER,filename TEXT,finished INTEGER,timestamp INTEGER);"_s,
    u"CREATE TABLE meta (key TEXT PRIMARY KEY, value BLOB);"_s,
};

// Reads the file from a separate process, so the result shows what is on disk and not what the
// store's connection believes. If the tool cannot start the result is an empty string, which then
// fails the comparison in the caller.
QString runSqlite3(const QString& path, const QString& command) {
    QProcess process;
    process.start(u"sqlite3"_s, {path, command});
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Tests call open() themselves instead of getting a database from SetUp, because many first put a
// file in place or pass options of their own. The clock stands still at 1000.5 unless a test moves
// it, so stored stamps can be compared exactly.
class QVDatabaseTest : public ::testing::Test {
protected:
    // Fills in only the options a test left empty, so a test can replace one and keep the rest.
    std::shared_ptr<QVDatabase> open(QVDatabase::Options options = {}) {
        if (options.path.isEmpty())
            options.path = path;
        // The closure owns a share of the clock, so it does not depend on the fixture being alive.
        if (!options.clock)
            options.clock = [clockValue = clockValue] { return clockValue->load(); };
        auto database = std::make_shared<QVDatabase>(std::move(options));
        database->setPlayHistoryClient(client);
        return database;
    }

    // Notifications still queued for the main thread must not reach the next test.
    void TearDown() override { qvtest::spinEventLoop(std::chrono::milliseconds(5)); }

    QTemporaryDir dir;
    // The "database" folder does not exist at first. The store has to create it, and a test that
    // puts a file there beforehand must make the folder itself.
    QString path = dir.filePath(u"database/qv.db"_s);
    // Shared with the stores, whose queued work may outlive the test.
    std::shared_ptr<std::atomic<double>> clockValue = std::make_shared<std::atomic<double>>(1000.5);
    std::atomic<double>& clock = *clockValue;
    std::shared_ptr<FakeHistoryClient> client = std::make_shared<FakeHistoryClient>();
};

TEST_F(QVDatabaseTest, CreatesTheFiveTablesByteExactWithVersionOne) {
    QStringList traced;
    QVDatabase::Options options;
    // Passed in with the options because the tables are created while opening; a trace set later
    // would miss those statements.
    options.statementTrace = [&](const QString& sql) {
        if (sql.startsWith(u"CREATE"_s))
            traced.append(sql);
    };
    auto database = open(options);
    database->drain();
    // Guards the indexing of both lists below.
    ASSERT_EQ(traced.size(), 5);
    for (int index = 0; index < 5; ++index) {
        QString expected = SchemaAsStored[index];
        // The executed statement has "IF NOT EXISTS", which the stored text lacks, so it is added
        // before comparing.
        expected.replace(u"CREATE TABLE "_s, u"CREATE TABLE IF NOT EXISTS "_s);
        if (index == 4)
            expected.chop(1); // the meta statement has no semicolon
        EXPECT_EQ(traced[index], expected);
    }
    EXPECT_EQ(runSqlite3(path, u".schema"_s).split(u'\n'), SchemaAsStored);
    EXPECT_EQ(runSqlite3(path, u"PRAGMA user_version"_s), u"1"_s);
}

TEST_F(QVDatabaseTest, VersionZeroFileKeepsEveryRowAndGainsTheMissingTables) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(QFile::copy(qvtest::path(QV_CATALOGUE_FIXTURES "/qv-version0.db"), path));
    // QFile::copy carries the permissions over, so a read-only fixture would leave a copy that the
    // upgrade could not write to.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    auto database = open();
    // The stamp keeps its fraction although the column is declared INTEGER: SQLite turns a real
    // number into an integer there only when nothing is lost.
    EXPECT_EQ(rows(*database, u"SELECT filename, position, played_interval, duration, updated FROM position"_s),
              (QStringList{u"Old.Movie.2001.mkv|0.25|1500|6000|1600000000.5"_s}));
    EXPECT_EQ(rows(*database, u"SELECT imdb_id, season, episode, opened, played, updated FROM played ORDER BY imdb_id"_s),
              (QStringList{u"tt0000001|NULL|NULL|1|1|1600000001.25"_s, u"tt0000002|1|2|1|0|1600000002.5"_s}));
    // Releases the store before the tool looks at the finished file.
    database.reset();
    // The upgraded file must match a newly created one in text and order of tables, not merely
    // have the same names.
    EXPECT_EQ(runSqlite3(path, u".schema"_s).split(u'\n'), SchemaAsStored);
    EXPECT_EQ(runSqlite3(path, u"PRAGMA user_version"_s), u"1"_s);
}

TEST_F(QVDatabaseTest, NewerVersionOpensAsItIs) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // The tool makes the file and sets its version above the 1 that this code writes.
    runSqlite3(path, u"CREATE TABLE later (x); PRAGMA user_version = 7;"_s);
    open()->drain();
    // Only the foreign table is listed, so opening the file has added none of the five, and below
    // its version is still 7.
    EXPECT_EQ(runSqlite3(path, u".tables"_s), u"later"_s);
    EXPECT_EQ(runSqlite3(path, u"PRAGMA user_version"_s), u"7"_s);
}

TEST_F(QVDatabaseTest, DamagedFileIsKeptAsideAndANewOneMade) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile junk(path);
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // Without the header of an SQLite file the content is not a database, though the file exists
    // and has a plausible size.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    auto database = open();
    database->savePositionWithItem(std::make_shared<FileItem>(u"a.mkv"_s), 30, 60);
    // The new file is usable at once: 30 of 60 is stored as 0.5.
    EXPECT_EQ(rows(*database, u"SELECT position FROM position"_s), (QStringList{u"0.5"_s}));
    QFile damaged(path + u".damaged"_s);
    ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
    // The old content is kept byte for byte under the new name.
    EXPECT_EQ(damaged.readAll(), QByteArray(4096, 'x'));
}

TEST_F(QVDatabaseTest, SavesPositionsAsFractionsAndNotifiesEverySave) {
    qvtest::NotificationRecorder recorder({QVDatabaseDidUpdateItemPosition});
    auto database = open();
    struct Case {
        const char* name;
        double played;
        double duration;
        // The expected fraction, or empty when the save must leave no row.
        std::optional<double> stored; // nothing: no row
    };
    // 30 of 60 gives 0.5, and 90 of 60 would give 1.5 but is capped at 1. A zero or infinite
    // duration and a negative or NaN time give no usable fraction, so nothing is stored for them.
    const Case cases[] = {
        {"half.mkv", 30, 60, 0.5},       {"over.mkv", 90, 60, 1.0},
        {"zero-length.mkv", 10, 0, {}},  {"negative.mkv", -5, 60, {}},
        {"nan.mkv", std::nan(""), 60, {}}, {"infinite.mkv", 10, INFINITY, {}},
    };
    for (const Case& c : cases)
        database->savePositionWithItem(std::make_shared<FileItem>(QString::fromUtf8(c.name)), c.played, c.duration);
    for (const Case& c : cases) {
        const auto found = rows(*database, u"SELECT position, played_interval FROM position WHERE filename = ?"_s,
                                {QString::fromUtf8(c.name)});
        if (!c.stored) {
            EXPECT_TRUE(found.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(found.size(), 1) << c.name;
        EXPECT_DOUBLE_EQ(found[0].split(u'|')[0].toDouble(), *c.stored) << c.name;
    }
    // One for each save, including the four that stored nothing.
    EXPECT_TRUE(qvtest::waitUntil([&] { return recorder.count(QVDatabaseDidUpdateItemPosition) == 6; }));
    // A second save updates the row, even with zeros; the row stays.
    auto item = std::make_shared<FileItem>(u"half.mkv"_s);
    // Deleting a position does not remove the row but sets its three numbers to 0.
    database->deletePositionWithItem(item);
    EXPECT_EQ(rows(*database, u"SELECT position, played_interval, duration FROM position WHERE filename = 'half.mkv'"_s),
              (QStringList{u"0|0|0"_s}));
    EXPECT_TRUE(qvtest::waitUntil([&] { return recorder.count(QVDatabaseDidUpdateItemPosition) == 7; }));
    const auto last = recorder.last(QVDatabaseDidUpdateItemPosition);
    // The sender is the very object passed in, while the next two checks use fresh items: a match
    // goes by file name and not by identity.
    EXPECT_EQ(last->sender, item.get());
    EXPECT_TRUE(QVDatabase::positionNotificationAffectsItem(*last, std::make_shared<FileItem>(u"half.mkv"_s)));
    EXPECT_FALSE(QVDatabase::positionNotificationAffectsItem(*last, std::make_shared<FileItem>(u"b.mkv"_s)));
}

// A position the disk cannot take is not lost without a word: it is written again with the
// next position saved once writing works, or at quit, and is told as unsaved until then.
TEST_F(QVDatabaseTest, APositionThatCannotBeWrittenIsWrittenAgainAndToldUntilThen) {
    qvtest::NotificationRecorder recorder({QVDatabaseDidUpdateItemPosition});
    auto database = open();
    // While on, every write to the table fails as on a full disk.
    const auto diskFull = [&](bool full) {
        // A TEMP trigger exists only for the connection that made it, so it has to be created on
        // the store's own one, on its queue.
        database->queue()->sync([&] {
            // Both statements need a trigger, since a save updates an existing row or inserts a
            // new one. RAISE(FAIL) makes the statement fail with the given text, which is the
            // reason checked further down.
            for (const char* statement : {"UPDATE", "INSERT"}) {
                const QString name = u"full_%1"_s.arg(QString::fromLatin1(statement).toLower());
                ASSERT_TRUE(database->database()->executeUpdate(
                    full ? u"CREATE TEMP TRIGGER %1 BEFORE %2 ON main.position BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END"_s
                               .arg(name, QString::fromLatin1(statement))
                         : u"DROP TRIGGER temp.%1"_s.arg(name)));
            }
        });
    };
    // The stored position, or -1 without a row.
    const auto stored = [&](const QString& name) {
        // Fractions lie between 0 and 1, so -1 cannot be mistaken for a stored position.
        const QStringList found = rows(*database, u"SELECT position FROM position WHERE filename = ?"_s, {name});
        return found.isEmpty() ? -1.0 : found.first().toDouble();
    };
    const auto film = std::make_shared<FileItem>(u"film.mkv"_s);
    database->savePositionWithItem(film, 7, 100);
    // An empty list means that no position is left unwritten.
    ASSERT_TRUE(database->writeUnsavedPositions().isEmpty());

    diskFull(true);
    database->savePositionWithItem(film, 30, 100);                                  // a row to update
    database->savePositionWithItem(std::make_shared<FileItem>(u"new.mkv"_s), 50, 100); // a row to insert
    // The old 7 of 100 still stands, as the 30 of 100 could not be written.
    EXPECT_DOUBLE_EQ(stored(u"film.mkv"_s), 0.07);
    EXPECT_EQ(stored(u"new.mkv"_s), -1.0);
    auto failures = database->writeUnsavedPositions(); // at quit, still full
    // Both failed positions are tried again and reported, in the order in which they were saved.
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0].filename, u"film.mkv"_s);
    EXPECT_EQ(failures[1].filename, u"new.mkv"_s);
    EXPECT_TRUE(failures[0].reason.contains(u"disk is full"_s)) << failures[0].reason.toStdString();
    qvtest::spinEventLoop(std::chrono::milliseconds(20));
    // Only the very first save has been announced so far.
    EXPECT_EQ(recorder.count(QVDatabaseDidUpdateItemPosition), 1); // nothing changed: nothing said changed

    // Room again: the next save writes them too.
    diskFull(false);
    database->savePositionWithItem(std::make_shared<FileItem>(u"other.mkv"_s), 10, 100);
    // The save of another file has brought in both waiting positions, 30 of 100 and 50 of 100.
    EXPECT_DOUBLE_EQ(stored(u"film.mkv"_s), 0.3);
    EXPECT_DOUBLE_EQ(stored(u"new.mkv"_s), 0.5);
    EXPECT_TRUE(database->writeUnsavedPositions().isEmpty());
    // The one from before plus film.mkv, new.mkv and other.mkv: a position written late is
    // announced when it reaches the table.
    EXPECT_TRUE(qvtest::waitUntil([&] { return recorder.count(QVDatabaseDidUpdateItemPosition) == 4; }));

    // A failure with no later save is written at quit, once there is room.
    diskFull(true);
    database->savePositionWithItem(film, 40, 100);
    diskFull(false);
    // The call writes what is still waiting and returns only what failed again, so here it comes
    // back empty and the 40 of 100 is in the table.
    EXPECT_TRUE(database->writeUnsavedPositions().isEmpty());
    EXPECT_DOUBLE_EQ(stored(u"film.mkv"_s), 0.4);
}

TEST_F(QVDatabaseTest, SavedPositionAnswersOnTheMainThread) {
    auto database = open();
    auto item = std::make_shared<FileItem>(u"a.mkv"_s);
    database->savePositionWithItem(item, 45, 90);
    std::optional<std::tuple<double, double, double, bool>> answer;
    database->savedPositionWithItem(item, [&](const auto&, double position, double played, double duration) {
        // Records the thread along with the values, since running on the main thread is part of
        // the promise being checked.
        answer = {position, played, duration, platform::DispatchQueue::main()->isCurrent()};
    });
    // waitUntil keeps the main event loop running, without which an answer sent to the main thread
    // could not arrive.
    ASSERT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::make_tuple(0.5, 45.0, 90.0, true));
}

// A key names one row of the played table. An episode with two numbers gives two keys, a season
// without numbers gives one key with an empty episode, and an item that cannot be identified gives
// no list at all.
TEST_F(QVDatabaseTest, KeysOfItems) {
    struct Case {
        std::shared_ptr<QVItem> item;
        // Empty means there are no keys, which differs from a key whose season or episode is
        // empty.
        std::optional<QList<QVDatabaseIMDBKey>> keys;
    };
    const QList<Case> cases = {
        {movie(u"tt1"_s), QList<QVDatabaseIMDBKey>{{u"tt1"_s, {}, {}}}},
        {episode(u"tt2"_s, 2, {3, 4}), QList<QVDatabaseIMDBKey>{{u"tt2"_s, 2, 3}, {u"tt2"_s, 2, 4}}},
        {episode(u"tt2"_s, 2, {5}), QList<QVDatabaseIMDBKey>{{u"tt2"_s, 2, 5}}},
        {episode(u"tt2"_s, 2, {}), QList<QVDatabaseIMDBKey>{{u"tt2"_s, 2, {}}}},
        {std::make_shared<TitleItem>(u"tt3"_s, 2), std::nullopt}, // a series without season
        {movie(QString()), std::nullopt},
        {std::make_shared<FileItem>(u"x.mkv"_s), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVDatabase::imdbKeysWithItem(c.item), c.keys) << c.item->title().toStdString();
}

TEST_F(QVDatabaseTest, MarkingAnEpisodeWithTwoNumbersWritesTwoRowsAndNotifiesEach) {
    qvtest::NotificationRecorder recorder(
        {QVDatabaseDidChangeItemNewNotification, QVDatabaseDidChangeItemPlayedNotification});
    auto database = open();
    auto item = episode(u"tt9"_s, 2, {3, 4});
    database->markItemAsPlayed(item);
    // Both rows carry the same stamp, and marking as played has set opened too.
    EXPECT_EQ(rows(*database, u"SELECT season, episode, opened, played, updated FROM played ORDER BY episode"_s),
              (QStringList{u"2|3|1|1|1000.5"_s, u"2|4|1|1|1000.5"_s}));
    // Two rows with two notifications each.
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.all().size() == 4; }));
    const auto played = recorder.last(QVDatabaseDidChangeItemPlayedNotification);
    EXPECT_EQ(played->sender, item.get());
    EXPECT_EQ(played->userInfo.value(u"imdb-id"_s), u"tt9"_s);
    // The last notification belongs to the second number, so the rows are announced in the item's
    // order.
    EXPECT_EQ(played->userInfo.value(u"episode"_s), 4);
    EXPECT_EQ(played->userInfo.value(u"played"_s), true);
    EXPECT_TRUE(QVDatabase::playedNotificationAffectsItem(*played, episode(u"tt9"_s, 2, {4})));
    EXPECT_FALSE(QVDatabase::playedNotificationAffectsItem(*played, episode(u"tt9"_s, 2, {5})));
    // The kind of notification counts as well: a played one does not answer for the new mark, even
    // for the same episode.
    EXPECT_FALSE(QVDatabase::isNewNotificationAffectsItem(*played, episode(u"tt9"_s, 2, {4})));
}

TEST_F(QVDatabaseTest, MarkingAgainWritesNothingButStillZeroesThePosition) {
    auto database = open();
    // The item has both an IMDb id and a file name, so marking it touches the played table as well
    // as the position table.
    auto item = std::make_shared<TitleItem>(u"tt5"_s, QVIMDBItemProtocol::TypeMovie, QVIMDBItemProtocol::NoSeason,
                                            std::nullopt, u"movie.mkv"_s);
    database->markItemAsPlayed(item);
    database->drain();
    database->savePositionWithItem(item, 30, 60);
    database->drain();
    // Lets the first mark's notifications pass before the recorder is set up.
    qvtest::spinEventLoop(std::chrono::milliseconds(5));
    // With the clock moved on, a needless rewrite would show as 2000 in the row.
    clock = 2000;
    qvtest::NotificationRecorder recorder(
        {QVDatabaseDidChangeItemNewNotification, QVDatabaseDidChangeItemPlayedNotification});
    database->markItemAsPlayed(item);
    // The row keeps the stamp of the first mark. A new one would make the title look changed and
    // send it out with the next exchange.
    EXPECT_EQ(rows(*database, u"SELECT updated FROM played"_s), (QStringList{u"1000.5"_s}));
    // The saved 0.5 is back to 0 although the mark itself was already there.
    EXPECT_EQ(rows(*database, u"SELECT position FROM position"_s), (QStringList{u"0"_s}));
    qvtest::spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_EQ(recorder.all().size(), 0);
    // Clearing a title that was never marked writes no row.
    database->markItemAsNew(movie(u"tt6"_s));
    // The one row is that of tt5.
    EXPECT_EQ(rows(*database, u"SELECT count(*) FROM played"_s), (QStringList{u"1"_s}));
}

// The count depends on the kind of item: a movie never marked gives 0 and a marked one -1, while a
// series gives the number of its episodes not yet marked, here 4 minus 1.
TEST_F(QVDatabaseTest, NewCounts) {
    auto database = open();
    auto series = std::make_shared<QVSeriesItem>(std::make_shared<IMDBItem>());
    for (qint64 number : {1, 2, 3, 4})
        series->addEpisode(std::make_shared<QVEpisode>(1, QList<qint64>{number}, nullptr));
    auto imdb = std::make_shared<IMDBItem>();
    imdb->setImdbId(u"tt77"_s);
    // The series gets its id before the first mark, since a row needs an id to be stored under.
    series->setImdbItem(imdb);
    database->markItemAsPlayed(series->episodes().first());
    database->markItemAsPlayed(movie(u"tt8"_s));
    struct Case {
        std::shared_ptr<QVItem> item;
        qint64 count;
    };
    const QList<Case> cases = {{movie(u"tt7"_s), 0}, {movie(u"tt8"_s), -1}, {series, 3}};
    for (const Case& c : cases) {
        std::optional<qint64> count;
        database->newCountWithItem(c.item, [&](const auto&, qint64 value) { count = value; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return count.has_value(); }));
        EXPECT_EQ(*count, c.count) << c.item->title().toStdString();
    }
}

TEST_F(QVDatabaseTest, LastPlayedEpisodeOfAMovieIsNothing) {
    auto database = open();
    auto title = QVTitleInfo::titleInfoWithDictionary({{u"imdb_id"_s, u"tt1"_s}, {u"kind"_s, u"movie"_s}});
    std::optional<std::pair<bool, qint64>> answer;
    database->lastPlayedEpisodeWithTitle(title, [&](const auto& episode, qint64 count) {
        // Keeps only whether there was an episode, so the answer can be compared as plain values.
        answer = std::pair(episode != nullptr, count);
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::pair(false, qint64(0)));
}

// Adding twice keeps the first numbers, so tt1 stays at 1 and 2, while updating an unknown title
// creates its row.
TEST_F(QVDatabaseTest, SubscriptionRows) {
    auto database = open();
    database->addSubscriptionWithIMDBID(u"tt1"_s, 1, 2);
    database->addSubscriptionWithIMDBID(u"tt1"_s, 5, 6);
    database->updateSubscriptionWithIMDBID(u"tt2"_s, 3, 4);
    database->queue()->sync([&] {
        // The calls above take numbers, so a row with an empty season is written in SQL, on the
        // queue that owns the connection.
        database->database()->executeUpdate(u"INSERT INTO subscriptions VALUES ('tt3', NULL, 1)"_s);
    });
    EXPECT_EQ(rows(*database, u"SELECT imdb_id, season, episode FROM subscriptions ORDER BY imdb_id"_s),
              (QStringList{u"tt1|1|2"_s, u"tt2|3|4"_s, u"tt3|NULL|1"_s}));
    std::optional<std::pair<QList<QVariantMap>, bool>> latest;
    database->latestNotifiedSubscriptionsWithCompletion([&](const QList<QVariantMap>& list) {
        // This completion runs on the database's queue and not on the main thread, so a caller
        // must not touch main-thread objects in it.
        latest = std::pair(list, database->queue()->isCurrent());
    });
    // Draining the queue is enough here, because the completion runs on it and needs no event
    // loop.
    database->drain();
    ASSERT_TRUE(latest.has_value());
    EXPECT_TRUE(latest->second);
    // The row of tt3 has no season and is left out.
    EXPECT_EQ(latest->first.size(), 2);
    std::optional<bool> subscribed;
    database->isSubscribedToIMDBID(u"tt2"_s, [&](bool value) { subscribed = value; });
    // Unlike the list above, this answer is waited for with the event loop running.
    ASSERT_TRUE(qvtest::waitUntil([&] { return subscribed.has_value(); }));
    EXPECT_TRUE(*subscribed);
    database->clearSubscriptions();
    EXPECT_TRUE(rows(*database, u"SELECT * FROM subscriptions"_s).isEmpty());
}

TEST_F(QVDatabaseTest, DownloadsOfADoubleEpisodeAndOfAMovie) {
    QVDatabase::Options options;
    // Stands in for the online search. The keys are the texts looked up for each file:
    // "The.Show.S02E05E06.720p.mkv" is searched as "the show", but a movie keeps its year, as in
    // "some film 2010".
    auto search = std::make_shared<StubCatalogue>(QHash<QString, std::pair<QString, qint64>>{
        {u"the show"_s, {u"tt0100000"_s, 2}}, {u"some film 2010"_s, {u"tt0200000"_s, 1}}});
    options.parser = std::make_shared<IMDBParser>(search);
    // Gives 2 for names containing "720p" and 0 for others, so the quality column shows which file
    // name was judged.
    options.quality = [](const QString& name) { return name.contains(u"720p"_s) ? 2 : 0; };
    auto database = open(options);
    database->registerDownloadWithFilename(u"The.Show.S02E05E06.720p.mkv"_s, true);
    database->registerDownloadWithFilename(u"Some.Film.2010.mkv"_s, false);
    // The title is looked up before anything is written, so the rows come later: two for the
    // double episode and one for the movie.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return rows(*database, u"SELECT count(*) FROM downloads"_s) == QStringList{u"3"_s};
    }));
    // Both rows of the double episode share file name and finished flag, and the movie has neither
    // season nor episode.
    EXPECT_EQ(rows(*database, u"SELECT imdb_id, season, episode, quality, filename, finished FROM downloads ORDER BY imdb_id, episode"_s),
              (QStringList{u"tt0100000|2|5|2|The.Show.S02E05E06.720p.mkv|1"_s,
                                u"tt0100000|2|6|2|The.Show.S02E05E06.720p.mkv|1"_s,
                                u"tt0200000|NULL|NULL|0|Some.Film.2010.mkv|0"_s}));
}

} // namespace

namespace {

// The last played episode of an ended series of four (S1E1, S1E2, S2E1, S2E2): the
// episode and how many aired after it; a played mark the record does not know walks
// off the start and answers nothing with every episode counted.
TEST_F(QVDatabaseTest, LastPlayedEpisodeOfASeriesCountsTheEpisodesAfterIt) {
    QFile fixture(qvtest::path(QV_CATALOGUE_FIXTURES "/series-ended.json"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const auto title = QVTitleInfo::titleInfoWithJSONData(fixture.readAll());
    ASSERT_TRUE(title);
    auto database = open();
    // Asks again after each new mark, so the three answers show how the marks change the result
    // for the same title.
    const auto ask = [&] {
        std::optional<std::pair<QString, qint64>> answer;
        database->lastPlayedEpisodeWithTitle(title, [&](const auto& episode, qint64 count) {
            // A missing episode becomes an empty name, which keeps the answers comparable as
            // pairs.
            answer = std::pair(episode ? episode->name() : QString(), count);
        });
        EXPECT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }));
        // The value for a timeout matches none of the expected answers, so it cannot pass for one.
        return answer.value_or(std::pair(u"?"_s, qint64(-1)));
    };
    EXPECT_EQ(ask(), std::pair(QString(), qint64(0))); // nothing played
    database->markItemAsPlayedWithImdbID(u"tt7000002"_s, 1, 2);
    // S2E1 and S2E2 come after S1E2, which makes two.
    EXPECT_EQ(ask(), std::pair(u"S01E02"_s, qint64(2)));
    database->markItemAsPlayedWithImdbID(u"tt7000002"_s, 9, 9);
    // The episode is missing as in the first answer, but the count is 4 and not 0, so callers can
    // tell an unknown mark from no mark at all.
    EXPECT_EQ(ask(), std::pair(QString(), qint64(4)));
}

} // namespace
