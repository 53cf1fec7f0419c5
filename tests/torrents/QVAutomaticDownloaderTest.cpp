// The automatic downloader over fakes of the product service, database, finder,
// downloads manager and libraries, with an injected clock and a short period.

#include "tests/support/TestHelpers.h"

#include "platform/dispatch/DispatchQueue.h"

#include "catalogue/QVTitleInfoEpisode.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVFilesLibrary.h"
#include "libraries/QVLibrariesRegistry.h"
#include "libraries/QVLibraryProtocol.h"
#include "tests/libraries/FakeFiles.h"
#include "torrents/QVAutomaticDownloader.h"
#include "torrents/QVDownload.h"
#include "torrents/tk/TKTorrent.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

using TitlePtr = QVAutomaticDownloader::TitlePtr;
using EpisodePtr = QVAutomaticDownloader::EpisodePtr;
using DownloadPtr = QVAutomaticDownloader::DownloadPtr;

TitlePtr series(int id, const char* released = "20150110") {
    const QByteArray number = QByteArray::number(id);
    const QByteArray date = released ? ",\"released\":\"" + QByteArray(released) + "\"" : QByteArray();
    return QVTitleInfo::titleInfoWithJSONData(
        "{\"id\":" + number + ",\"imdb_id\":\"tt000000" + number + "\",\"title\":\"Show " + number +
        "\",\"kind\":\"series\",\"seasons\":[{\"number\":2,\"episodes\":[{\"number\":6" + date + "}]}]}");
}

// An offer of the title's S02E06 at each of `qualities` (1 hdtv, 2 720p, 3 1080p).
DownloadPtr offer(const TitlePtr& title, const QList<qint64>& qualities) {
    auto download = std::make_shared<QVDownload>(title->episodeWithSeasonEpisode(2, 6));
    const char* names[] = {"", "hdtv", "720p", "1080p"};
    for (qint64 quality : qualities) {
        auto torrent = std::make_shared<TKTorrent>();
        torrent->setTitle(u"Show.S02E06.%1"_s.arg(QString::fromLatin1(names[quality])));
        torrent->setSeeds(10);
        torrent->setMagnetURI(u"magnet:?xt=urn:btih:%1&tr=udp://t"_s.arg(quality));
        download->addTorrentIfNeeded(torrent);
    }
    return download;
}

bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

class FakeLibrary : public QVLibraryProtocol {
public:
    FakeLibrary(qint64 season, qint64 episode) : m_season(season), m_episode(episode) {}
    bool mostRecentSeriesEpisodeWithImdbID(const QString& imdbID, const EpisodeCompletion& completion) override {
        if (!onMainThread())
            askedOffMain = true;
        completion(imdbID, m_season, m_episode);
        return true;
    }
    std::atomic<bool> askedOffMain{false};
    QString className() const override { return u"FakeLibrary"_s; }
    QString libraryTitle() const override { return u"fake"_s; }
    qint64 libraryType() const override { return 0; }
    void groupWithId(const QString&, const GroupCompletion&) override {}
    void itemsInGroup(const std::shared_ptr<QVGroup>&, const std::shared_ptr<QVSection>&, const QVariant&,
                      const ItemsCompletion&) override {}

private:
    qint64 m_season, m_episode;
};

// Everything the downloader talks to, recording what it is asked.
struct World {
    std::mutex mutex;
    bool signedIn = true;
    bool subscribed = true;
    QList<TitlePtr> titles;
    QMap<qint64, QList<DownloadPtr>> offers; // per title ID
    QList<std::shared_ptr<QVLibraryProtocol>> libraries;
    QDateTime now = series(1)->episodeWithSeasonEpisode(2, 6)->released().addSecs(49 * 3600);
    // Recorded.
    QList<QUrl> added;
    QList<std::tuple<QString, qint64, qint64>> registeredEpisodes;
    QStringList registeredFiles;
    QList<EpisodePtr> searchedAfter;
    int subscriptionCalls = 0;
    int setSubscriptionCalls = 0;
    std::atomic<int> searching{0};
    std::atomic<int> mostSearching{0};
    std::atomic<int> passesRunning{0};
    std::atomic<int> mostPassesRunning{0};

    bool hasRegistered(const TitlePtr& title, const EpisodePtr& episode) {
        std::lock_guard lock(mutex);
        return registeredEpisodes.contains({title->imdbID(), 2, episode->number()});
    }

    QVAutomaticDownloader::Collaborators collaborators() {
        QVAutomaticDownloader::Collaborators c;
        c.hasSignedInUser = [this] { return signedIn; };
        c.subscriptions = [this](auto completion) {
            {
                std::lock_guard lock(mutex);
                ++subscriptionCalls;
            }
            const int running = ++passesRunning;
            mostPassesRunning = std::max(mostPassesRunning.load(), running);
            completion(titles, std::nullopt);
        };
        c.isSubscribed = [this](const TitlePtr&, auto completion) { completion(subscribed); };
        c.setSubscription = [this](const TitlePtr&, bool, auto completion) {
            ++setSubscriptionCalls;
            completion(std::nullopt);
        };
        c.lastPlayedEpisode = [](const TitlePtr&, auto completion) { completion(nullptr); };
        c.lastDownloadedEpisode = [](const TitlePtr&, auto completion) { completion(nullptr); };
        c.hasDownloadedEpisode = [this](const TitlePtr& title, const EpisodePtr& episode, auto completion) {
            completion(hasRegistered(title, episode));
        };
        c.registerEpisodeDownload = [this](const QString& imdbID, qint64 season, qint64 episode) {
            std::lock_guard lock(mutex);
            registeredEpisodes.append({imdbID, season, episode});
        };
        c.registerFileDownload = [this](const QString& name, bool) {
            std::lock_guard lock(mutex);
            registeredFiles.append(name);
        };
        c.availableDownloads = [this](const TitlePtr& title, const EpisodePtr& after, auto completion) {
            const int now = ++searching;
            mostSearching = std::max(mostSearching.load(), now);
            QList<DownloadPtr> found;
            {
                std::lock_guard lock(mutex);
                searchedAfter.append(after);
                found = offers.value(*title->ID());
            }
            // Answers later on another thread, as the network would.
            platform::DispatchQueue::global()->after(0.03, [this, completion, found] {
                --searching;
                completion(found);
            });
        };
        c.addDownload = [this](const DownloadPtr&, const QUrl& url, auto completion) {
            {
                std::lock_guard lock(mutex);
                added.append(url);
            }
            // The manager's name for a release the parser cannot read.
            completion({u"unparsable-name.mkv"_s}, std::nullopt);
        };
        c.libraries = [this] { return libraries; };
        c.clock = [this] { return now; };
        c.period = std::chrono::milliseconds(50);
        c.libraryWait = std::chrono::milliseconds(1000);
        return c;
    }
};

class QVAutomaticDownloaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& settings = QVSettingsManager::sharedManager();
        settings.replaceValueForSetting(QVAutomaticDownloader::EnabledTitlesSetting, [](const QVariant&) { return QVariant(); });
        settings.replaceValueForSetting(QVAutomaticDownloader::PreferredQualitySetting, [](const QVariant&) { return QVariant(1); });
    }

    // Passes that switching on started still talk to the world: let them end first.
    void TearDown() override {
        EXPECT_TRUE(qvtest::waitUntil([&] { return world.searching == 0; }));
        qvtest::spinEventLoop(std::chrono::milliseconds(50));
    }

    void enable(const QList<qint64>& ids) {
        QVariantList list;
        for (qint64 id : ids)
            list.append(id);
        QVSettingsManager::sharedManager().replaceValueForSetting(QVAutomaticDownloader::EnabledTitlesSetting,
                                                                  [list](const QVariant&) { return QVariant(list); });
    }

    // Runs one pass and waits until it has ended (the next pass can start).
    void pass(QVAutomaticDownloader& downloader) {
        std::atomic<bool> done{false};
        const int before = world.subscriptionCalls;
        downloader.performSearchDownloads([&](const auto&) { done = true; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }));
        ASSERT_TRUE(qvtest::waitUntil([&] { return world.searching == 0; }));
        // The pass's titles are done once the completion came; another pass proves it ended.
        (void)before;
        world.passesRunning = 0;
    }

    World world;
};

TEST_F(QVAutomaticDownloaderTest, SwitchingOnRegistersTheNewestHeldEpisodeThenSearches) {
    auto title = series(1);
    world.titles = {title};
    world.libraries = {std::make_shared<FakeLibrary>(1, 9), std::make_shared<FakeLibrary>(2, 5)};
    auto downloader = std::make_shared<QVAutomaticDownloader>(world.collaborators());
    std::atomic<bool> done{false};
    downloader->setEnabled(true, title, [&](const TitlePtr&, bool enabled, const auto& error) {
        EXPECT_TRUE(enabled);
        EXPECT_FALSE(error);
        done = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }));
    EXPECT_EQ(world.registeredEpisodes, (QList<std::tuple<QString, qint64, qint64>>{{u"tt0000001"_s, 2, 5}}));
    EXPECT_EQ(QVAutomaticDownloader::enabledTitleIds(), (QList<qint64>{1}));
    ASSERT_TRUE(qvtest::waitUntil([&] { std::lock_guard l(world.mutex); return world.searchedAfter.size() == 1; }));
    EXPECT_EQ(world.setSubscriptionCalls, 0);

    // Nothing held: nothing registered, every episode is a candidate; not subscribed: subscribes.
    world.libraries.clear();
    world.registeredEpisodes.clear();
    world.subscribed = false;
    auto other = series(2);
    done = false;
    downloader->setEnabled(true, other, [&](const auto&, bool, const auto&) { done = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }));
    EXPECT_TRUE(world.registeredEpisodes.isEmpty());
    EXPECT_EQ(world.setSubscriptionCalls, 1);
    ASSERT_TRUE(qvtest::waitUntil([&] { std::lock_guard l(world.mutex); return world.searchedAfter.size() >= 2; }));
    EXPECT_EQ(world.searchedAfter.last(), nullptr); // nothing played or downloaded: every episode
    EXPECT_EQ(QVAutomaticDownloader::enabledTitleIds(), (QList<qint64>{1, 2}));

    // Switching off removes the identifier and leaves the subscription alone.
    done = false;
    downloader->setEnabled(false, title, [&](const auto&, bool enabled, const auto&) {
        EXPECT_FALSE(enabled);
        done = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }));
    EXPECT_EQ(QVAutomaticDownloader::enabledTitleIds(), (QList<qint64>{2}));
    EXPECT_EQ(world.setSubscriptionCalls, 1);
}

// The downloader keeps series by their number: a title known by its IMDb identifier alone
// cannot be switched, either way. The switch fails with an error and changes nothing: no
// identifier stored, no subscription made, no episode registered.
TEST_F(QVAutomaticDownloaderTest, ATitleWithoutItsNumberCannotBeSwitched) {
    world.libraries = {std::make_shared<FakeLibrary>(1, 9)};
    world.subscribed = false;
    enable({5});
    auto downloader = std::make_shared<QVAutomaticDownloader>(world.collaborators());
    const TitlePtr bare = QVTitleInfo::titleInfoWithJSONData(R"({"imdb_id":"tt0000001","kind":"series"})");
    ASSERT_TRUE(bare && !bare->ID());
    for (bool on : {true, false}) {
        std::atomic<bool> done{false};
        std::optional<platform::Error> failure;
        bool switched = on;
        downloader->setEnabled(on, bare, [&](const TitlePtr&, bool enabled, const auto& error) {
            switched = enabled;
            failure = error;
            done = true;
        });
        ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); })) << on;
        EXPECT_TRUE(failure.has_value()) << on;
        EXPECT_FALSE(switched) << on;
        EXPECT_EQ(QVAutomaticDownloader::enabledTitleIds(), (QList<qint64>{5})) << on;
    }
    EXPECT_EQ(world.setSubscriptionCalls, 0);
    EXPECT_TRUE(world.registeredEpisodes.isEmpty());
}

// The registry's list and a files library's series lists belong to the main thread,
// which replaces them when a scan ends or a media server comes or goes: switching on
// asks them there, never from its background queue. Under ThreadSanitizer this run
// is also the race detector's.
TEST_F(QVAutomaticDownloaderTest, SwitchingOnAsksTheLibrariesOnTheMainThreadWhileTheyChange) {
    using namespace std::chrono_literals;
    auto registry = QVLibrariesRegistry::create({});
    auto source = std::make_shared<qvtest::FakeSource>();
    auto fifth = qvtest::FakeFile::make(u"s-tt0000001-2x5.mkv"_s);
    auto sixth = qvtest::FakeFile::make(u"s-tt0000001-2x6.mkv"_s);
    source->files = {fifth};
    auto library = QVFilesLibrary::create(source, std::make_shared<qvtest::FakeParser>(), {5000ms});
    registry->addLibrary(library);
    bool placed = false;
    library->groupWithId(u"root"_s, [&](const auto&, const auto&) { placed = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return placed; }));
    auto mediaServer = std::make_shared<FakeLibrary>(1, 1);

    std::atomic<bool> listedOffMain{false};
    auto collaborators = world.collaborators();
    collaborators.libraries = [&registry, &listedOffMain] {
        if (!onMainThread())
            listedOffMain = true;
        return registry->libraries();
    };
    world.signedIn = false; // the passes switching on starts end at once
    auto downloader = std::make_shared<QVAutomaticDownloader>(collaborators);

    // The main thread keeps changing what is asked: the library rescans (its episode
    // file replaced), the media server comes and goes.
    int tick = 0;
    QTimer churn;
    QObject::connect(&churn, &QTimer::timeout, [&] {
        switch (tick++ % 4) {
        case 0: source->change({sixth}, {fifth}); break;
        case 1: registry->addLibrary(mediaServer); break;
        case 2: source->change({fifth}, {sixth}); break;
        case 3: registry->removeLibrary(mediaServer); break;
        }
    });
    churn.start(0);

    constexpr int switches = 1000, chains = 4;
    std::atomic<int> completed{0};
    auto title = series(1);
    // Each chain switches on again once the previous switch completed.
    auto next = std::make_shared<std::function<void(int)>>();
    *next = [&, title, weakNext = std::weak_ptr(next)](int left) {
        downloader->setEnabled(true, title, [&, weakNext, left](const auto&, bool enabled, const auto& error) {
            EXPECT_TRUE(enabled);
            EXPECT_FALSE(error);
            auto again = weakNext.lock();
            if (left > 1 && again)
                (*again)(left - 1);
            ++completed;
        });
    };
    for (int i = 0; i < chains; ++i)
        (*next)(switches / chains);
    ASSERT_TRUE(qvtest::waitUntil([&] { return completed == switches; }, 120s));
    churn.stop();
    // Each switch's block goes on after its completion (the pass it starts) and holds the
    // downloader, whose collaborators ask this test's locals and fixture: every block must
    // be over before those go. (Left running, one crashed the process as it ended.)
    const std::weak_ptr<QVAutomaticDownloader> gone = downloader;
    downloader.reset();
    ASSERT_TRUE(qvtest::waitUntil([&] { return gone.expired() && world.searching == 0; }, 60s));
    // So must the library's parses of the changes the churn made, which its queue still
    // works through.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !library->isLoading(); }, 120s));

    EXPECT_FALSE(listedOffMain);
    EXPECT_FALSE(mediaServer->askedOffMain);
    EXPECT_GT(tick, 4);
    std::lock_guard lock(world.mutex);
    EXPECT_FALSE(world.registeredEpisodes.isEmpty());
    for (const auto& registered : world.registeredEpisodes) {
        const auto& [imdbID, season, episode] = registered;
        EXPECT_EQ(imdbID, u"tt0000001"_s);
        EXPECT_TRUE((season == 2 && (episode == 5 || episode == 6)) || (season == 1 && episode == 1))
            << season << "x" << episode;
    }
}

TEST_F(QVAutomaticDownloaderTest, FallbackOnlyAfterFortyEightHoursAndThenExactlyOneAlternative) {
    auto title = series(1);
    world.titles = {title};
    world.offers[1] = {offer(title, {2, 3})}; // nothing at the preferred quality 1
    enable({1});
    auto downloader = std::make_shared<QVAutomaticDownloader>(world.collaborators());

    ASSERT_TRUE(title->episodeWithSeasonEpisode(2, 6)->released().isValid());
    world.now = title->episodeWithSeasonEpisode(2, 6)->released().addSecs(47 * 3600);
    pass(*downloader);
    EXPECT_TRUE(world.added.isEmpty());

    world.now = world.now.addSecs(2 * 3600);
    pass(*downloader);
    ASSERT_EQ(world.added.size(), 1);
    EXPECT_EQ(world.added.first(), QUrl(u"magnet:?xt=urn:btih:2&tr=udp://t"_s)); // ascending: 720p first
    EXPECT_EQ(world.registeredFiles, QStringList{u"unparsable-name.mkv"_s});
    // Registered by number as well, so the next pass does not fetch it again.
    pass(*downloader);
    EXPECT_EQ(world.added.size(), 1);

    EXPECT_FALSE(downloader->shouldFallbackForAlternativeQualitiesForEpisode(
        series(3, nullptr)->episodeWithSeasonEpisode(2, 6)));
}

TEST_F(QVAutomaticDownloaderTest, PreferredQualityIsAddedUnlessAlreadyDownloaded) {
    auto title = series(1);
    world.titles = {title};
    world.offers[1] = {offer(title, {1, 3})};
    world.registeredEpisodes.append({u"tt0000001"_s, 2, 6});
    enable({1});
    auto downloader = std::make_shared<QVAutomaticDownloader>(world.collaborators());
    pass(*downloader);
    EXPECT_TRUE(world.added.isEmpty());
    world.registeredEpisodes.clear();
    pass(*downloader);
    EXPECT_EQ(world.added, QList<QUrl>{QUrl(u"magnet:?xt=urn:btih:1&tr=udp://t"_s)});
}

TEST_F(QVAutomaticDownloaderTest, NeverMoreThanTwoTitlesAtOnceAndOnePassAtATime) {
    QList<qint64> ids;
    for (int id = 1; id <= 5; ++id) {
        world.titles.append(series(id));
        ids.append(id);
    }
    enable(ids);
    auto downloader = std::make_shared<QVAutomaticDownloader>(world.collaborators());
    std::atomic<int> completions{0};
    for (int i = 0; i < 3; ++i)
        downloader->performSearchDownloads([&](const auto&) { ++completions; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return completions == 3 && world.searching == 0; }));
    EXPECT_EQ(world.mostSearching, 2);
    EXPECT_EQ(downloader->mostTitlesInProgress(), 2);
    // The two passes asked for during the first ran together after it.
    EXPECT_EQ(world.subscriptionCalls, 2);
    EXPECT_EQ(world.searchedAfter.size(), 10);
}

TEST_F(QVAutomaticDownloaderTest, SignedOutPassDoesNothingAndReportsNoError) {
    world.signedIn = false;
    enable({1});
    auto downloader = std::make_shared<QVAutomaticDownloader>(world.collaborators());
    std::optional<std::optional<platform::Error>> result;
    downloader->performSearchDownloads([&](const auto& error) { result = error; });
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(world.subscriptionCalls, 0);
}

TEST_F(QVAutomaticDownloaderTest, TimerRunsAPassEveryPeriod) {
    world.titles = {series(1)};
    enable({1});
    auto downloader = std::make_shared<QVAutomaticDownloader>(world.collaborators());
    downloader->searchAndScheduleIfNeeded();
    EXPECT_TRUE(downloader->isScheduled());
    EXPECT_TRUE(qvtest::waitUntil([&] { std::lock_guard l(world.mutex); return world.subscriptionCalls >= 3; }));
    // Its timer would start more passes while the fixture goes: it must be gone first,
    // and the passes it had under way over.
    const std::weak_ptr<QVAutomaticDownloader> gone = downloader;
    downloader.reset();
    EXPECT_TRUE(qvtest::waitUntil([&] { return gone.expired() && world.searching == 0; }));
}

} // namespace
