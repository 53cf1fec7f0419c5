#include "catalogue/imdb/IMDBSearch.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVCatalogueFilesParser.h"
#include "core/QVKVCache.h"
#include "libraries/QVFilesLibrary.h"
#include "libraries/QVFilesListing.h"
#include "libraries/QVFilesystemFile.h"
#include "libraries/QVLibrariesServices.h"
#include "tests/libraries/FakeFiles.h"
#include "tests/libraries/LibrariesTestSupport.h"
#include "tests/support/NotificationRecorder.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QCborValue>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <random>
#include <thread>

using namespace qvtest;
using namespace std::chrono_literals;

namespace {

const QString GroupUpdate = QString(QVLibraryDidUpdateGroupNotification);
const QString ItemsUpdate = QString(QVLibraryDidUpdateItemsNotification);

// The catalogue's search, holding every look-up until released; from then on each is
// answered at once: a series for a series look-up, a movie for the others, titled by
// the query.
class HeldSearch : public IMDBSearch {
public:
    HeldSearch() : IMDBSearch(QUrl(QStringLiteral("http://127.0.0.1:9/"))) {}
    void resultWithQuery(const QString& query, qint64 type, Completion completion) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_holding) {
                m_held.append({query, type, std::move(completion)});
                return;
            }
        }
        answer({query, type, std::move(completion)});
    }
    qsizetype held() {
        std::lock_guard lock(m_mutex);
        return m_held.size();
    }
    void release() {
        QList<Lookup> held;
        {
            std::lock_guard lock(m_mutex);
            m_holding = false;
            held = std::exchange(m_held, {});
        }
        for (const auto& lookup : held)
            answer(lookup);
    }

private:
    struct Lookup {
        QString query;
        qint64 type;
        Completion completion;
    };
    static void answer(const Lookup& lookup) {
        auto item = std::make_shared<IMDBItem>();
        item->setImdbId(QStringLiteral("tt%1").arg(qHash(lookup.query)));
        item->setType(lookup.type == IMDBParser::SeriesLookup ? IMDBItem::TypeSeries : IMDBItem::TypeMovie);
        item->setTitle(lookup.query);
        lookup.completion(item, std::nullopt);
    }
    std::mutex m_mutex;
    bool m_holding = true;
    QList<Lookup> m_held;
};

class FilesLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        QVSettingsManager::sharedManager().setBool(false, QString(QVSettingsKey::IgnoreSmallVideos));
    }
    void TearDown() override {
        // A parse that a failed test left held is let go before the library goes (the
        // answers to requests it kept waiting land where nothing of the test has gone).
        parser->release();
        QVSettingsManager::sharedManager().setValue({}, QString(QVSettingsKey::IgnoreSmallVideos));
    }

    // Unless a test asks for it, a parse never takes long enough to list its files provisionally.
    std::shared_ptr<QVFilesLibrary> makeLibrary(std::chrono::milliseconds wait = 5000ms,
                                                std::chrono::milliseconds provisional = 1h) {
        library = QVFilesLibrary::create(source, parser, {wait, provisional});
        return library;
    }
    // The answers below are kept where a late one (after a failed wait) can still land.
    std::shared_ptr<QVGroup> group() {
        struct Answer {
            std::shared_ptr<QVGroup> group;
            bool answered = false;
        };
        const auto answer = std::make_shared<Answer>();
        library->groupWithId(QStringLiteral("any"), [answer](const std::shared_ptr<QVGroup>& g, const auto&) {
            answer->group = g;
            answer->answered = true;
        });
        EXPECT_TRUE(waitUntil([&] { return answer->answered; }));
        return answer->group;
    }
    QStringList sectionIds() {
        QStringList ids;
        const auto g = group();
        if (!g)
            return {QStringLiteral("(no group)")};
        for (const auto& section : g->sections().value_or(QVGroup::SectionList()))
            ids.append(section->sectionId());
        return ids;
    }
    std::optional<QStringList> titles(const QString& sectionId) {
        struct Answer {
            std::optional<QStringList> titles;
            bool answered = false;
        };
        const auto answer = std::make_shared<Answer>();
        library->itemsInGroup(nullptr, QVSection::sectionWithId(sectionId, {}), {},
                              [answer](const std::optional<QVItem::ItemList>& items, const QVariant& next,
                                       const auto& error) {
                                  EXPECT_FALSE(next.isValid());
                                  EXPECT_FALSE(error);
                                  if (items) {
                                      answer->titles = QStringList();
                                      for (const auto& item : *items)
                                          answer->titles->append(item->title());
                                  }
                                  answer->answered = true;
                              });
        EXPECT_TRUE(waitUntil([&] { return answer->answered; }));
        return answer->titles;
    }
    // Waits until the library's lists stop changing after the parser has answered.
    void settle() { spinEventLoop(60ms); }

    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    std::shared_ptr<FakeParser> parser = std::make_shared<FakeParser>();
    std::shared_ptr<QVFilesLibrary> library;
    NotificationRecorder recorder{{GroupUpdate, ItemsUpdate}};
};

TEST_F(FilesLibraryTest, ASourceWithoutFilesIsAnsweredAfterTheWaitWithNoSections) {
    source->answersAtOnce = false;
    makeLibrary(150ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(sectionIds().isEmpty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 140ms);
    EXPECT_EQ(library->loadingInformativeText(), QStringLiteral("Gathering files..."));
}

// An empty folder: the source answers with no files, and the requests are answered at
// once (an empty page), not after the wait.
TEST_F(FilesLibraryTest, AnEmptyFirstBatchAnswersAtOnceWithNoSections) {
    makeLibrary(30000ms);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(sectionIds().isEmpty());
    EXPECT_FALSE(titles(QString()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // Files arriving later still show.
    source->change({FakeFile::make(QStringLiteral("m-Late.mkv"))}, {});
    ASSERT_TRUE(waitUntil([&] { return titles(QStringLiteral("movies")) == QStringList{QStringLiteral("Late")}; }));
}

TEST_F(FilesLibraryTest, AFirstBatchOfMoviesAnswersTheWaitingRequestWithoutUpdates) {
    source->files = {FakeFile::make(QStringLiteral("m-Zulu.mkv")), FakeFile::make(QStringLiteral("m-alpha.mkv"))};
    makeLibrary();
    EXPECT_EQ(sectionIds(), (QStringList{QStringLiteral("all"), QStringLiteral("movies")}));
    EXPECT_EQ(recorder.all().size(), 0);
    EXPECT_EQ(titles(QStringLiteral("movies")), (QStringList{QStringLiteral("alpha"), QStringLiteral("Zulu")}));
    EXPECT_EQ(titles(QStringLiteral("all")), (QStringList{QStringLiteral("alpha"), QStringLiteral("Zulu")}));
    EXPECT_EQ(titles(QStringLiteral("series")), QStringList());
    EXPECT_FALSE(titles(QStringLiteral("nonsense")));
    EXPECT_EQ(library->loadingInformativeText(), QStringLiteral("Parsed 2/2 files..."));
    EXPECT_EQ(library->rootGroupId(), QStringLiteral("fake-source"));
}

TEST_F(FilesLibraryTest, EpisodesJoinTheirSeriesAndTheLastOneTakesItAway) {
    auto first = FakeFile::make(QStringLiteral("s-tt1-1x1.mkv"));
    auto video = FakeFile::make(QStringLiteral("holiday.mkv"));
    source->files = {first, video};
    makeLibrary();
    EXPECT_EQ(sectionIds(), (QStringList{QStringLiteral("all"), QStringLiteral("series"), QStringLiteral("videos")}));
    auto second = FakeFile::make(QStringLiteral("s-tt1-2x3.mkv"));
    source->change({second}, {});
    ASSERT_TRUE(waitUntil([&] { return !library->series().isEmpty() && library->series()[0]->episodes().size() == 2; }));
    EXPECT_EQ(library->series().size(), 1);
    bool answered = false;
    library->mostRecentSeriesEpisodeWithImdbID(QStringLiteral("tt1"), [&](const QString& id, qint64 season, qint64 episode) {
        EXPECT_EQ(id, QStringLiteral("tt1"));
        EXPECT_EQ(season, 2);
        EXPECT_EQ(episode, 3);
        answered = true;
    });
    library->mostRecentSeriesEpisodeWithImdbID(QStringLiteral("tt9"), [&](const QString&, qint64 season, qint64 episode) {
        EXPECT_EQ(season, -1);
        EXPECT_EQ(episode, -1);
    });
    EXPECT_TRUE(answered);

    recorder.clear();
    source->change({}, {first, second});
    ASSERT_TRUE(waitUntil([&] { return library->series().isEmpty(); }));
    EXPECT_EQ(recorder.count(GroupUpdate), 1);
    EXPECT_EQ(sectionIds(), (QStringList{QStringLiteral("all"), QStringLiteral("videos")}));
}

TEST_F(FilesLibraryTest, SmallVideosAreLeftOutOnlyWhileTheSettingIsOn) {
    const struct {
        bool ignoreSmall;
        QStringList expected;
    } rows[] = {{true, {QStringLiteral("big")}}, {false, {QStringLiteral("big"), QStringLiteral("small")}}};
    for (const auto& row : rows) {
        QVSettingsManager::sharedManager().setBool(row.ignoreSmall, QString(QVSettingsKey::IgnoreSmallVideos));
        source = std::make_shared<FakeSource>();
        source->files = {FakeFile::make(QStringLiteral("m-small.mkv"), 10'000'000),
                         FakeFile::make(QStringLiteral("m-big.mkv"), 60'000'000)};
        makeLibrary();
        EXPECT_EQ(titles(QStringLiteral("movies")), row.expected) << row.ignoreSmall;
    }
    EXPECT_TRUE(QVFilesLibrary::shouldIncludeFile(FakeFile(QStringLiteral("x"), -1)));
}

class FilesLibraryInterleavingTest : public FilesLibraryTest,
                                     public ::testing::WithParamInterface<std::chrono::milliseconds> {};

// Once with parses that answer before any provisional listing, once with every parse's
// files listed provisionally first and its early answer listed next (when it comes before
// the final one).
TEST_P(FilesLibraryInterleavingTest, AReloadMidParseAndInterleavedChangesEndWithTheSourcesFiles) {
    std::mt19937 random(12345);
    QVFilesSourceProtocol::FileList pool;
    for (int i = 0; i < 40; ++i) {
        const int kind = i % 3;
        pool.append(FakeFile::make(kind == 0   ? QStringLiteral("m-movie%1.mkv").arg(i)
                                   : kind == 1 ? QStringLiteral("s-tt%1-1x%2.mkv").arg(i % 4).arg(i)
                                               : QStringLiteral("clip%1.mkv").arg(i)));
    }
    source->files = pool.mid(0, 10);
    parser->answersEarly = GetParam() == 0ms;
    parser->hold();
    makeLibrary(5000ms, GetParam());
    library->prepareForReload(); // the first parse, still held, belongs to the old generation
    library->groupWithId({}, {});
    parser->release();
    for (int round = 0; round < 30; ++round) {
        QVFilesSourceProtocol::FileList added, removed;
        for (const auto& file : pool) {
            const bool held = source->files.contains(file);
            if (random() % 4 == 0)
                (held ? removed : added).append(file);
        }
        source->change(added, removed);
        if (round % 7 == 0)
            spinEventLoop(2ms);
    }
    QSet<QString> expected;
    for (const auto& file : source->files)
        expected.insert(file->basename());
    const auto listed = [&] {
        QSet<QString> names;
        for (const auto& movie : library->movies())
            names.insert(movie->playableItem()->file()->basename());
        for (const auto& series : library->series())
            for (const auto& episode : series->episodes())
                names.insert(episode->item()->file()->basename());
        for (const auto& video : library->videos())
            names.insert(video->file()->basename());
        return names;
    };
    EXPECT_TRUE(waitUntil([&] { return listed() == expected; }, 10s));
    settle();
    EXPECT_EQ(listed(), expected);
    int episodes = 0;
    for (const auto& series : library->series())
        episodes += series->episodes().size();
    EXPECT_EQ(library->movies().size() + library->videos().size() + episodes, expected.size());
}

// The catalogue's look-ups of a first start take long: the names show while they run.
TEST_F(FilesLibraryTest, NamesShowWhileTheCataloguesLookUpsRun) {
    const QStringList names = {QStringLiteral("Arrival.2016.1080p.BluRay.x264-GRP.mkv"),
                               QStringLiteral("Harbour.Lights.2019.720p.WEB-DL.x264.mkv"),
                               QStringLiteral("Winter.Garden.S01E02.720p.HDTV.x264.mkv")};
    registerLibrariesServices(); // the catalogue's items play the libraries' file items, as in the program
    for (const QString& name : names)
        source->files.append(FakeFile::make(name));
    auto search = std::make_shared<HeldSearch>();
    const auto releaseAtTheEnd = qScopeGuard([search] { search->release(); });
    library = QVFilesLibrary::create(
        source,
        std::make_shared<QVCatalogueFilesParser>(std::make_shared<QVImdbParser>(std::make_shared<IMDBParser>(search))),
        {30000ms, 20ms});
    EXPECT_EQ(titles(QStringLiteral("all")), names);
    // The look-ups are under way (a slow parser may reach the catalogue only after the
    // names show), and none has been answered.
    EXPECT_TRUE(waitUntil([&] { return search->held() > 0; }));
    EXPECT_EQ(sectionIds(), (QStringList{QStringLiteral("all"), QStringLiteral("videos")}));
    search->release();
    ASSERT_TRUE(waitUntil([&] { return library->videos().isEmpty(); }));
    settle();
    EXPECT_EQ(sectionIds(), (QStringList{QStringLiteral("all"), QStringLiteral("movies"), QStringLiteral("series")}));
    EXPECT_EQ(library->movies().size(), 2);
    ASSERT_EQ(library->series().size(), 1);
    EXPECT_EQ(library->series().first()->episodes().size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Provisional, FilesLibraryInterleavingTest, ::testing::Values(1h, 0ms));

// A parse that takes long: its files show as plain videos while it runs, and its answer
// moves those it identified to the movies and series, each file listed once.
TEST_F(FilesLibraryTest, ASlowParseListsItsFilesAsVideosUntilItAnswers) {
    source->files = {FakeFile::make(QStringLiteral("m-Zulu.mkv")), FakeFile::make(QStringLiteral("s-tt1-1x1.mkv")),
                     FakeFile::make(QStringLiteral("holiday.mkv"))};
    parser->hold();
    makeLibrary(30000ms, 20ms);
    EXPECT_EQ(sectionIds(), (QStringList{QStringLiteral("all"), QStringLiteral("videos")}));
    EXPECT_EQ(titles(QStringLiteral("all")),
              (QStringList{QStringLiteral("holiday.mkv"), QStringLiteral("m-Zulu.mkv"), QStringLiteral("s-tt1-1x1.mkv")}));
    EXPECT_EQ(titles(QStringLiteral("movies")), QStringList());
    const auto holiday = library->videos().value(0);
    parser->release();
    ASSERT_TRUE(waitUntil([&] { return titles(QStringLiteral("movies")) == QStringList{QStringLiteral("Zulu")}; }));
    settle();
    EXPECT_EQ(sectionIds(), (QStringList{QStringLiteral("all"), QStringLiteral("movies"), QStringLiteral("series"),
                                         QStringLiteral("videos")}));
    EXPECT_EQ(titles(QStringLiteral("all")),
              (QStringList{QStringLiteral("holiday.mkv"), QStringLiteral("Show tt1"), QStringLiteral("Zulu")}));
    // The file nothing identified keeps the item it was shown with.
    ASSERT_EQ(library->videos().size(), 1);
    EXPECT_EQ(library->videos().first(), holiday);
    ASSERT_EQ(library->series().size(), 1);
    EXPECT_EQ(library->series().first()->episodes().size(), 1);
    // A file removed afterwards leaves once.
    source->change({}, {source->files[0]});
    ASSERT_TRUE(waitUntil([&] { return library->movies().isEmpty(); }));
    EXPECT_EQ(library->videos().size(), 1);
}

// A parse whose catalogue look-ups all come from the cache answers early, before the
// web service's identification: its movies and series are the first listing, with the
// files in question as plain videos; its final answer adds no second entry for any file.
TEST_F(FilesLibraryTest, AnEarlyAnswerIsTheFirstListingWhileTheIdentificationRuns) {
    source->files = {FakeFile::make(QStringLiteral("m-Zulu.mkv")), FakeFile::make(QStringLiteral("s-tt1-1x1.mkv")),
                     FakeFile::make(QStringLiteral("s-tt1-1x2.mkv")), FakeFile::make(QStringLiteral("holiday.mkv")),
                     FakeFile::make(QStringLiteral("w-Found.mkv"))};
    parser->answersEarly = true;
    parser->hold();
    makeLibrary(5000ms, 1h);
    EXPECT_EQ(sectionIds(), (QStringList{QStringLiteral("all"), QStringLiteral("movies"), QStringLiteral("series"),
                                         QStringLiteral("videos")}));
    EXPECT_EQ(titles(QStringLiteral("all")), (QStringList{QStringLiteral("holiday.mkv"), QStringLiteral("Show tt1"),
                                                          QStringLiteral("w-Found.mkv"), QStringLiteral("Zulu")}));
    const auto holiday = library->videos().value(0);
    const auto series = library->series().value(0);
    ASSERT_TRUE(series);
    EXPECT_EQ(series->episodes().size(), 2);
    parser->release();
    ASSERT_TRUE(waitUntil([&] { return library->movies().size() == 2; }));
    settle();
    EXPECT_EQ(titles(QStringLiteral("all")), (QStringList{QStringLiteral("Found"), QStringLiteral("holiday.mkv"),
                                                          QStringLiteral("Show tt1"), QStringLiteral("Zulu")}));
    ASSERT_EQ(library->videos().size(), 1);
    EXPECT_EQ(library->videos().first(), holiday);
    ASSERT_EQ(library->series().size(), 1);
    EXPECT_EQ(library->series().first(), series);
    EXPECT_EQ(series->episodes().size(), 2);
}

} // namespace

// The small-video rule turned off lists the small files at once, and on again takes
// them out, without a new start; the big ones stay the same objects throughout.
TEST_F(FilesLibraryTest, TurningTheSmallVideoRuleTakesTheSmallFilesInOrOutAtOnce) {
    QVSettingsManager::sharedManager().setBool(true, QString(QVSettingsKey::IgnoreSmallVideos));
    source->files = {FakeFile::make(QStringLiteral("m-small.mkv"), 10'000'000),
                     FakeFile::make(QStringLiteral("m-big.mkv"), 60'000'000)};
    makeLibrary();
    ASSERT_EQ(titles(QStringLiteral("movies")), QStringList{QStringLiteral("big")});
    const auto big = library->movies().value(0);

    QVSettingsManager::sharedManager().setBool(false, QString(QVSettingsKey::IgnoreSmallVideos));
    ASSERT_TRUE(waitUntil([&] { return library->movies().size() == 2; }));
    EXPECT_EQ(titles(QStringLiteral("movies")), (QStringList{QStringLiteral("big"), QStringLiteral("small")}));
    EXPECT_TRUE(library->movies().contains(big));

    QVSettingsManager::sharedManager().setBool(true, QString(QVSettingsKey::IgnoreSmallVideos));
    ASSERT_TRUE(waitUntil([&] { return library->movies().size() == 1; }));
    EXPECT_EQ(library->movies().value(0), big);
    // Another setting leaves the lists alone.
    QVSettingsManager::sharedManager().setBool(true, QString(QVSettingsKey::AskForOpeningTorrent));
    settle();
    EXPECT_EQ(library->movies().size(), 1);
    QVSettingsManager::sharedManager().setValue({}, QString(QVSettingsKey::AskForOpeningTorrent));
}

namespace {

// Libraries that keep their last listing in a cache of their own.
class FilesLibraryKeptListingTest : public FilesLibraryTest {
protected:
    void SetUp() override {
        FilesLibraryTest::SetUp();
        QVFilesLibrary::setListingStore(store);
    }
    void TearDown() override {
        FilesLibraryTest::TearDown();
        QVFilesLibrary::setListingStore(nullptr);
    }
    // The next start: a new library over `files`, whose parse waits until released.
    void restartOver(const QVFilesSourceProtocol::FileList& files) {
        parser->release();
        library.reset();
        source = std::make_shared<FakeSource>();
        source->files = files;
        parser = std::make_shared<FakeParser>();
        parser->hold();
        makeLibrary(5000ms, 1h);
    }
    // Waits until the kept listing names every one of `files`, and no other.
    bool keptListingNames(const QVFilesSourceProtocol::FileList& files) {
        return waitUntil([&] {
            QHash<QUrl, QVFilesListing::Stamp> stamps;
            for (const auto& file : files)
                stamps.insert(file->URL(), QVFilesListing::stampOf(*file));
            const auto kept = store->listing(source->sourceId());
            return kept && QVFilesListing::decode(*kept, files, stamps).placed == files.size() &&
                   QVFilesListing::decode(*kept, {}, {}).placed == 0 &&
                   QCborValue::fromCbor(*kept)[QStringLiteral("files")].toArray().size() == files.size();
        });
    }

    QTemporaryDir folder;
    QVKVCache cache{folder.filePath(QStringLiteral("kvcache.db"))};
    std::shared_ptr<QVFilesListing::Store> store = QVFilesListing::storeInCache(cache);
};

// A start over files seen before lists them as the last start left them, before its
// parse answers: files gone since are not listed, files new or changed (another size)
// wait for the parse, whose answer then lists them beside the others.
TEST_F(FilesLibraryKeptListingTest, TheLastListingIsTheNextStartsFirstListing) {
    const auto zulu = FakeFile::make(QStringLiteral("m-Zulu.mkv"));
    const auto first = FakeFile::make(QStringLiteral("s-tt1-1x1.mkv"));
    const auto second = FakeFile::make(QStringLiteral("s-tt1-1x2.mkv"));
    const auto holiday = FakeFile::make(QStringLiteral("holiday.mkv"));
    const auto gone = FakeFile::make(QStringLiteral("m-Gone.mkv"));
    const auto grown = FakeFile::make(QStringLiteral("m-Grown.mkv"));
    source->files = {zulu, first, second, holiday, gone, grown};
    makeLibrary();
    ASSERT_EQ(titles(QStringLiteral("movies")),
              (QStringList{QStringLiteral("Gone"), QStringLiteral("Grown"), QStringLiteral("Zulu")}));
    ASSERT_TRUE(keptListingNames(source->files));

    restartOver({zulu, first, second, holiday, FakeFile::make(QStringLiteral("m-Grown.mkv"), 200LL * 1024 * 1024),
                 FakeFile::make(QStringLiteral("m-New.mkv"))});
    EXPECT_EQ(titles(QStringLiteral("all")),
              (QStringList{QStringLiteral("holiday.mkv"), QStringLiteral("Show tt1"), QStringLiteral("Zulu")}));
    EXPECT_EQ(sectionIds(), (QStringList{QStringLiteral("all"), QStringLiteral("movies"), QStringLiteral("series"),
                                         QStringLiteral("videos")}));
    ASSERT_EQ(library->series().size(), 1);
    EXPECT_EQ(library->series().first()->episodes().size(), 2);
    EXPECT_EQ(library->series().first()->imdbID(), QStringLiteral("tt1"));

    parser->release();
    ASSERT_TRUE(waitUntil([&] { return library->movies().size() == 3; }));
    settle();
    EXPECT_EQ(titles(QStringLiteral("all")),
              (QStringList{QStringLiteral("Grown"), QStringLiteral("holiday.mkv"), QStringLiteral("New"),
                           QStringLiteral("Show tt1"), QStringLiteral("Zulu")}));
    ASSERT_EQ(library->series().size(), 1);
    EXPECT_EQ(library->series().first()->episodes().size(), 2);
    EXPECT_TRUE(keptListingNames(source->files));
}

// A kept listing that no longer holds (the catalogue answers otherwise now) is shown
// only until the parse answers, which replaces it and is kept in its place. A parse that
// agrees with what is shown leaves the shown items as they are.
TEST_F(FilesLibraryKeptListingTest, TheParsesAnswerReplacesAKeptListingThatNoLongerHolds) {
    const auto zulu = FakeFile::make(QStringLiteral("m-Zulu.mkv"));
    const auto holiday = FakeFile::make(QStringLiteral("holiday.mkv"));
    auto wrong = std::make_shared<IMDBItem>();
    wrong->setImdbId(QStringLiteral("tt9"));
    wrong->setType(IMDBItem::TypeMovie);
    wrong->setTitle(QStringLiteral("Wrong"));
    const QHash<QUrl, QVFilesListing::Stamp> stamps{{zulu->URL(), QVFilesListing::stampOf(*zulu)},
                                                    {holiday->URL(), QVFilesListing::stampOf(*holiday)}};
    store->keep(source->sourceId(),
                QVFilesListing::encode({{holiday->URL(), QVFilesListing::Entry::Movie, wrong, 0, {}},
                                        {zulu->URL(), QVFilesListing::Entry::Video, nullptr, 0, {}}},
                                       stamps));

    restartOver({zulu, holiday});
    EXPECT_EQ(titles(QStringLiteral("movies")), QStringList{QStringLiteral("Wrong")});
    EXPECT_EQ(titles(QStringLiteral("videos")), QStringList{QStringLiteral("m-Zulu.mkv")});
    parser->release();
    ASSERT_TRUE(waitUntil([&] { return titles(QStringLiteral("movies")) == QStringList{QStringLiteral("Zulu")}; }));
    settle();
    EXPECT_EQ(titles(QStringLiteral("videos")), QStringList{QStringLiteral("holiday.mkv")});
    ASSERT_TRUE(keptListingNames(source->files));

    restartOver({zulu, holiday});
    ASSERT_EQ(titles(QStringLiteral("movies")), QStringList{QStringLiteral("Zulu")});
    const auto shown = library->movies().first();
    parser->release();
    // A file added later is parsed after the first answer, on the same queue.
    source->change({FakeFile::make(QStringLiteral("m-Later.mkv"))}, {});
    ASSERT_TRUE(waitUntil([&] { return library->movies().size() == 2; }));
    settle();
    EXPECT_TRUE(library->movies().contains(shown));
    EXPECT_EQ(titles(QStringLiteral("all")),
              (QStringList{QStringLiteral("holiday.mkv"), QStringLiteral("Later"), QStringLiteral("Zulu")}));
}

namespace {

// A store whose writes take a while, as a large listing's encoding and write do.
class SlowStore : public QVFilesListing::Store {
public:
    SlowStore(std::shared_ptr<QVFilesListing::Store> store, std::chrono::milliseconds delay)
        : m_store(std::move(store)), m_delay(delay) {}
    std::optional<QByteArray> listing(const QString& sourceId) override { return m_store->listing(sourceId); }
    void keep(const QString& sourceId, const QByteArray& listing) override {
        std::this_thread::sleep_for(m_delay);
        m_store->keep(sourceId, listing);
    }

private:
    std::shared_ptr<QVFilesListing::Store> m_store;
    std::chrono::milliseconds m_delay;
};

} // namespace

// A quit just after the parse has answered still keeps what it found: the wait for the
// listing to be kept ends once it is, and the next start lists it before its parse.
// Without a parse's answer to keep there is nothing to wait for.
TEST_F(FilesLibraryKeptListingTest, AQuitJustAfterTheParsesAnswerKeepsItsListing) {
    QVFilesLibrary::setListingStore(std::make_shared<SlowStore>(store, 300ms));
    const auto zulu = FakeFile::make(QStringLiteral("m-Zulu.mkv"));
    const auto episode = FakeFile::make(QStringLiteral("s-tt1-1x1.mkv"));
    source->files = {zulu, episode};
    parser->hold();
    makeLibrary();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(parser->mutex);
        return parser->parses == 1;
    }));
    EXPECT_TRUE(library->waitForKeptListing(0ms)) << "a parse not yet answered was waited for";

    parser->release();
    ASSERT_TRUE(waitUntil([&] { return library->movies().size() == 1; }));
    // What a quit does before the caches close.
    EXPECT_TRUE(library->waitForKeptListing(10s));
    EXPECT_TRUE(store->listing(source->sourceId())) << "the quit came before the listing was kept";

    restartOver({zulu, episode});
    EXPECT_EQ(titles(QStringLiteral("all")), (QStringList{QStringLiteral("Show tt1"), QStringLiteral("Zulu")}));
}

// A file's stamp is its size and its modification time: a file written again with the
// same size is parsed again, also under a name that is not UTF-8.
TEST(FilesListingStamp, AFileWrittenAgainHasAnotherStamp) {
    QTemporaryDir folder;
    for (const char* name : {"film.mkv", "Caf\xE9.Society.mkv"}) {
        SCOPED_TRACE(QByteArray(name).toHex().toStdString());
        const QByteArray native = QFile::encodeName(folder.path()) + '/' + name;
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "0123456789", 10), 10);
        ::close(fd);
        const struct utimbuf then{1'600'000'000, 1'600'000'000};
        ASSERT_EQ(::utime(native.constData(), &then), 0);
        const auto local = std::make_shared<QVFilesystemFile>(native, 10);
        const auto before = QVFilesListing::stampOf(*local);
        EXPECT_EQ(before.size, 10);
        EXPECT_EQ(before.modified, 1'600'000'000'000LL);
        const struct utimbuf later{1'600'000'001, 1'600'000'001};
        ASSERT_EQ(::utime(native.constData(), &later), 0);
        EXPECT_NE(QVFilesListing::stampOf(*local), before);
    }
    // A file that is not local has no time to read.
    EXPECT_EQ(QVFilesListing::stampOf(*FakeFile::make(QStringLiteral("x.mkv"), 5)).modified, -1);
}

} // namespace
