// From a new episode on the service to a file in Downloads, through the real pieces: the
// web API client against the fake product service, the settings view's check box, the
// new-episode check, the automatic downloader over the real finder (a fake torrent site,
// release names looked up in a table) and the real downloads manager through the fake
// companion program.

#include "AccountsTestSupport.h"

#include "accounts/QVSubscriptionSettingsViewController.h"
#include "catalogue/QVAPI.h"
#include "catalogue/QVTitleInfoEpisode.h"
#include "catalogue/imdb/IMDBParser.h"
#include "core/QVSettingsManager.h"
#include "tests/support/FakeTorrentSite.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/torrents/CompanionTestSupport.h"
#include "tests/torrents/TableCatalogue.h"
#include "torrents/QVAutomaticDownloader.h"
#include "torrents/QVDownloadsFinder.h"
#include "torrents/QVDownloadsManager.h"

#include <QCheckBox>
#include <QJsonArray>

#include <memory>
#include <mutex>
#include <utility>

using namespace Qt::StringLiterals;
using namespace accountstest;

namespace {

const QString ImdbID = u"tt0700001"_s;

QVariantMap nightFerry() {
    return {{u"imdb_id"_s, ImdbID},
            {u"id"_s, 701},
            {u"title"_s, u"Night Ferry"_s},
            {u"kind"_s, u"series"_s},
            {u"seasons"_s, QVariantList{QVariantMap{{u"number"_s, 1},
                                                    {u"episodes"_s, QVariantList{episodeObject(1, u"20200101"_s)}}}}}};
}

class NewEpisodeDownloadTest : public AccountsTest {
protected:
    QTemporaryDir root;
    platform::UserDefaults finderDefaults{root.filePath(u"finder.defaults"_s)};
    platform::NotificationCenter finderCenter;
    QVSettingsManager finderSettings{finderDefaults, finderCenter,
                                     QVSettingsManager::Environment{root.path(), {u"en"_s}}};
    qvtest::FakeTorrentSite site;
    companiontest::CompanionFolder companion;
    std::shared_ptr<QVDownloadsManager> manager;
    std::shared_ptr<QVAutomaticDownloader> downloader;

    void SetUp() override {
        AccountsTest::SetUp();
        // Today, so that episodes aired yesterday count as aired.
        clock = double(QDateTime::currentSecsSinceEpoch());
        signIn();
        // The series: episode 1 aired (and watched), nothing else yet.
        service.setTitle(ImdbID, nightFerry());
        database->markItemAsPlayedWithImdbID(ImdbID, 1, 1);
        makeDownloader();
    }
    void TearDown() override {
        QVSettingsManager::sharedManager().setValue({}, QString(QVAutomaticDownloader::EnabledTitlesSetting));
        downloader.reset();
        manager.reset();
        AccountsTest::TearDown();
    }

    // Called with each question the downloader asks of whether a title is subscribed, in
    // place of answering it from the database at once; it may keep the answer for later.
    std::function<void(const QVAutomaticDownloader::TitlePtr&, std::function<void(bool)>)> subscribedQuestion;

    void makeDownloader() {
        // One search site whose search template is already known.
        finderSettings.setValue(QStringList{site.bareSite()}, QVSettingsKey::TorrentSearchSites);
        cache.cacheObject(site.url(u"/search?q={searchTerms}&rss=1"_s), u"tkts:"_s + site.bareSite(), 43200);
        auto parser = std::make_shared<IMDBParser>(
            std::make_shared<torrentstest::TableCatalogue>(QHash<QString, QString>{{u"night ferry"_s, ImdbID}}));
        QVDownloadsManager::Configuration configuration;
        configuration.identifier = u"org.quenvo.test"_s;
        configuration.listPath = root.filePath(u"downloads/qvdownloads.plist"_s);
        configuration.sessionFolder = root.filePath(u"downloads/session"_s);
        configuration.downloadsFolder = root.filePath(u"Downloads"_s);
        configuration.serverManager = companion.manager(1);
        manager = QVDownloadsManager::make(configuration);

        QVAutomaticDownloader::Sources sources;
        sources.api = [this] { return api; };
        sources.database = [this] { return database; };
        sources.finder = std::make_shared<QVDownloadsFinder>(cache, finderSettings, parser);
        sources.manager = manager;
        sources.libraries = [] { return QList<std::shared_ptr<QVLibraryProtocol>>(); };
        auto collaborators = QVAutomaticDownloader::collaboratorsWith(std::move(sources));
        collaborators.period = std::chrono::milliseconds(50);
        collaborators.isSubscribed = [this, fromDatabase = collaborators.isSubscribed](
                                         const auto& title, std::function<void(bool)> completion) {
            if (subscribedQuestion)
                subscribedQuestion(title, std::move(completion));
            else
                fromDatabase(title, std::move(completion));
        };
        downloader = std::make_shared<QVAutomaticDownloader>(std::move(collaborators));
        QVAccountsServices services = QVAccountsServices::current();
        services.downloader = [this] { return downloader; };
        QVAccountsServices::setCurrent(services);
    }

    // The companion serves one file for any torrent; the site lists the episode's release.
    QByteArray offerEpisodeTwo() {
        const QString path = companion.makeFile(u"episode.bin"_s, 30000);
        companion.setScript({{u"torrents"_s,
                              QJsonArray{QJsonObject{{u"id"_s, u"t1"_s},
                                                     {u"files"_s, QJsonArray{QJsonObject{
                                                                      {u"id"_s, u"f0"_s},
                                                                      {u"filename"_s, u"Night.Ferry.S01E02.HDTV.mkv"_s},
                                                                      {u"path"_s, path}}}}}}}});
        site.setPage("/search?q=Night+Ferry+S01E02&rss=1",
                     qvtest::FakeTorrentSite::xml(
                         "<rss xmlns:t='http://xmlns.example.org/torrent/'><channel><item>"
                         "<title>Night.Ferry.S01E02.HDTV</title><t:magnetURI>magnet:?xt=urn:btih:" +
                         QByteArray(40, 'a') + "</t:magnetURI><t:seeds>12</t:seeds></item></channel></rss>"));
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QPair<qint64, qint64> subscriptionRow() {
        std::atomic<bool> done = false;
        QPair<qint64, qint64> row{-1, -1};
        database->latestNotifiedSubscriptionsWithCompletion([&](const QList<QVariantMap>& list) {
            for (const auto& map : list)
                if (map.value(u"imdb-id"_s).toString() == ImdbID)
                    row = {map.value(u"season"_s).toLongLong(), map.value(u"episode"_s).toLongLong()};
            done = true;
        });
        EXPECT_TRUE(qvtest::waitUntil([&] { return done.load(); }));
        return row;
    }
};

} // namespace

TEST_F(NewEpisodeDownloadTest, AnAiredEpisodeIsAnnouncedFoundAndDownloaded) {
    // Switched on through the settings view: subscribed on the service, a row at episode 1.
    const auto title = QVTitleInfo::titleInfoWithDictionary(nightFerry());
    auto* settings = new QVSubscriptionSettingsViewController;
    settings->setTitleInfo(title);
    settings->show();
    // Pressed at once: the view's own look-up of the box's state may still be under way, and
    // the press stands whenever that answer comes.
    settings->automaticDownloadsButton()->setFocus();
    QTest::keyClick(settings->automaticDownloadsButton(), Qt::Key_Space);
    ASSERT_TRUE(qvtest::waitUntil([&] { return service.subscriptions(u"token-alice"_s) == QStringList{ImdbID}; }));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return QVAutomaticDownloader::enabledTitleIds().value_or(QList<qint64>()).contains(701); }));
    EXPECT_TRUE(settings->automaticDownloadsButton()->isChecked());
    ASSERT_TRUE(qvtest::waitUntil([&] { return subscriptionRow() == qMakePair(qint64(1), qint64(1)); }));

    // The service airs episode 2 yesterday; the check announces it and moves the row.
    qvtest::NotificationRecorder recorder{{QString(QVAPIDidFindNewEpisodeFromSubscriptionNotification)}};
    service.airEpisode(ImdbID, 1, 2, QDate::currentDate().addDays(-1).toString(u"yyyyMMdd"_s));
    const QByteArray bytes = offerEpisodeTwo();
    api->checkSubscriptions();
    const QString found = QString(QVAPIDidFindNewEpisodeFromSubscriptionNotification);
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.count(found) == 1; }));
    const auto notice = recorder.last(found)->userInfo;
    const auto episode = notice.value(QString(QVAPITitleInfoEpisodeKey)).value<std::shared_ptr<QVTitleInfoEpisode>>();
    ASSERT_TRUE(episode);
    EXPECT_EQ(episode->number(), 2);
    ASSERT_TRUE(notice.value(QString(QVAPITitleInfoKey)).value<std::shared_ptr<QVTitleInfo>>());
    EXPECT_EQ(notice.value(QString(QVAPITitleInfoKey)).value<std::shared_ptr<QVTitleInfo>>()->imdbID(), ImdbID);
    ASSERT_TRUE(qvtest::waitUntil([&] { return subscriptionRow() == qMakePair(qint64(1), qint64(2)); }));

    // The downloader's pass finds the release on the site and fetches it through the companion.
    downloader->searchAndScheduleIfNeeded();
    // The torrent's placeholder gives way to the record of its one file.
    const auto fileRecord = [&]() -> std::shared_ptr<QVActiveDownload> {
        const auto list = manager->downloads();
        return list.size() == 1 && !list.first()->isTorrentPlaceholder() ? list.first() : nullptr;
    };
    ASSERT_TRUE(qvtest::waitUntil([&] { return fileRecord() && fileRecord()->isComplete(); }, std::chrono::seconds(20)));
    const auto record = fileRecord();
    EXPECT_FALSE(record->error());
    EXPECT_EQ(record->outputFilename(), u"Night.Ferry.S01E02.HDTV.mkv"_s);
    QFile downloaded(root.filePath(u"Downloads/Night.Ferry.S01E02.HDTV.mkv"_s));
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(downloaded.readAll(), bytes);
    // The episode's download row: the next passes leave it alone.
    std::atomic<int> registered = -1;
    const auto aired = notice.value(QString(QVAPITitleInfoKey)).value<std::shared_ptr<QVTitleInfo>>();
    database->hasDownloadedEpisodeWithTitle(aired, episode,
                                            [&](bool yes) { registered = yes ? 1 : 0; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return registered.load() >= 0; }));
    EXPECT_EQ(registered.load(), 1);
    qvtest::spinEventLoop(std::chrono::milliseconds(300)); // several 50 ms passes
    EXPECT_EQ(manager->downloads().size(), 1);
    EXPECT_EQ(companion.logLines(u"http GET"_s).size(), 1) << companion.log().join(u'\n').toStdString();
}

// The settings view asks the downloader whether the title's automatic downloads are on as it
// opens; a person who switches them on before that answer comes keeps the box ticked when the
// answer (from before the switch) arrives.
TEST_F(NewEpisodeDownloadTest, AnAnswerFromBeforeAPersonsSwitchDoesNotUntickTheBox) {
    // The first question (the view's) is kept; the downloader's own, from its threads, are
    // answered from the database.
    struct Held {
        std::mutex mutex;
        bool asked = false;
        std::function<void(bool)> answer;
    };
    const auto held = std::make_shared<Held>();
    subscribedQuestion = [held, database = database](const auto& title, std::function<void(bool)> completion) {
        {
            std::lock_guard lock(held->mutex);
            if (!held->asked) {
                held->asked = true;
                held->answer = std::move(completion);
                return;
            }
        }
        title->subscribedWithCompletion(*database, std::move(completion));
    };
    const auto settings = std::make_unique<QVSubscriptionSettingsViewController>();
    settings->setTitleInfo(QVTitleInfo::titleInfoWithDictionary(nightFerry()));
    settings->show();
    const auto answer = [&] {
        std::lock_guard lock(held->mutex);
        return std::exchange(held->answer, nullptr);
    }();
    ASSERT_TRUE(answer);
    settings->automaticDownloadsButton()->setFocus();
    QTest::keyClick(settings->automaticDownloadsButton(), Qt::Key_Space);
    // The switch is done and the view has its answer; only then comes the older one.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return settings->automaticDownloadsEnabled() &&
               QVAutomaticDownloader::enabledTitleIds().value_or(QList<qint64>()).contains(701);
    }));
    // The view's question, answered as the database stood when it was asked: not subscribed.
    answer(false);
    bool answerSeen = false;
    platform::dispatchAsyncMain([&] { answerSeen = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return answerSeen; }));
    EXPECT_TRUE(settings->automaticDownloadsButton()->isChecked());
    EXPECT_TRUE(settings->automaticDownloadsEnabled());
}
