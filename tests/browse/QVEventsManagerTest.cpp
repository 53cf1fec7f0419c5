// The events manager's notifications with scripted collaborators: what a finished
// download and a new episode post, with an injected clock, and what clicking them does.
// The questions a played mark leads to are tested on the fake product service and the
// real database; the notifications' way over the bus on a private one.

#include "browse/QVEventsManager.h"
#include "catalogue/QVAPI.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestHelpers.h"
#include "torrents/QVActiveDownload.h"
#include "torrents/QVDownloadsManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Checks what the events manager announces and what a click does, with its collaborators replaced
// by lambdas that answer at once or record what they get. A post on the fixture's centre runs the
// manager to the end before it returns, so the next line can read `posted` without an event loop.
// A click is played by setting the activation type on the recorded notification and handing it
// back to the manager, which leaves any file it plays in `played`.
QVariantMap episode(qint64 number, qint64 released = 0) {
    QVariantMap e{{u"number"_s, number}, {u"title"_s, u"Ep %1"_s.arg(number)}};
    // Zero leaves the key out, as in a record with no release date.
    if (released)
        e.insert(u"released_timestamp"_s, released);
    return e;
}

// The manager is declared last and so destroyed first, before the centre, the defaults and the
// lists that its services refer to.
class EventsManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        defaults = std::make_unique<platform::UserDefaults>(dir.filePath(u"defaults.conf"_s));
        QVEventsManager::Services s;
        s.registerFinishedDownload = [this](const QString& name) { registered << name; };
        s.identify = [](const auto&, auto completion) { completion(nullptr); };
        s.itemImage = [](const auto&, auto completion) { completion(QImage(300, 100, QImage::Format_RGB32)); };
        s.imageWithURL = [](const QUrl&, auto completion) { completion(QImage()); };
        s.play = [this](const QUrl& url) { played << url; };
        // Keeps the shared pointer, so a test can alter the notification and pass the same object
        // back.
        s.schedule = [this](const auto& n) { posted << n; };
        // A fixed noon, so that a release some minutes later still falls on the same day whenever
        // the test runs.
        s.now = [] { return QDateTime(QDate(2026, 5, 10), QTime(12, 0)); };
        s.defaults = defaults.get();
        s.center = &center;
        manager = std::make_unique<QVEventsManager>(std::move(s));
    }

    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    platform::NotificationCenter center;
    QStringList registered;
    QList<QUrl> played;
    QList<std::shared_ptr<platform::UserNotification>> posted;
    std::unique_ptr<QVEventsManager> manager;
};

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

    // Three activations but two plays: a click on the contents and one on the button play the
    // file, a reply does not.
    for (const auto type : {platform::UserNotification::ContentsClicked, platform::UserNotification::ActionButtonClicked,
                            platform::UserNotification::Replied}) {
        posted[0]->activationType = type;
        manager->didActivateNotification(posted[0]);
    }
    EXPECT_EQ(played, (QList<QUrl>{QUrl::fromLocalFile(download->outputPath()), QUrl::fromLocalFile(download->outputPath())}));
    // With an empty path there is nothing to play, so the click is ignored and the count stays at
    // two.
    posted[0]->userInfo[u"path"_s] = QString();
    posted[0]->activationType = platform::UserNotification::ContentsClicked;
    manager->didActivateNotification(posted[0]);
    EXPECT_EQ(played.size(), 2);
}

TEST_F(EventsManagerTest, FailedDownloadIsNeitherAnnouncedNorRecorded) {
    auto download = std::make_shared<QVActiveDownload>();
    download->setOutputFilename(u"missing.mkv"_s);
    // A failed download arrives through the same notification as a finished one, and must lead to
    // neither a notification nor an entry in `registered`.
    download->setError(platform::Error(u"HTTP"_s, 404));
    center.post(QVDownloadsManager::DidFinishDownloadNotification, nullptr, {{u"download"_s, QVariant::fromValue(download)}});
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_TRUE(registered.isEmpty());
}

TEST_F(EventsManagerTest, NewEpisodeNotificationNamesTheEpisode) {
    // The same instant as the fixture's clock, so the offsets below are exact.
    const qint64 now = QDateTime(QDate(2026, 5, 10), QTime(12, 0)).toSecsSinceEpoch();
    const struct {
        qint64 released;
        // Two times 86400 seconds back is two days ago, 600 seconds ahead is 12:10 on the same
        // day, and without a date the text is empty.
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
        // The special characters are unchanged here: the manager passes plain text on, and the
        // entities appear on the way to the bus.
        EXPECT_EQ(posted[0]->title, u"New Tom & Jerry <3> episode"_s);
        EXPECT_EQ(posted[0]->subtitle, u"%1 - Ep 1"_s.arg(ep->name()));
        EXPECT_EQ(posted[0]->informativeText, c.message);
        EXPECT_FALSE(posted[0]->hasActionButton);
        posted[0]->activationType = platform::UserNotification::ContentsClicked;
        manager->didActivateNotification(posted[0]);
        // An episode's notification names no file, so a click plays nothing. The list is not
        // cleared between rounds, so this covers the earlier ones too.
        EXPECT_TRUE(played.isEmpty());
    }
}

} // namespace
