// The database's side of the play-history exchange, against a fake client.

#include "DatabaseTestSupport.h"

#include "tests/support/NotificationRecorder.h"
#include "tests/support/TestHelpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace dbtest;

namespace {

// Builds one play event, used both as the service's answer and as the expected content of a
// request. A movie has neither season nor episode, so both are passed empty.
QVPlayEvent event(const QString& id, std::optional<qint64> season, std::optional<qint64> episode, bool opened,
                  bool played, double updated) {
    QVPlayEvent e;
    e.setImdbID(id);
    e.setSeason(season);
    e.setEpisode(episode);
    e.setOpened(opened);
    e.setPlayed(played);
    e.setUpdated(updated);
    return e;
}

// Runs a real database file against a fake client that records each call and replies with a
// prepared answer. The clock moves only when a test sets it, so the stamps that decide what is
// sent are exact numbers.
class QVDatabaseSyncTest : public ::testing::Test {
protected:
    // Delivers notifications still queued for the main thread before the next test can record
    // them.
    void TearDown() override { qvtest::spinEventLoop(std::chrono::milliseconds(5)); }
    void SetUp() override {
        QVDatabase::Options options;
        options.path = dir.filePath(u"qv.db"_s);
        // The closure holds its own shared pointer to the clock and not the fixture, so a late
        // read still finds a live value.
        options.clock = [clockValue = clockValue] { return clockValue->load(); };
        database = std::make_shared<QVDatabase>(options);
        database->setPlayHistoryClient(client);
    }

    // Runs one exchange to its completion.
    void exchange(bool onlyWhenChanged) {
        bool done = false;
        database->synchronizeIfNeeded(onlyWhenChanged, [&] { done = true; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return done; }));
    }

    // Declared first and so destroyed last: the directory outlives the fixture's hold on the
    // database.
    QTemporaryDir dir;
    // Shared with the stores, whose queued work may outlive the test.
    std::shared_ptr<std::atomic<double>> clockValue = std::make_shared<std::atomic<double>>(1000);
    std::atomic<double>& clock = *clockValue;
    std::shared_ptr<FakeHistoryClient> client = std::make_shared<FakeHistoryClient>();
    std::shared_ptr<QVDatabase> database;
};


TEST_F(QVDatabaseSyncTest, FirstExchangeSendsTheWholeTableThenOnlyChangesWithSince) {
    database->markItemAsPlayed(movie(u"tt1"_s));
    database->markItemAsNotNew(episode(u"tt2"_s, 1, {2}));
    // Marks are written on the database's queue; draining it ensures that both rows exist before
    // the exchange reads the table.
    database->drain();
    // The parts of an answer are the service's events, its timestamp and an error.
    client->answer = {{}, 5000.25, std::nullopt};
    clock = 1100;
    exchange(false);
    ASSERT_EQ(client->calls.size(), 1);
    EXPECT_EQ(client->calls[0].events.size(), 2);
    EXPECT_EQ(client->calls[0].localTimestamp, 1100);
    // Zero stands for no earlier exchange.
    EXPECT_EQ(client->calls[0].previousServerTimestamp, 0);

    clock = 1200;
    database->markItemAsPlayed(episode(u"tt2"_s, 1, {3}));
    database->drain();
    clock = 1300;
    exchange(false);
    ASSERT_EQ(client->calls.size(), 2);
    // The first exchange ran at 1100, so the row stamped 1200 counts as changed and the two
    // stamped 1000 stay behind. Marking as played has set opened as well.
    EXPECT_EQ(client->calls[1].events, (QList<QVPlayEvent>{event(u"tt2"_s, 1, 3, true, true, 1200)}));
    // The service's stamp comes back as it was given, with its fraction.
    EXPECT_EQ(client->calls[1].previousServerTimestamp, 5000.25);
}

TEST_F(QVDatabaseSyncTest, EventsOverwriteAndInsertRowsAndNotify) {
    clock = 9000; // the local row is newer than the service's event: the service decides
    database->markItemAsPlayed(movie(u"tt1"_s));
    database->drain();
    // Lets the notifications of the local mark go out before the recorder exists, so that it
    // counts only those of the exchange.
    qvtest::spinEventLoop(std::chrono::milliseconds(5));
    clock = 9500;
    qvtest::NotificationRecorder recorder(
        {QVDatabaseDidChangeItemNewNotification, QVDatabaseDidChangeItemPlayedNotification});
    client->answer = {{event(u"tt1"_s, {}, {}, true, false, 100), event(u"tt3"_s, 2, 7, true, true, 200)}, 7000,
                      std::nullopt};
    exchange(false);
    // The local row's stamp 9000 and its played mark give way to 100 and 0, and the unknown tt3
    // gets a new row.
    EXPECT_EQ(rows(*database, u"SELECT imdb_id, season, episode, opened, played, updated FROM played ORDER BY imdb_id"_s),
              (QStringList{u"tt1|NULL|NULL|1|0|100"_s, u"tt3|2|7|1|1|200"_s}));
    const auto all = recorder.all();
    // Two events with two notifications each, one for new and one for played.
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[0].name, QVDatabaseDidChangeItemNewNotification);
    EXPECT_EQ(all[1].name, QVDatabaseDidChangeItemPlayedNotification);
    // No item object stands behind a row from the service, so there is no sender and the user info
    // has to name the title.
    EXPECT_EQ(all[3].sender, nullptr);
    EXPECT_EQ(all[3].userInfo, (QVariantMap{{u"imdb-id"_s, u"tt3"_s}, {u"season"_s, 2}, {u"episode"_s, 7}}));
}

TEST_F(QVDatabaseSyncTest, AFailedExchangeKeepsTheStamps) {
    database->markItemAsPlayed(movie(u"tt1"_s));
    client->answer = {{}, 0, platform::Error(u"QVErrorDomain"_s, 5)};
    exchange(false);
    exchange(false);
    ASSERT_EQ(client->calls.size(), 2);
    // The row goes out again and the earlier stamp is still 0, so the failed exchange has stored
    // neither its local nor its server time.
    EXPECT_EQ(client->calls[1].events.size(), 1);
    EXPECT_EQ(client->calls[1].previousServerTimestamp, 0);
}

TEST_F(QVDatabaseSyncTest, WhoAsksTheService) {
    // Nobody signed in: both entry points complete and nothing is sent.
    client->signedIn = false;
    client->answer = {{}, 1, std::nullopt};
    exchange(false);
    exchange(true);
    EXPECT_TRUE(client->calls.isEmpty());
    // Signed in without local changes: only the periodic exchange asks, with no events.
    client->signedIn = true;
    exchange(true);
    EXPECT_TRUE(client->calls.isEmpty());
    exchange(false);
    ASSERT_EQ(client->calls.size(), 1);
    EXPECT_TRUE(client->calls[0].events.isEmpty());
}

// A row marked while the exchange is under way, echoed back by the service with its
// older values, keeps the new mark and goes out with the next exchange.
TEST_F(QVDatabaseSyncTest, AChangeMadeDuringTheExchangeIsNotLost) {
    database->markItemAsNotNew(movie(u"tt1"_s));
    database->drain();
    clock = 2000;
    // No answer is prepared, so the call stays open and the test decides when its completion runs.
    database->synchronizeIfNeeded(false, nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return client->calls.size() == 1; }));
    clock = 2001;
    database->markItemAsPlayed(movie(u"tt1"_s));
    database->drain();
    // The echo carries the old state, unplayed at 1000, while the local row now says played at
    // 2001.
    client->calls[0].completion(QList<QVPlayEvent>{event(u"tt1"_s, {}, {}, true, false, 1000)}, 3000, std::nullopt);
    database->drain();
    ASSERT_TRUE(qvtest::waitUntil([&] { return rows(*database, u"SELECT played FROM played"_s) == QStringList{u"1"_s}; }));
    client->answer = {{}, 3100, std::nullopt};
    clock = 2100;
    exchange(true);
    ASSERT_EQ(client->calls.size(), 2);
    // The exchange began at 2000 and the mark was made at 2001, so it counts as changed since
    // then, although the exchange ended later. Passing true above proves the point: without a
    // change nothing would have been sent.
    EXPECT_EQ(client->calls[1].events, (QList<QVPlayEvent>{event(u"tt1"_s, {}, {}, true, true, 2001)}));
}

// At quit nobody may be signed in; the completion still waits for the positions queued before it.
TEST_F(QVDatabaseSyncTest, ShutDownExchangeCompletesAfterQueuedWrites) {
    client->signedIn = false;
    std::atomic<bool> release{false};
    // Occupies the database's queue, so the save below has to wait behind this block until release
    // is set.
    database->queue()->async([&] {
        while (!release)
            std::this_thread::yield();
    });
    database->savePositionWithItem(std::make_shared<FileItem>(u"last.mkv"_s), 30, 60);
    std::optional<int> rowsWhenDone;
    database->synchronizeIfNeededWithCompletion([&] {
        // Another connection, so that nothing waits for the database's queue here.
        auto other = SQDatabase::databaseWithPath(dir.filePath(u"qv.db"_s));
        // -1 sets a file that could not be opened apart from a table without rows.
        rowsWhenDone = other->open() ? other->intForQuery(u"SELECT count(*) FROM position"_s) : -1;
    });
    qvtest::spinEventLoop(std::chrono::milliseconds(30));
    // EXPECT and not ASSERT: leaving the test here would keep the block above spinning on a local
    // variable that no longer exists.
    EXPECT_FALSE(rowsWhenDone.has_value());
    release = true;
    ASSERT_TRUE(qvtest::waitUntil([&] { return rowsWhenDone.has_value(); }));
    EXPECT_EQ(*rowsWhenDone, 1);
}

} // namespace

namespace {

// A stamp that does not read as a date counts as none: the whole table goes out.
TEST_F(QVDatabaseSyncTest, UnreadableStampsCountAsNone) {
    database->markItemAsPlayed(movie(u"tt1"_s));
    // Run on the database's own queue, where its connection is used, and after the mark queued
    // before it. One stamp becomes a blob and the other a text, two different ways of not being a
    // date.
    database->queue()->sync([&] {
        database->database()->executeUpdate(u"INSERT OR REPLACE INTO meta (key, value) VALUES ('sync-local-date', x'00ff13')"_s);
        database->setValueForMetadataKey(QVariant(u"not a date"_s), QVDatabase::SyncServerDateKey);
    });
    client->answer = {{}, 1, std::nullopt};
    exchange(false);
    ASSERT_EQ(client->calls.size(), 1);
    EXPECT_EQ(client->calls[0].events.size(), 1);
    EXPECT_EQ(client->calls[0].previousServerTimestamp, 0);
}

TEST_F(QVDatabaseSyncTest, NotificationsArriveOnTheMainThread) {
    // Atomic, because the observer would run on another thread if a notification were posted
    // there.
    std::atomic<int> elsewhere{0}, onMain{0};
    platform::ScopedObserver observer(QVDatabaseDidChangeItemPlayedNotification, nullptr, [&](const auto&) {
        (platform::DispatchQueue::main()->isCurrent() ? onMain : elsewhere)++;
    });
    database->markItemAsPlayed(movie(u"tt1"_s));
    client->answer = {{event(u"tt2"_s, {}, {}, true, true, 5)}, 1, std::nullopt};
    exchange(false);
    // One comes from the local mark and one from the service's event, so both ways of changing a
    // row are covered.
    EXPECT_TRUE(qvtest::waitUntil([&] { return onMain == 2; }));
    EXPECT_EQ(elsewhere, 0);
}

} // namespace
