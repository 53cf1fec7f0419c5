/*
 * Checks how a title record is read from JSON and what is then derived from it: air states,
 * counts, neighbouring episodes, codes and date texts. Records come from fixture files or from
 * JSON written in the test. Questions that depend on today take the clock as an argument, so the
 * results do not change with the day of the run. Date texts also depend on the default locale,
 * which is set for a test or, for the system locale, through the environment of a child process.
 */
#include "catalogue/QVTitleInfo.h"
#include "catalogue/QVSubscriptionStore.h"
#include "tests/support/TestPaths.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QProcess>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A function that returns a value cannot use the ASSERT macros, so a failure is only recorded here
// and the caller has to check the pointer before using it.
std::shared_ptr<QVTitleInfo> fixture(const QString& name) {
    QFile file(qvtest::path(QV_CATALOGUE_FIXTURES) + u'/' + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    auto info = QVTitleInfo::titleInfoWithJSONData(file.readAll());
    EXPECT_TRUE(info) << name.toStdString();
    return info;
}

// For records small enough to be read next to their expectations. The JSON is part of the failure
// message.
std::shared_ptr<QVTitleInfo> record(const char* json) {
    auto info = QVTitleInfo::titleInfoWithJSONData(QByteArray(json));
    EXPECT_TRUE(info) << json;
    return info;
}

// Noon of a local day, as the clock of a test.
QDateTime noon(int year, int month, int day) {
    // Noon keeps the clock well away from both ends of the day, where a shift of the clocks could
    // change the date.
    return QDateTime(QDate(year, month, day), QTime(12, 0));
}
// The first moment of the day is not 00:00 in every time zone, because some skip midnight when
// summer time begins; startOfDay() allows for that.
QDateTime localDay(int year, int month, int day) {
    return QDate(year, month, day).startOfDay();
}

// "S1E2": the code of an episode, or "none".
std::string code(const QVTitleInfo::Episode& episode) {
    // The text is what name() gives, with at least two digits for each number, as in "S01E02".
    return episode ? episode->name().toStdString() : "none";
}

// Keeps a missing list apart from an empty one: the first gives "nothing", the second an empty
// string.
std::string codes(const std::optional<QVTitleInfo::EpisodeList>& episodes) {
    if (!episodes)
        return "nothing";
    std::string text;
    for (const auto& episode : *episodes)
        text += (text.empty() ? "" : " ") + code(episode);
    return text;
}

TEST(QVTitleInfoTest, ReadsASeriesRecord) {
    const auto info = fixture(u"series-schedule.json"_s);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->ID(), 4107);
    EXPECT_EQ(info->imdbID(), u"tt7000001");
    EXPECT_EQ(info->title(), u"Harbor Lights");
    EXPECT_EQ(info->titleType(), QVTitleInfo::TitleTypeSeries);
    EXPECT_EQ(info->year(), 2015);
    // A year of 0 means that the record has none.
    EXPECT_EQ(info->endYear(), 0);
    EXPECT_EQ(info->released(), localDay(2015, 1, 5));
    EXPECT_EQ(info->runtime(), 44);
    EXPECT_EQ(info->rated(), u"TV-14");
    EXPECT_EQ(info->subscriptions(), 1520);
    EXPECT_EQ(info->posterImageURL(), QUrl(u"http://images.example.test/harbor-lights/poster.jpg"_s));
    EXPECT_EQ(info->backgroundImageURL(), QUrl(u"http://images.example.test/harbor-lights/background.jpg"_s));

    ASSERT_EQ(info->seasons().size(), 3);
    const auto season = info->seasons().at(1);
    EXPECT_EQ(season->number(), 2);
    // Seasons lead back to their record and episodes to their season, as the same objects and not
    // as copies.
    EXPECT_EQ(season->title(), info);
    ASSERT_EQ(season->episodes().size(), 4);
    const auto episode = info->episodeWithSeasonEpisode(1, 2);
    ASSERT_TRUE(episode);
    EXPECT_EQ(episode->season(), info->seasons().at(0));
    EXPECT_EQ(episode->imdbID(), u"tt7000102");
    EXPECT_EQ(episode->title(), u"Low Tide");
    EXPECT_EQ(episode->imageURL(), QUrl(u"http://images.example.test/harbor-lights/s1e2.jpg"_s));
    EXPECT_FLOAT_EQ(info->episodeWithSeasonEpisode(1, 1)->imdbRating(), 7.5f);
    EXPECT_EQ(episode->name(), u"S01E02");
    // An unknown episode or season number gives a null pointer, also when the season itself
    // exists.
    EXPECT_FALSE(info->episodeWithSeasonEpisode(1, 3));
    EXPECT_FALSE(info->episodeWithSeasonEpisode(4, 1));
    EXPECT_FALSE(info->seasonWithSeason(4));
}

TEST(QVTitleInfoTest, TakesTheTimestampBeforeTheDay) {
    const auto info = fixture(u"series-ended.json"_s);
    ASSERT_TRUE(info);
    const auto first = info->episodeWithSeasonEpisode(1, 1);
    // This timestamp is 02:00 UTC on January 6, while the day in the record is January 5.
    // released() gives the exact moment and releasedDate() keeps the calendar day of the record.
    EXPECT_EQ(first->released(), QDateTime::fromSecsSinceEpoch(1420509600));
    EXPECT_EQ(first->releasedDate(), localDay(2015, 1, 5));
    const auto second = info->episodeWithSeasonEpisode(1, 2);
    // Without a timestamp both calls give the start of the day.
    EXPECT_EQ(second->released(), localDay(2015, 1, 12));
    EXPECT_EQ(second->releasedDate(), second->released());
}

TEST(QVTitleInfoTest, AMovieKeepsNoSeasons) {
    const auto info = fixture(u"movie.json"_s);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->titleType(), QVTitleInfo::TitleTypeMovie);
    EXPECT_TRUE(info->seasons().isEmpty());
    EXPECT_TRUE(info->backgroundImageURL().isEmpty());
    // With no episodes there is nothing that could have aired, so the state is the one of a title
    // not yet started.
    EXPECT_EQ(info->airType(noon(2016, 1, 1)), QVTitleInfo::AirTypeNotStarted);
}

TEST(QVTitleInfoTest, ValuesOfTheWrongKindCountAsMissing) {
    // Values are not converted between strings, numbers and booleans: "4107" is no ID and 7000001
    // is no IMDb ID. Among numbers a fraction is cut off, so a runtime of 44.9 reads as 44.
    const auto info =
        record(R"({"id":"4107","imdb_id":7000001,"title":["x"],"kind":"documentary","year":"2015",
        "end_year":null,"released":20150105,"runtime":44.9,"subscriptions":true,"images":"poster.jpg",
        "seasons":[{"number":1}]})");
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->ID());
    EXPECT_TRUE(info->imdbID().isNull());
    EXPECT_TRUE(info->title().isNull());
    // An unknown kind gives type 0. The record is then not a series, and its seasons array is
    // ignored.
    EXPECT_EQ(info->titleType(), 0);
    EXPECT_EQ(info->year(), 0);
    EXPECT_EQ(info->endYear(), 0);
    EXPECT_FALSE(info->released().isValid());
    EXPECT_EQ(info->runtime(), 44);
    EXPECT_TRUE(info->posterImageURL().isEmpty());
    EXPECT_TRUE(info->seasons().isEmpty()); // not a series

    // Elements that are not objects give no season and no episode.
    const auto series =
        record(R"({"kind":"series","seasons":[7,"x",{"number":2,"episodes":[null,{"number":"3"},
        {"number":4,"released":"2016-01-05","released_timestamp":"1451952000","imdb_rating":"8"}]}]})");
    ASSERT_TRUE(series);
    // The 7 and the "x" are dropped, which leaves only the object with number 2.
    ASSERT_EQ(series->seasons().size(), 1);
    const auto& episodes = series->seasons().constFirst()->episodes();
    // The null is dropped, but an object with an unusable number stays as an episode numbered 0.
    ASSERT_EQ(episodes.size(), 2);
    EXPECT_EQ(episodes.at(0)->number(), 0);
    EXPECT_EQ(episodes.at(1)->number(), 4);
    // Neither source gives a date: the day has hyphens and the timestamp is a string.
    EXPECT_FALSE(episodes.at(1)->released().isValid());
    EXPECT_EQ(episodes.at(1)->imdbRating(), 0);
}

TEST(QVTitleInfoTest, JSONDataGivesARecordOnlyForAnObject) {
    // Tells two failures apart: empty input and JSON that is not an object give no record and
    // leave the error unset, while broken JSON sets it. The quiet cases come first because all of
    // them share this variable.
    std::optional<platform::Error> error;
    EXPECT_FALSE(QVTitleInfo::titleInfoWithJSONData({}, &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(QVTitleInfo::titleInfoWithJSONData("[{\"kind\":\"movie\"}]", &error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(QVTitleInfo::titleInfoWithJSONData("{\"kind\":", &error));
    EXPECT_TRUE(error);
    // An empty object is enough for a record; its values simply count as missing.
    EXPECT_TRUE(QVTitleInfo::titleInfoWithJSONData("{}"));
}

TEST(QVTitleInfoTest, AirStatesFollowTheClock) {
    const auto schedule = fixture(u"series-schedule.json"_s);
    const auto ended = fixture(u"series-ended.json"_s);
    ASSERT_TRUE(schedule && ended);
    // One moment in the life of a title: the clock, and what each of the four questions has to
    // answer at that time.
    struct Case {
        std::shared_ptr<QVTitleInfo> info;
        QDateTime now;
        qint64 type;
        QString text;
        std::string lastAired;
        std::string next;
    };
    // The state follows from the last aired and the next episode. If the next one opens a later
    // season, the title "returns"; within a season the gap between the two decides. Before the
    // very first episode the next one is "none", not S01E01.
    const Case cases[] = {
        {schedule, noon(2014, 12, 1), QVTitleInfo::AirTypeNotStarted, u"Not started yet"_s, "none", "none"},
        {schedule, noon(2015, 3, 1), QVTitleInfo::AirTypeReturns, u"Returns for season 2"_s, "S01E02",
         "S02E01"},
        // The next episode 13 days after the last aired one: airing; 14 days: a break.
        {schedule, noon(2016, 3, 20), QVTitleInfo::AirTypeAiring, u"Airing"_s, "S02E02", "S02E03"},
        {schedule, noon(2016, 4, 1), QVTitleInfo::AirTypeOnBreak, u"On Break"_s, "S02E03", "S02E04"},
        {schedule, noon(2016, 5, 1), QVTitleInfo::AirTypeReturns, u"Returns for season 3"_s, "S02E04",
         "S03E01"},
        // The next episode has no date yet.
        {schedule, noon(2017, 2, 1), QVTitleInfo::AirTypeOnBreak, u"On Break"_s, "S03E01", "S03E02"},
        {ended, noon(2015, 6, 5), QVTitleInfo::AirTypeAiring, u"Airing"_s, "S02E01", "S02E02"},
        {ended, noon(2016, 1, 1), QVTitleInfo::AirTypeEnded, u"Ended"_s, "S02E02", "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info->title().toStdString() + " at " + c.now.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(c.info->airType(c.now), c.type);
        EXPECT_EQ(c.info->airTypeString(c.now), c.text);
        EXPECT_EQ(code(c.info->lastAiredEpisode(c.now)), c.lastAired);
        EXPECT_EQ(code(c.info->nextEpisode(c.now)), c.next);
    }
}

TEST(QVTitleInfoTest, PendingWithoutEndYearAndReturnNumberFromAiredSeasons) {
    // The last episode aired and no end year: pending.
    const auto pending = record(R"({"kind":"series","seasons":[{"number":1,"episodes":[
        {"number":1,"released":"20150105"},{"number":2,"released":"20150112"}]}]})");
    // With an end year the same situation reads as ended.
    EXPECT_EQ(pending->airType(noon(2016, 1, 1)), QVTitleInfo::AirTypePending);
    EXPECT_EQ(pending->airTypeString(noon(2016, 1, 1)), u"Pending");

    // A coming season numbered 0 is named after the seasons that aired.
    const auto unnumbered = record(R"({"kind":"series","seasons":[
        {"number":1,"episodes":[{"number":1,"released":"20140105"}]},
        {"number":2,"episodes":[{"number":1,"released":"20150105"}]},
        {"number":0,"episodes":[{"number":1,"released":"20170105"}]}]})");
    // Two seasons have aired by 2016, so the coming one is called 2 + 1 = 3 in the text below.
    EXPECT_EQ(unnumbered->totalNumberOfAiredSeasons(noon(2016, 1, 1)), 2);
    EXPECT_EQ(unnumbered->airType(noon(2016, 1, 1)), QVTitleInfo::AirTypeReturns);
    EXPECT_EQ(unnumbered->airTypeString(noon(2016, 1, 1)), u"Returns for season 3");
}

TEST(QVTitleInfoTest, CountsAiredSeasonsAndEpisodes) {
    const auto info = fixture(u"series-schedule.json"_s);
    ASSERT_TRUE(info);
    // The clock, then the aired seasons and the aired episodes. On the day of the first release
    // that episode already counts. In March 2016 the two episodes of season 1 and two of season 2
    // make 4; in 2020 it is 7 of 8, as S03E02 has no date.
    const std::tuple<QDateTime, qint64, qint64> cases[] = {
        {noon(2014, 1, 1), 0, 0},
        {noon(2015, 1, 5), 1, 1},
        {noon(2016, 3, 20), 2, 4},
        {noon(2020, 1, 1), 3, 7}, // an episode without a date never counts
    };
    for (const auto& [now, seasons, episodes] : cases) {
        EXPECT_EQ(info->totalNumberOfAiredSeasons(now), seasons);
        EXPECT_EQ(info->totalNumberOfAiredEpisodes(now), episodes);
    }
}

TEST(QVTitleInfoTest, CountsCalendarDays) {
    const QDateTime lateEvening(QDate(2016, 3, 14), QTime(23, 30));
    // Only an hour passes, but midnight lies between, so the result is 1. Whole periods of 24
    // hours would give 0.
    EXPECT_EQ(QVTitleInfo::daysFromDate(lateEvening, QDateTime(QDate(2016, 3, 15), QTime(0, 30))), 1);
    EXPECT_EQ(QVTitleInfo::daysFromDate(lateEvening, noon(2016, 3, 14)), 0);
    // A second date before the first gives a negative number.
    EXPECT_EQ(QVTitleInfo::daysFromDate(lateEvening, noon(2016, 3, 1)), -13);
}

TEST(QVTitleInfoTest, NavigatesEpisodesAcrossSeasons) {
    const auto info = fixture(u"series-schedule.json"_s);
    ASSERT_TRUE(info);
    const auto episode = [&info](int season, int number) {
        return info->episodeWithSeasonEpisode(season, number);
    };

    // Stepping back from the first episode of a season leads to the last one of the season before.
    EXPECT_EQ(code(info->episodeBeforeEpisode(episode(2, 1))), "S01E02");
    EXPECT_EQ(code(info->episodeBeforeEpisode(episode(2, 3))), "S02E02");
    EXPECT_EQ(code(info->episodeBeforeEpisode(episode(1, 1))), "none");
    EXPECT_EQ(code(info->episodeAfterEpisode(episode(1, 2))), "S02E01");
    EXPECT_EQ(code(info->episodeAfterEpisode(episode(3, 2))), "none");

    // Both lists start with the nearest neighbour, so the episodes before run backwards.
    EXPECT_EQ(codes(info->episodesAfterEpisode(episode(2, 3))), "S02E04 S03E01 S03E02");
    EXPECT_EQ(codes(info->episodesBeforeEpisode(episode(2, 1))), "S01E02 S01E01");
    // A null episode stands for a place outside the list: everything comes before it, counted from
    // the end, and everything comes after it, counted from the start.
    EXPECT_EQ(codes(info->episodesBeforeEpisode(nullptr)),
              "S03E02 S03E01 S02E04 S02E03 S02E02 S02E01 S01E02 S01E01");
    EXPECT_EQ(codes(info->episodesAfterEpisode(nullptr)),
              "S01E01 S01E02 S02E01 S02E02 S02E03 S02E04 S03E01 S03E02");
    // When no episode is left the result is no list at all rather than an empty one.
    EXPECT_EQ(codes(info->episodesAfterEpisode(episode(3, 2))), "nothing");
    EXPECT_EQ(codes(info->episodesBeforeEpisode(episode(1, 1))), "nothing");
    EXPECT_EQ(codes(record("{}")->episodesAfterEpisode(nullptr)), "nothing");

    // An equal record read again is another record: its episodes have no neighbours here.
    const auto copy = fixture(u"series-schedule.json"_s);
    // Neighbours are found by object and not by season and number, so an episode has to come from
    // the same record that is asked.
    EXPECT_EQ(code(info->episodeAfterEpisode(copy->episodeWithSeasonEpisode(1, 1))), "none");
    EXPECT_EQ(codes(info->episodesAfterEpisode(copy->episodeWithSeasonEpisode(1, 1))), "nothing");
}

TEST(QVTitleInfoTest, ASeasonWithoutEpisodesDoesNotBreakTheWay) {
    const auto info = record(R"({"kind":"series","seasons":[{"number":1,"episodes":[{"number":1}]},
        {"number":2,"episodes":[]},{"number":3,"episodes":[{"number":1}]}]})");
    // The empty season stays in the list, so navigation has to step over it. The episodes here
    // have no dates, which shows that neighbours follow the order of the record.
    ASSERT_EQ(info->seasons().size(), 3);
    EXPECT_EQ(code(info->episodeAfterEpisode(info->episodeWithSeasonEpisode(1, 1))), "S03E01");
    EXPECT_EQ(code(info->episodeBeforeEpisode(info->episodeWithSeasonEpisode(3, 1))), "S01E01");
}

TEST(QVTitleInfoTest, AirOrderNeedsRecordsOfThisTitle) {
    const auto info = fixture(u"series-schedule.json"_s);
    const auto copy = fixture(u"series-schedule.json"_s);
    const auto other = fixture(u"series-ended.json"_s);
    ASSERT_TRUE(info && copy && other);
    const auto& s1e2 = *info->episodeWithSeasonEpisode(1, 2);
    // Taken from the second reading on purpose. Unlike navigation, the air order accepts episodes
    // of another record as long as it is the same title.
    const auto& s2e1 = *copy->episodeWithSeasonEpisode(2, 1);
    const auto& s2e2 = *info->episodeWithSeasonEpisode(2, 2);
    EXPECT_TRUE(info->episodeAirsBeforeEpisode(s1e2, s2e1));
    EXPECT_TRUE(info->episodeAirsBeforeEpisode(s2e1, s2e2));
    EXPECT_FALSE(info->episodeAirsBeforeEpisode(s2e1, s1e2));
    // The order is strict: an episode does not air before itself.
    EXPECT_FALSE(info->episodeAirsBeforeEpisode(s2e1, s2e1));
    // An episode of another title gives false, whether it is passed in or the other title is the
    // one asked.
    EXPECT_FALSE(info->episodeAirsBeforeEpisode(*other->episodeWithSeasonEpisode(1, 1), s2e2));
    EXPECT_FALSE(other->episodeAirsBeforeEpisode(s1e2, s2e2));
}

TEST(QVTitleInfoTest, WritesEpisodeCodes) {
    // Numbers are padded to two digits but never cut, so 100 stays whole. Further episodes are
    // joined as "-E03", and an empty list leaves the season alone.
    const std::tuple<qint64, QList<qint64>, QString> cases[] = {
        {1, {2, 3}, u"S01E02-E03"_s},
        {5, {}, u"S05"_s},
        {2, {5}, u"S02E05"_s},
        {12, {100}, u"S12E100"_s},
    };
    for (const auto& [season, episodes, text] : cases)
        EXPECT_EQ(QVTitleInfo::stringWithSeasonEpisodes(season, episodes), text);
    EXPECT_EQ(QVTitleInfo::stringWithSeasonEpisode(3, 7), u"S03E07");
}

// Makes `locale` the user's locale for one test.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    // Runs also when a failed ASSERT leaves the test early, so the locale does not leak into later
    // tests.
    ~DefaultLocale() { QLocale::setDefault(m_saved); }

private:
    // Initialised before the constructor body runs, so it still holds the old default when the new
    // one is set.
    QLocale m_saved;
};

TEST(QVTitleInfoTest, WritesAirDatesInEnglish) {
    const DefaultLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime day = localDay(2016, 1, 5);
    // The year is left out when the date lies in the year of the clock, and written otherwise.
    EXPECT_EQ(QVTitleInfo::stringFromEpisodeDate(day, noon(2016, 7, 1)), u"Tue Jan 5");
    EXPECT_EQ(QVTitleInfo::stringFromEpisodeDate(day, noon(2017, 1, 1)), u"Tue Jan 5, 2016");
    EXPECT_FALSE(QVTitleInfo::stringFromEpisodeDate(QDateTime(), noon(2016, 1, 1)));
    EXPECT_EQ(QVTitleInfo::yearFromDate(day), 2016);

    // Only a string of eight digits that forms a real date is accepted. Hyphens, month 13, seven
    // digits, a plain number and an empty value all give an invalid date.
    const QVariant cases[] = {u"20160105"_s, u"2016-01-05"_s, u"20161305"_s,
                              u"2016010"_s,  20160105,        QVariant()};
    // Goes with the values above by position; a failure prints the index.
    const bool valid[] = {true, false, false, false, false, false};
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(QVTitleInfo::dateFromAPIString(cases[i]).isValid(), valid[i]) << i;
    EXPECT_EQ(QVTitleInfo::dateFromAPIString(u"20160105"_s), day);
}

TEST(QVTitleInfoTest, WritesSeasonDateRanges) {
    const DefaultLocale english(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto info = record(R"({"kind":"series","seasons":[
        {"number":1,"episodes":[{"number":1,"released":"20150105"},{"number":2,"released":"20150112"}]},
        {"number":2,"episodes":[{"number":1,"released":"20160301"},{"number":2}]},
        {"number":3,"episodes":[{"number":1,"released":"20160301","released_timestamp":1}]},
        {"number":4,"episodes":[{"number":1},{"number":2,"released":"20160301"}]},
        {"number":5}]})");
    // The clock lies in 2016, so the dates of season 1 carry their year and the later ones do not.
    const QDateTime now = noon(2016, 6, 1);
    // Season 2 ends with an undated episode, so only "since" and its first day can be given.
    // Season 3 has a single episode, and its day is used although the timestamp of 1 points to
    // 1970. Season 4 begins undated and season 5 has no episodes, so neither has a text.
    const std::pair<int, std::optional<QString>> cases[] = {
        {1, u"Mon Jan 5, 2015 \u2014 Mon Jan 12, 2015"_s},
        {2, u"since Tue Mar 1"_s},
        {3, u"Tue Mar 1"_s},
        {4, std::nullopt},
        {5, std::nullopt},
    };
    for (const auto& [number, text] : cases)
        EXPECT_EQ(info->seasonWithSeason(number)->dateRangeString(now), text) << number;
}

// Run by the next test in a process of its own, under the locale its environment names.
TEST(QVTitleInfoTest, AirDatesUnderTheProcessLocale) {
    // In an ordinary run the locale can be anything, so without the variable the test is skipped
    // instead of failing.
    if (!qEnvironmentVariableIsSet("QV_TEST_DATES_CHILD"))
        GTEST_SKIP() << "run by WritesAirDatesInTheUsersLocale under a chosen locale";
    struct Expected {
        QString thisYear, otherYear, range;
    };
    // The names of days and months, their order and the dots all differ by language, so whole
    // strings are compared.
    const QMap<QString, Expected> expected{
        {u"de_DE"_s, {u"Di. 5. Jan."_s, u"Di. 5. Jan. 2016"_s, u"Mo. 5. Jan. 2015 \u2014 Mo. 12. Jan. 2015"_s}},
        {u"fr_FR"_s,
         {u"mar. 5 janv."_s, u"mar. 5 janv. 2016"_s, u"lun. 5 janv. 2015 \u2014 lun. 12 janv. 2015"_s}},
    };
    // Stops here when the locale did not take effect, before a missing key could yield empty
    // texts.
    ASSERT_TRUE(expected.contains(QLocale().name())) << QLocale().name().toStdString();
    // On a const QMap the operator returns a copy, and the reference keeps that copy alive to the
    // end of the test.
    const Expected& texts = expected[QLocale().name()];
    const QDateTime day = localDay(2016, 1, 5);
    EXPECT_EQ(QVTitleInfo::stringFromEpisodeDate(day, noon(2016, 7, 1)), texts.thisYear);
    EXPECT_EQ(QVTitleInfo::stringFromEpisodeDate(day, noon(2017, 1, 1)), texts.otherYear);
    const auto info = record(R"({"kind":"series","seasons":[
        {"number":1,"episodes":[{"number":1,"released":"20150105"},{"number":2,"released":"20150112"}]}]})");
    EXPECT_EQ(info->seasonWithSeason(1)->dateRangeString(noon(2016, 6, 1)), texts.range);
}

TEST(QVTitleInfoTest, WritesAirDatesInTheUsersLocale) {
    // The system locale comes from the environment, so each one is tried in a new process that has
    // it from the start.
    for (const QString& locale : {u"de_DE.UTF-8"_s, u"fr_FR.UTF-8"_s}) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // LC_ALL overrides the other locale variables, so the settings of the machine cannot mix
        // in. LANGUAGE takes just the language, "de" or "fr".
        environment.insert(u"LC_ALL"_s, locale);
        environment.insert(u"LANG"_s, locale);
        environment.insert(u"LANGUAGE"_s, locale.left(2));
        environment.insert(u"QV_TEST_DATES_CHILD"_s, u"1"_s);
        child.setProcessEnvironment(environment);
        // Puts error output in with the rest, so that a failure in the child can be read in full
        // in the message below.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Starts this same test program again, limited by the filter to the one test that needs
        // the chosen locale.
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_filter=QVTitleInfoTest.AirDatesUnderTheProcessLocale"_s});
        ASSERT_TRUE(child.waitForFinished(30000)) << locale.toStdString();
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitCode(), 0) << locale.toStdString() << "\n" << output.constData();
        // An exit code of 0 is not enough, since a skipped test or a filter that matches nothing
        // gives it too. The OK line proves that the test ran and passed.
        EXPECT_TRUE(output.contains("[       OK ]")) << output.constData();
    }
}

// Answers from a fixed list inside the call itself and notes each ID it was asked for.
class FakeSubscriptionStore : public QVSubscriptionStore {
public:
    void isSubscribedToIMDBID(const QString& imdbID, std::function<void(bool)> completion) override {
        asked.append(imdbID);
        completion(subscribed.contains(imdbID));
    }
    QStringList subscribed;
    QStringList asked;
};

TEST(QVTitleInfoTest, AsksTheStoreForTheSubscription) {
    const auto info = fixture(u"series-schedule.json"_s);
    FakeSubscriptionStore store;
    store.subscribed = {u"tt7000001"_s};
    std::optional<bool> answer;
    // The local variable can be captured by reference because the fake store calls back before
    // this line returns.
    info->subscribedWithCompletion(store, [&answer](bool subscribed) { answer = subscribed; });
    EXPECT_EQ(answer, true);
    info->subscribedWithCompletion(store, nullptr);
    // Still one entry after two calls: without a completion the store is not asked at all. Calling
    // an empty std::function would throw.
    EXPECT_EQ(store.asked, QStringList{u"tt7000001"_s});
}

} // namespace
