#include "browse/QVEventsManager.h"
#include "browse/QVEventsRules.h"
#include "catalogue/QVAPI.h"
#include "catalogue/QVDatabase.h"
#include "core/ErrorQV.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestHelpers.h"
#include "torrents/QVActiveDownload.h"
#include "torrents/QVDownloadsManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

struct Asked {
    QString title, message, positive, suppression;
    std::function<void(bool, bool)> answer;
};

QVariantMap episode(qint64 number, qint64 released = 0) {
    QVariantMap e{{u"number"_s, number}, {u"title"_s, u"Ep %1"_s.arg(number)}};
    if (released)
        e.insert(u"released_timestamp"_s, released);
    return e;
}

// A two-season series of three episodes each.
std::shared_ptr<QVTitleInfo> series(const QString& kind = u"series"_s) {
    QVariantList seasons;
    for (qint64 s = 1; s <= 2; ++s)
        seasons << QVariantMap{{u"number"_s, s}, {u"episodes"_s, QVariantList{episode(1), episode(2), episode(3)}}};
    return QVTitleInfo::titleInfoWithDictionary(
        {{u"imdb_id"_s, u"tt9"_s}, {u"title"_s, u"Show"_s}, {u"kind"_s, kind}, {u"seasons"_s, seasons}});
}

QVPlayEvent event(qint64 season, qint64 episode, bool played = true) {
    QVPlayEvent e;
    e.setSeason(season);
    e.setEpisode(episode);
    e.setPlayed(played);
    return e;
}

class EventsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(dir.filePath(u"defaults.conf"_s));
        QVEventsManager::Services s;
        s.titleInfo = [this](const QString&, auto completion) { completion(record, std::nullopt); };
        s.playEvents = [this](const QString&, auto completion) { completion(events); };
        s.isSubscribed = [this](const QString&, auto completion) {
            ++subscribedChecks;
            completion(subscribed);
        };
        s.markAsPlayed = [this](const QString& id, qint64 season, qint64 episode) {
            std::lock_guard lock(mutex);
            marked << u"%1 %2:%3"_s.arg(id).arg(season).arg(episode);
        };
        s.registerFinishedDownload = [this](const QString& name) { registered << name; };
        s.subscribe = [this](const auto& title, auto completion) {
            subscriptions << title->imdbID();
            completion(subscribeError);
        };
        s.askQuestion = [this](const QString& t, const QString& m, const QString& p, const QString& sup, auto answer) {
            asked.append({t, m, p, sup, answer});
        };
        s.showError = [this](const platform::Error& e) { shownErrors << e.code(); };
        s.identify = [](const auto&, auto completion) { completion(nullptr); };
        s.itemImage = [](const auto&, auto completion) { completion(QImage(300, 100, QImage::Format_RGB32)); };
        s.imageWithURL = [](const QUrl&, auto completion) { completion(QImage()); };
        s.play = [this](const QUrl& url) { played << url; };
        s.schedule = [this](const auto& n) { posted << n; };
        s.now = [] { return QDateTime(QDate(2026, 5, 10), QTime(12, 0)); };
        s.defaults = defaults.get();
        s.center = &center;
        manager = std::make_unique<QVEventsManager>(std::move(s));
    }

    void play(qint64 season, qint64 episode, bool isPlayed = true) {
        QVariantMap info{{u"played"_s, isPlayed}, {u"imdb-id"_s, u"tt9"_s}};
        if (season)
            info.insert(u"season"_s, season);
        if (episode)
            info.insert(u"episode"_s, episode);
        center.post(QString(QVDatabaseDidChangeItemPlayedNotification), nullptr, info);
    }
    // Lets the background computation and the main-queue hops run.
    void settle() {
        for (int i = 0; i < 5; ++i)
            (void)qvtest::waitUntil([] { return false; }, std::chrono::milliseconds(20));
    }
    QStringList suppressed(QLatin1StringView key) { return defaults->objectForKey(QString(key)).toStringList(); }

    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    platform::NotificationCenter center;
    std::shared_ptr<QVTitleInfo> record = series();
    QList<QVPlayEvent> events;
    bool subscribed = false;
    int subscribedChecks = 0;
    std::optional<platform::Error> subscribeError;
    std::mutex mutex;
    QStringList marked, registered, subscriptions;
    QList<Asked> asked;
    QList<int> shownErrors;
    QList<QUrl> played;
    QList<std::shared_ptr<platform::UserNotification>> posted;
    std::unique_ptr<QVEventsManager> manager;
};

TEST_F(EventsManagerTest, EarlierEpisodesPromptMarksTheUnwatchedOnesInOrder) {
    events = {event(1, 2)};
    play(2, 1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked.size() == 1; }));
    const auto current = record->episodeWithSeasonEpisode(2, 1);
    EXPECT_EQ(asked[0].title, u"You haven't watched some previous episodes of Show"_s);
    EXPECT_EQ(asked[0].message,
              u"You've just watched episode %1. Would you like to mark the previous episodes (2) as played?"_s.arg(
                  current->name()));
    EXPECT_EQ(asked[0].positive, u"Mark As Played"_s);
    EXPECT_EQ(asked[0].suppression, u"Don't show again for Show"_s);
    EXPECT_TRUE(manager->promptInProgress());
    asked[0].answer(true, true); // marks and suppresses
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(mutex);
        return marked.size() == 2;
    }));
    EXPECT_EQ(marked, (QStringList{u"tt9 1:3"_s, u"tt9 1:1"_s}));
    EXPECT_EQ(suppressed(QVEventsRules::SuppressedFromMarkingKey), QStringList{u"tt9"_s});
    EXPECT_FALSE(manager->promptInProgress());
    EXPECT_EQ(subscribedChecks, 0); // a prompt was asked: no subscribe check
}

TEST_F(EventsManagerTest, WhatLeadsToWhichPrompt) {
    const QList<QVPlayEvent> five{event(1, 1), event(1, 2), event(1, 3), event(2, 1), event(2, 2)};
    const struct Case {
        const char* name;
        qint64 season, episode;
        bool played;
        QString kind;
        QList<QVPlayEvent> events;
        bool subscribed;
        QLatin1StringView suppressedIn;
        QString expectedTitle; // empty: nothing asked
    } cases[] = {
        {"unplayed", 2, 3, false, u"series"_s, five, false, {}, {}},
        {"first episode: subscribe check", 1, 1, true, u"series"_s, five, false, {}, u"Would you like to subscribe to Show"_s},
        {"no unwatched predecessor", 2, 3, true, u"series"_s, five, false, {}, u"Would you like to subscribe to Show"_s},
        {"episode not listed", 7, 1, true, u"series"_s, five, false, {}, u"Would you like to subscribe to Show"_s},
        {"movie", 2, 3, true, u"movie"_s, five, false, {}, {}},
        {"four played rows", 1, 1, true, u"series"_s, five.first(4), false, {}, {}},
        {"subscribed already", 1, 1, true, u"series"_s, five, true, {}, {}},
        {"marking suppressed", 2, 1, true, u"series"_s, {event(1, 1), event(2, 1), event(3, 1), event(4, 1), event(5, 1)},
         false, QVEventsRules::SuppressedFromMarkingKey, u"Would you like to subscribe to Show"_s},
        {"subscribing suppressed", 1, 1, true, u"series"_s, five, false, QVEventsRules::SuppressedFromSubscribingKey, {}},
        {"no episode number", 2, 0, true, u"series"_s, five, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        defaults->removeObject(QString(QVEventsRules::SuppressedFromMarkingKey));
        defaults->removeObject(QString(QVEventsRules::SuppressedFromSubscribingKey));
        if (!c.suppressedIn.isEmpty())
            defaults->setObject(QString(c.suppressedIn), QStringList{u"tt9"_s});
        record = series(c.kind);
        events = c.events;
        subscribed = c.subscribed;
        play(c.season, c.episode, c.played);
        settle();
        ASSERT_EQ(asked.size(), c.expectedTitle.isEmpty() ? 0 : 1);
        if (c.expectedTitle.isEmpty())
            continue;
        EXPECT_EQ(asked[0].title, c.expectedTitle);
        asked[0].answer(false, false);
    }
}

TEST_F(EventsManagerTest, SubscribeAnswersAndTheGate) {
    events = {event(1, 1), event(1, 2), event(1, 3), event(2, 1), event(2, 2)};
    play(1, 1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0].message, u"Subscribing allows you to receive notifications when a new episode is available, so "
                                u"you'll never miss them."_s);
    // While it is up, another prompt is dropped and not shown later.
    play(1, 1);
    settle();
    EXPECT_EQ(asked.size(), 1);
    asked[0].answer(true, true); // subscribes, suppresses nothing
    EXPECT_EQ(subscriptions, QStringList{u"tt9"_s});
    EXPECT_TRUE(suppressed(QVEventsRules::SuppressedFromSubscribingKey).isEmpty());
    settle();
    EXPECT_EQ(asked.size(), 1);

    // A sign-in that was asked for shows no second alert; other errors do.
    subscribeError = ErrorQV::qvErrorWithCode(7);
    play(1, 1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked.size() == 2; }));
    asked[1].answer(true, false);
    subscribeError = ErrorQV::qvErrorWithCode(4);
    play(1, 1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked.size() == 3; }));
    asked[2].answer(true, false);
    EXPECT_EQ(shownErrors, QList<int>{4});

    play(1, 1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return asked.size() == 4; }));
    asked[3].answer(false, true); // "No" with the box: suppressed
    EXPECT_EQ(suppressed(QVEventsRules::SuppressedFromSubscribingKey), QStringList{u"tt9"_s});
}

TEST_F(EventsManagerTest, FinishedDownloadNotifiesAndPlaysItsFile) {
    auto download = std::make_shared<QVActiveDownload>();
    download->setOutputFilename(u"Show.S01E02.mkv"_s);
    download->setOutputPath(u"/tmp/Show.S01E02.mkv"_s);
    center.post(QVDownloadsManager::DidFinishDownloadNotification, nullptr, {{u"download"_s, QVariant::fromValue(download)}});
    ASSERT_EQ(posted.size(), 1);
    const auto& n = *posted[0];
    EXPECT_EQ(registered, QStringList{u"Show.S01E02.mkv"_s});
    EXPECT_EQ(n.title, u"Download Finished"_s);
    EXPECT_EQ(n.informativeText, u"Show.S01E02.mkv"_s);
    EXPECT_EQ(n.actionButtonTitle, u"Play"_s);
    EXPECT_TRUE(n.hasActionButton);
    EXPECT_FALSE(n.contentImage.isNull());
    EXPECT_EQ(n.soundName, u"message-new-instant"_s);
    EXPECT_EQ(n.userInfo.value(u"QVEventsManagerNotification"_s), QVariant(true));
    EXPECT_EQ(n.userInfo.value(u"path"_s).toString(), download->outputPath());

    for (const auto type : {platform::UserNotification::ContentsClicked, platform::UserNotification::ActionButtonClicked,
                            platform::UserNotification::Replied}) {
        posted[0]->activationType = type;
        manager->didActivateNotification(posted[0]);
    }
    EXPECT_EQ(played, (QList<QUrl>{QUrl::fromLocalFile(download->outputPath()), QUrl::fromLocalFile(download->outputPath())}));
    posted[0]->userInfo[u"path"_s] = QString();
    posted[0]->activationType = platform::UserNotification::ContentsClicked;
    manager->didActivateNotification(posted[0]);
    EXPECT_EQ(played.size(), 2);
}

TEST_F(EventsManagerTest, FailedDownloadIsNeitherAnnouncedNorRecorded) {
    auto download = std::make_shared<QVActiveDownload>();
    download->setOutputFilename(u"missing.mkv"_s);
    download->setError(platform::Error(u"HTTP"_s, 404));
    center.post(QVDownloadsManager::DidFinishDownloadNotification, nullptr, {{u"download"_s, QVariant::fromValue(download)}});
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_TRUE(registered.isEmpty());
}

TEST_F(EventsManagerTest, NewEpisodeNotificationNamesTheEpisode) {
    const qint64 now = QDateTime(QDate(2026, 5, 10), QTime(12, 0)).toSecsSinceEpoch();
    const struct {
        qint64 released;
        QString message;
    } cases[] = {{now - 2 * 86400, u"Aired 2 days ago."_s}, {now + 600, u"Airs today."_s}, {0, QString()}};
    for (const auto& c : cases) {
        posted.clear();
        QVariantList eps{episode(1, c.released)};
        auto title = QVTitleInfo::titleInfoWithDictionary(
            {{u"imdb_id"_s, u"tt9"_s}, {u"title"_s, u"Tom & Jerry <3>"_s}, {u"kind"_s, u"series"_s},
             {u"seasons"_s, QVariantList{QVariantMap{{u"number"_s, 1}, {u"episodes"_s, eps}}}}});
        const auto ep = title->episodeWithSeasonEpisode(1, 1);
        center.post(QString(QVAPIDidFindNewEpisodeFromSubscriptionNotification), nullptr,
                    {{QString(QVAPITitleInfoKey), QVariant::fromValue(title)},
                     {QString(QVAPITitleInfoEpisodeKey), QVariant::fromValue(ep)}});
        ASSERT_EQ(posted.size(), 1);
        EXPECT_EQ(posted[0]->title, u"New Tom & Jerry <3> episode"_s);
        EXPECT_EQ(posted[0]->subtitle, u"%1 - Ep 1"_s.arg(ep->name()));
        EXPECT_EQ(posted[0]->informativeText, c.message);
        EXPECT_FALSE(posted[0]->hasActionButton);
        posted[0]->activationType = platform::UserNotification::ContentsClicked;
        manager->didActivateNotification(posted[0]);
        EXPECT_TRUE(played.isEmpty());
    }
}

} // namespace
