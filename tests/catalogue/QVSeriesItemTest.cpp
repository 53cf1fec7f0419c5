/*
 * Exercises a series item whose episodes are grouped into one section per season. Each test adds
 * episodes through the fixture and then reads back sections, rows, titles or notifications. Two
 * orders are kept apart throughout: the shown order follows the season and episode sorting
 * settings, while the positions in notifications are fixed, with the highest season first and the
 * lowest episode first.
 */
#include "catalogue/QVSeriesItem.h"
#include "catalogue/QVTitleInfo.h"
#include "core/QVSettingsManager.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/TestHelpers.h"

#include <QTemporaryDir>
#include <QThread>

#include <QLocale>

#include <gtest/gtest.h>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// GoogleTest builds a new fixture for each test, so sorting settings and episodes from one test do
// not reach the next.
class SeriesItemTest : public ::testing::Test {
protected:
    SeriesItemTest() {
        auto imdbItem = std::make_shared<IMDBItem>();
        imdbItem->setImdbId(u"tt7000001"_s);
        imdbItem->setTitle(u"Harbor Lights"_s);
        series = std::make_shared<QVSeriesItem>(imdbItem);
        // The series gets only the address of the settings, so settings has to be declared before
        // series: it is then built first and destroyed last.
        series->setSettingsManager(&settings);
    }

    // Returns the very pointer that was added, so that a test can compare objects and not merely
    // equal numbers.
    std::shared_ptr<QVEpisode> add(qint64 season, QList<qint64> numbers) {
        auto episode = std::make_shared<QVEpisode>(season, std::move(numbers), nullptr);
        series->addEpisode(episode);
        return episode;
    }

    // The episode codes of the series as shown: one list per section.
    QStringList shown() const {
        // Reads through the section and row calls that a list view would use, so the result
        // depends on the current sorting settings. Season 1 with three episodes becomes one string
        // such as "S01E03 S01E02 S01E01".
        QStringList sections;
        for (qint64 section = 0; section < series->numberOfSections(); ++section) {
            QStringList rows;
            for (qint64 row = 0; row < series->numberOfItemsInSection(section); ++row)
                rows.append(series->itemAtIndex(row, section)->subtitle().value_or(QString()));
            sections.append(rows.join(u' '));
        }
        return sections;
    }

    // The order of these members matters: the defaults file lies in the folder, and the settings
    // are built from the defaults, the center and the folder path.
    QTemporaryDir folder;
    platform::UserDefaults defaults{folder.filePath(u"settings.defaults"_s)};
    platform::NotificationCenter settingsCenter;
    QVSettingsManager settings{defaults, settingsCenter, {folder.path(), {u"en"_s}}};
    std::shared_ptr<QVSeriesItem> series;
};

// The episodes go in unsorted, so no expected order can come from the order of insertion.
TEST_F(SeriesItemTest, OrdersSeasonsAndEpisodesByTheSortingSettings) {
    add(1, {2});
    add(3, {1});
    add(1, {1});
    add(2, {1});
    add(1, {3});
    // Season 1 received three episodes but is listed once.
    EXPECT_EQ(series->seasonNumbers(), (QList<qint64>{3, 2, 1}));

    // For both settings 0 puts the highest number first and 1 the lowest. The four rows cover each
    // combination, which shows that the two settings act independently.
    const struct {
        qint64 seasonSorting;
        qint64 episodeSorting;
        QStringList sections;
        QStringList titles;
    } cases[] = {
        {0,
         0,
         {u"S03E01"_s, u"S02E01"_s, u"S01E03 S01E02 S01E01"_s},
         {u"Season 3"_s, u"Season 2"_s, u"Season 1"_s}},
        {1,
         0,
         {u"S01E03 S01E02 S01E01"_s, u"S02E01"_s, u"S03E01"_s},
         {u"Season 1"_s, u"Season 2"_s, u"Season 3"_s}},
        {0,
         1,
         {u"S03E01"_s, u"S02E01"_s, u"S01E01 S01E02 S01E03"_s},
         {u"Season 3"_s, u"Season 2"_s, u"Season 1"_s}},
        {1,
         1,
         {u"S01E01 S01E02 S01E03"_s, u"S02E01"_s, u"S03E01"_s},
         {u"Season 1"_s, u"Season 2"_s, u"Season 3"_s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seasonSorting * 10 + c.episodeSorting);
        // The settings change after the episodes were added, so the same series has to answer in
        // the new order without being filled again.
        settings.setInteger(c.seasonSorting, QVSettingsKey::SeasonSorting);
        settings.setInteger(c.episodeSorting, QVSettingsKey::EpisodeSorting);
        EXPECT_EQ(shown(), c.sections);
        for (qint64 section = 0; section < 3; ++section)
            EXPECT_EQ(series->titleForSection(section), c.titles.at(section));
        // The sub-items never depend on the settings.
        QStringList ascending;
        for (const auto& item : QVItem::subitemsOfItem(series).value_or(QVItem::ItemList()))
            ascending.append(item->subtitle().value_or(QString()));
        EXPECT_EQ(ascending.join(u' '), u"S01E01 S01E02 S01E03 S02E01 S03E01");
    }
}

TEST_F(SeriesItemTest, AnswersNothingOutOfRange) {
    // With no episodes there is no section, and asking for section 0 still gives a count of 0.
    EXPECT_EQ(series->numberOfSections(), 0);
    EXPECT_EQ(series->numberOfItemsInSection(0), 0);
    add(1, {1});
    add(2, {1});
    // Two seasons make sections 0 and 1, so -1 and 2 are the nearest invalid values on either
    // side.
    for (const qint64 section : {qint64(-1), qint64(2)}) {
        EXPECT_EQ(series->numberOfItemsInSection(section), 0);
        EXPECT_FALSE(series->itemAtIndex(0, section));
        EXPECT_FALSE(series->titleForSection(section));
        EXPECT_FALSE(series->subtitleForSection(section));
    }
    // Section 0 holds one episode, so only row 0 exists.
    EXPECT_FALSE(series->itemAtIndex(-1, 0));
    EXPECT_FALSE(series->itemAtIndex(1, 0));
}

// One episode object can cover several numbers: 5 and 6 give one code, "S01E05-E06", and one list
// title. The title and the IMDb ID are those of the series.
TEST_F(SeriesItemTest, ADoubleEpisodeTakesItsTextsFromItsNumbersAndItsSeries) {
    const auto episode = add(1, {5, 6});
    EXPECT_EQ(episode->series(), series);
    EXPECT_EQ(episode->parentItem(), series);
    EXPECT_EQ(episode->title(), u"Harbor Lights");
    EXPECT_EQ(episode->subtitle(), u"S01E05-E06");
    EXPECT_EQ(episode->listTitle(), u"Episode 5-6");
    EXPECT_FALSE(episode->listSubtitle());
    EXPECT_EQ(episode->imdbID(), u"tt7000001");
    EXPECT_EQ(episode->imdbType(), QVIMDBItemProtocol::TypeEpisode);
    EXPECT_EQ(episode->imdbSeason(), 1);
    EXPECT_EQ(episode->imdbEpisodes(), (QList<qint64>{5, 6}));
    EXPECT_EQ(episode->itemType(), QVItem::TypePlayable);
    EXPECT_EQ(series->itemType(), QVItem::TypeSeries);
    EXPECT_EQ(QVItem::stringWithItemTitle(*episode), u"Harbor Lights - S01E05-E06");
}

// Episodes with equal numbers are all kept, and a lookup returns the one added first. The whole
// list of numbers has to match, so asking for 4 does not find the episode that covers 3 and 4.
TEST_F(SeriesItemTest, FindsTheOlderOfTwoEqualEpisodes) {
    const auto older = add(2, {3});
    add(2, {3});
    add(2, {3, 4});
    EXPECT_EQ(series->episodeWithSeason(2, {3}), older);
    EXPECT_EQ(series->episodes().size(), 3);
    EXPECT_FALSE(series->episodeWithSeason(1, {3}));
    EXPECT_FALSE(series->episodeWithSeason(2, {4}));
}

TEST_F(SeriesItemTest, AnnouncesAdditionsAndRemovalsWithStorePositions) {
    qvtest::NotificationRecorder recorder(
        {QVTabularItemDidAddItemNotification, QVTabularItemDidRemoveItemNotification});
    // Compares the latest notification of that name only, so it has to be called straight after
    // each change. A failed ASSERT_TRUE leaves the lambda, not the test.
    const auto check = [&](const QString& name, const std::shared_ptr<QVEpisode>& episode, qint64 section,
                           qint64 index) {
        const auto note = recorder.last(name);
        ASSERT_TRUE(note);
        EXPECT_EQ(note->sender, series.get());
        // The item travels as a pointer to the base class QVItem, and the value has to be read
        // back as exactly that type.
        EXPECT_EQ(note->userInfo.value(u"item"_s).value<std::shared_ptr<QVItem>>(), episode);
        EXPECT_EQ(note->userInfo.value(u"section"_s).toLongLong(), section);
        EXPECT_EQ(note->userInfo.value(u"index"_s).toLongLong(), index);
    };
    // Positions in the stores: highest season first, lowest episode first, whatever the display.
    settings.setInteger(1, QVSettingsKey::SeasonSorting);
    const auto s1e2 = add(1, {2});
    check(QVTabularItemDidAddItemNotification, s1e2, 0, 0);
    const auto s3e1 = add(3, {1});
    check(QVTabularItemDidAddItemNotification, s3e1, 0, 0);
    const auto s1e1 = add(1, {1});
    // Season 3 holds section 0, so season 1 is section 1, and episode 1 goes in front of episode 2
    // at index 0.
    check(QVTabularItemDidAddItemNotification, s1e1, 1, 0);

    // The only episode of a season takes the section with it.
    series->removeEpisode(s3e1);
    // The position reported is the one the episode had before it was removed.
    check(QVTabularItemDidRemoveItemNotification, s3e1, 0, 0);
    EXPECT_EQ(series->seasonNumbers(), QList<qint64>{1});
    series->removeEpisode(s1e2);
    // With season 3 gone, season 1 has moved up to section 0, where episode 2 stood at index 1
    // behind episode 1.
    check(QVTabularItemDidRemoveItemNotification, s1e2, 0, 1);
    EXPECT_EQ(shown(), QStringList{u"S01E01"_s});

    // An episode that is not in the series changes nothing.
    series->removeEpisode(s1e2);
    // This episode has the same season and number as the one left in the series but is another
    // object, so removal goes by identity.
    series->removeEpisode(std::make_shared<QVEpisode>(1, QList<qint64>{1}, nullptr));
    EXPECT_EQ(recorder.count(QVTabularItemDidRemoveItemNotification), 2);
    EXPECT_EQ(series->episodes().size(), 1);
}

TEST_F(SeriesItemTest, PostsOnTheMainThreadWhenChangedElsewhere) {
    QThread* deliveredOn = nullptr;
    // The observer has to exist before the worker adds its episode, or the notification could be
    // missed.
    platform::ScopedObserver observer(
        QVTabularItemDidAddItemNotification, series.get(),
        [&deliveredOn](const platform::Notification&) { deliveredOn = QThread::currentThread(); });
    std::thread worker([this] { add(4, {1}); });
    worker.join();
    // During the join this thread was blocked, so a delivery on it can only arrive while waiting
    // here.
    ASSERT_TRUE(qvtest::waitUntil([&] { return deliveredOn != nullptr; }));
    EXPECT_EQ(deliveredOn, QThread::currentThread());
}

TEST_F(SeriesItemTest, SectionSubtitlesComeFromTheTitleRecord) {
    add(1, {1});
    add(2, {1});
    // Without a title record a section has no subtitle.
    EXPECT_FALSE(series->subtitleForSection(0));
    series->setTitleInfo(QVTitleInfo::titleInfoWithJSONData(R"({"kind":"series","seasons":[
        {"number":1,"episodes":[{"number":1,"released":"20140105"},{"number":2,"released":"20140112"}]}]})"));
    EXPECT_FALSE(series->subtitleForSection(0)); // season 2 is not in the record
    // A default-constructed QLocale takes the present default, which is put back at the end for
    // code that runs later.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); // dates follow the user's locale
    // Section 1 is season 1 here, as the higher season comes first. The text runs from its first
    // release day to its last.
    EXPECT_EQ(series->subtitleForSection(1), u"Sun Jan 5, 2014 \u2014 Sun Jan 12, 2014"_s);
    QLocale::setDefault(saved);
}

} // namespace
