/*
 * Checks how file names become catalogue lookups and results. The static text helpers and the
 * matching are called directly, while whole batches go through a parser on top of a FakeCatalogue,
 * which records what it is asked, or of a scripted HTTP server. A batch is first sorted into
 * series and films; each series is looked up once under its lower-case name, and names that do not
 * resolve that way are tried as films. In a Lookup, type 2 is a series and type 1 a film. The
 * helper parse() waits for the callbacks and reports their threads.
 */
#include "catalogue/imdb/IMDBParser.h"
#include "tests/catalogue/imdb/FakeCatalogue.h"
#include "tests/catalogue/imdb/FakeIMDBCache.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QRandomGenerator>
#include <QThread>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// What one batch delivered, and on which threads.
struct Outcome {
    IMDBParser::Results results;
    // Starts at the value the threading test does not expect, so a completion that never ran
    // cannot pass for one on a worker thread.
    bool completedOnMainThread = true;
    QList<std::pair<qint64, qint64>> progress;
    // Set by a single progress call on another thread, and not cleared by later ones.
    bool progressOffMainThread = false;
};

// Runs one batch and waits until it is complete and has reported progress. Call it from the main
// thread: the calling thread is taken for that one, and the progress calls are expected there.
Outcome parse(IMDBParser& parser, const QStringList& names) {
    // Shared with both callbacks, so that one arriving after the timeout still has something valid
    // to write to.
    auto outcome = std::make_shared<Outcome>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    QThread* const mainThread = QThread::currentThread();
    parser.parseFilenames(
        names,
        [=](const IMDBParser::Results& results) {
            outcome->results = results;
            outcome->completedOnMainThread = QThread::currentThread() == mainThread;
            // Stored last, so that whoever sees true also finds the results in place.
            done->store(true);
        },
        [=](qint64 resolved, qint64 total) {
            outcome->progress.append({resolved, total});
            outcome->progressOffMainThread |= QThread::currentThread() != mainThread;
        });
    EXPECT_TRUE(qvtest::waitUntil([&] { return done->load() && !outcome->progress.isEmpty(); },
                                  std::chrono::seconds(20)));
    qvtest::spinEventLoop(std::chrono::milliseconds(0)); // progress queued before the completion
    return *outcome;
}

// A film has season 0 and no episodes.
struct Expected {
    QString title;
    qint64 season = 0;
    QList<qint64> episodes;
};

struct Row {
    QString name;
    QList<Lookup> catalogue; // what the catalogue knows
    QList<Lookup> lookups;   // what the parser must ask, in order
    // Without a value the name must be missing from the results altogether.
    std::optional<Expected> result;
};

// Each row gives a name, what the catalogue knows, the lookups expected in their order, and the
// result. "Show.Name.1x0203.mkv" has season 1, and the digits after the x are read in pairs,
// giving episodes 2 and 3. "Movie 1949.mkv" could be season 19, episode 49, so the series "movie"
// is asked for first; only when that is unknown does the film lookup "Movie 1949" follow.
TEST(IMDBParserTest, NamesBecomeLookupsAndResults) {
    const Lookup showName{2, u"show name"_s};
    const Row rows[] = {
        {u"Show.Name.S02E05.720p.HDTV.x264.mkv"_s, {showName}, {showName}, Expected{u"show name"_s, 2, {5}}},
        {u"Movie.Name.2010.720p.BluRay.mkv"_s,
         {{1, u"Movie Name 2010"_s}},
         {{1, u"Movie Name 2010"_s}},
         Expected{u"Movie Name 2010"_s, 0, {}}},
        {u"Show.Name.S01E01E02.mkv"_s, {showName}, {showName}, Expected{u"show name"_s, 1, {1, 2}}},
        {u"Show.Name.S01E01-E02-E03.mkv"_s, {showName}, {showName}, Expected{u"show name"_s, 1, {1, 2, 3}}},
        {u"Show Name S01 - E03 hdtv.mkv"_s, {showName}, {showName}, Expected{u"show name"_s, 1, {3}}},
        {u"Show Name 1x02.avi"_s, {showName}, {showName}, Expected{u"show name"_s, 1, {2}}},
        {u"Show.Name.1x0203.mkv"_s, {showName}, {showName}, Expected{u"show name"_s, 1, {2, 3}}},
        {u"show 0102.mkv"_s, {{2, u"show"_s}}, {{2, u"show"_s}}, Expected{u"show"_s, 1, {2}}},
        {u"Movie 1949.mkv"_s,
         {{1, u"Movie 1949"_s}},
         {{2, u"movie"_s}, {1, u"Movie 1949"_s}},
         Expected{u"Movie 1949"_s, 0, {}}},
        {u"S.H.I.E.L.D.S01E01.mkv"_s,
         {{2, u"s.h.i.e.l.d."_s}},
         {{2, u"s.h.i.e.l.d."_s}},
         Expected{u"s.h.i.e.l.d."_s, 1, {1}}},
        {u"ts.movie.mkv"_s, {}, {{1, u"ts movie"_s}}, std::nullopt},
        {u"Movie.Title.HDTV.XviD.avi"_s, {}, {{1, u"Movie Title HDTV XviD"_s}}, std::nullopt},
        {u"Some.Movie.rmvb"_s, {}, {{1, u"Some Movie rmvb"_s}}, std::nullopt},
        {u"Mr. Smith Goes.mkv"_s, {}, {{1, u"Mr. Smith Goes"_s}}, std::nullopt},
        // A name with folders reads its year where it was found, as the bare name does.
        {u"/media/Movies/Movie.Name.2010.720p.mkv"_s,
         {{1, u"Movie Name 2010"_s}},
         {{1, u"Movie Name 2010"_s}},
         Expected{u"Movie Name 2010"_s, 0, {}}},
        {u"/media/Shows/Show.Name.S03E04/"_s, {showName}, {showName}, Expected{u"show name"_s, 3, {4}}},
        // Digits, word boundaries and letters follow Unicode.
        {u"Show.S\u0661E\u0662.mkv"_s, {{2, u"show"_s}}, {{2, u"show"_s}}, Expected{u"show"_s, 1, {2}}},
        {u"Caf\u00e9102.mkv"_s, {}, {{1, u"Caf\u00e9102"_s}}, std::nullopt},
        {u"\u00c9.T.Film.S01E02.mkv"_s,
         {},
         {{2, u"\u00e9.t.film"_s}, {1, u"\u00c9.T.Film S01E02"_s}},
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        // A new catalogue for each row, so the recorded lookups belong to this name alone.
        auto catalogue = std::make_shared<FakeCatalogue>(row.catalogue);
        IMDBParser parser(catalogue);
        const Outcome outcome = parse(parser, {row.name});
        EXPECT_EQ(catalogue->lookups(), row.lookups);
        const auto result = outcome.results.value(row.name);
        // Stops the test when only one of the two is there, because the checks below read both.
        ASSERT_EQ(result != nullptr, row.result.has_value());
        // Catches results filed under any other name as well.
        EXPECT_EQ(outcome.results.size(), row.result ? 1 : 0);
        if (result) {
            EXPECT_EQ(result->item()->title(), row.result->title);
            EXPECT_EQ(result->season(), row.result->season);
            EXPECT_EQ(result->episodes(), row.result->episodes);
        }
    }
}

// A dot or an underscore is replaced by one space and never dropped, so a position found in the
// normalised name fits the original too. Dots stay in an acronym of several single capitals and in
// front of a space, as in "Mr. Smith"; in "Mr.Smith" or at the end of the name they are replaced.
TEST(IMDBParserTest, NormalisationKeepsLengthAndOnlyMeaningfulDots) {
    const std::pair<QString, QString> cases[] = {
        {u"Show.Name.S01E02"_s, u"Show Name S01E02"_s},
        {u"S.H.I.E.L.D.S01E01"_s, u"S.H.I.E.L.D.S01E01"_s},
        {u"Show.X.Y.Z"_s, u"Show X.Y.Z"_s},   // an acronym after a replaced dot
        {u"Show.X.2010"_s, u"Show X 2010"_s}, // a lone capital is no acronym
        {u"Mr. Smith"_s, u"Mr. Smith"_s},
        {u"Mr.\u3000Smith"_s, u"Mr.\u3000Smith"_s}, // any space separator follows
        {u"Mr.Smith"_s, u"Mr Smith"_s},
        {u"end."_s, u"end "_s},
        {u"The_Movie__Name"_s, u"The Movie  Name"_s},
        {u"\u00c9.T.Film"_s, u"\u00c9.T.Film"_s},
        {u"\u00c9T.Film"_s, u"\u00c9T Film"_s},
        {u"..."_s, u"   "_s},
        {QString(), QString()},
    };
    for (const auto& [name, normalized] : cases) {
        const QString result = IMDBParser::stringByNormalizingFilenameForParsing(name);
        EXPECT_EQ(result, normalized) << name.toStdString();
        EXPECT_EQ(result.size(), name.size());
    }
}

// The name ends at the first tag that counts, so "Movie Name 2010 720p BluRay" loses everything
// from 720p on, and the spaces and dashes left at the end go too. Letter case matters: in "The Cam
// Movie cam" only the last word is a tag, and "Movie HDTV" stays whole.
TEST(IMDBParserTest, ReleaseTagsAreCutOnlyAsWholeWordsAfterTheStart) {
    const std::pair<QString, QString> cases[] = {
        {u"Movie Name 2010 720p BluRay"_s, u"Movie Name 2010"_s},
        {u"ts movie"_s, u"ts movie"_s},
        {u"Movie HDTV"_s, u"Movie HDTV"_s},
        {u"Movie web dl 1080p"_s, u"Movie"_s},
        {u"The Cam Movie cam"_s, u"The Cam Movie"_s},
        {u"Movie xvidx"_s, u"Movie xvidx"_s},
        {u"Movie - 720p -"_s, u"Movie"_s},
        {u" Untrimmed "_s, u" Untrimmed "_s}, // nothing cut: the name stays as it is
    };
    for (const auto& [name, cut] : cases)
        EXPECT_EQ(IMDBParser::stringByCuttingReleaseTags(name), cut) << name.toStdString();
}

TEST(IMDBParserTest, TrimsSpacesDashesUnderscoresAndVideoExtensions) {
    EXPECT_EQ(IMDBParser::stringByTrimmingString(u" -_Show_- \n"_s), u"Show"_s);
    // Wide spaces and line separators count as white space, but a dot at the end is kept.
    EXPECT_EQ(IMDBParser::stringByTrimmingString(u"\u3000Show.\u2028"_s), u"Show."_s);
    // Nothing is left here; the comparison holds for an empty string as well as a null one, since
    // QString treats the two as equal.
    EXPECT_EQ(IMDBParser::stringByTrimmingString(u"-_-"_s), QString());

    // The extension is compared without regard to case, and only the last one is cut. A name that
    // is nothing but an extension stays, as cutting it would leave no name.
    const std::pair<QString, QString> defaults[] = {
        {u"a.MKV"_s, u"a"_s},
        {u"a.b.avi"_s, u"a.b"_s},
        {u"a.rmvb"_s, u"a.rmvb"_s},
        {u"a"_s, u"a"_s},
        {u"a."_s, u"a."_s},
        {u".mkv"_s, u".mkv"_s},
        // On a path only the last component's extension counts, and a folder has none.
        {u"/films/a.mkv"_s, u"/films/a"_s},
        {u"/x.mkv/a"_s, u"/x.mkv/a"_s},
        {u"/x/.mkv"_s, u"/x/.mkv"_s},
        {u"a.mkv/"_s, u"a.mkv/"_s},
    };
    for (const auto& [name, trimmed] : defaults)
        EXPECT_EQ(IMDBParser::stringByTrimmingVideoExtension(name), trimmed) << name.toStdString();

    // Replaces the whole list instead of adding to it, so mkv is no longer cut, and an entry in
    // capitals matches a lower-case extension.
    IMDBParser::setVideoFileTypes({u"RMVB"_s});
    EXPECT_EQ(IMDBParser::stringByTrimmingVideoExtension(u"a.rmvb"_s), u"a"_s);
    EXPECT_EQ(IMDBParser::stringByTrimmingVideoExtension(u"a.mkv"_s), u"a.mkv"_s);
    // The list is static and would stay changed for every test that runs after this one, so the
    // usual types are put back.
    IMDBParser::setVideoFileTypes({u"avi"_s, u"mkv"_s, u"mov"_s, u"mp4"_s, u"ogm"_s, u"ogv"_s, u"wmv"_s});
}

TEST(IMDBParserTest, YearTestNeedsALoneCompactMatchWithAdjacentDigits) {
    // A batch with the series keys it must give and the number of names that go straight to the
    // films.
    struct Case {
        QStringList batch;
        QStringList seriesKeys;
        int movies;
    };
    // Four digits in a row may be a season and an episode or a year. "Show 2012" and "Show 2013"
    // share the key "show" and so are episodes, while a lone "Movie 2012" is a film. The x in
    // 20x12 and the letters in S20E12 rule out a year. 1950 is taken for a year, but 2050 is not.
    // In the last case the 2012 of the folder does not count as a second match.
    const Case cases[] = {
        {{u"Movie 2012.mkv"_s}, {}, 1},
        {{u"Show 2012.mkv"_s, u"Show 2013.mkv"_s}, {u"show"_s}, 0},
        {{u"Movie 20x12.mkv"_s}, {u"movie"_s}, 0},
        {{u"Movie 2050.mkv"_s}, {u"movie"_s}, 0},
        {{u"Movie 1950.mkv"_s}, {}, 1},
        {{u"Movie S20E12.mkv"_s}, {u"movie"_s}, 0},
        {{u"/films/2012/Movie.2012.mkv"_s}, {}, 1},
    };
    for (const Case& c : cases) {
        const IMDBParserMatches matches = IMDBParser::matchFilenames(c.batch);
        EXPECT_EQ(matches.seriesKeys, c.seriesKeys) << c.batch.join(u'|').toStdString();
        EXPECT_EQ(matches.movies.size(), c.movies) << c.batch.join(u'|').toStdString();
    }
}

TEST(IMDBParserTest, EpisodesOfOneShowCostOneLookupOverTheNetwork) {
    qvtest::ScriptedHttpServer server;
    // Knows just the series "show name". Any other query gets an empty list, so a wrong lookup
    // would show both as a missing result and as one request too many.
    server.setResponder([](const qvtest::ScriptedHttpServer::Request& request) {
        const QUrlQuery query(QString::fromLatin1(request.target.mid(request.target.indexOf('?') + 1)));
        const bool known =
            query.queryItemValue(u"q"_s) == u"show name"_s && query.queryItemValue(u"t"_s) == u"s"_s;
        return std::optional(qvtest::ScriptedHttpServer::Response::withBody(
            known ? R"([{"id":1234,"type":"series","title":"Show Name"}])" : "[]"));
    });
    QStringList names;
    // Odd episodes are spelled Show.Name and even ones show.NAME; both must lead to the same
    // lookup. The number is padded to two digits, 01 to 10.
    for (int episode = 1; episode <= 10; ++episode)
        names.append(u"%1.S01E%2.720p.mkv"_s.arg(episode % 2 ? u"Show.Name"_s : u"show.NAME"_s)
                         .arg(episode, 2, 10, QChar(u'0')));
    names.append(names.first()); // the same name twice shares one entry

    IMDBParser parser(std::make_shared<IMDBSearch>(server.url(u"/api/v1/db/item/"_s)));
    const Outcome outcome = parse(parser, names);
    // One request serves all eleven names, in spite of the two spellings.
    EXPECT_EQ(server.requestCount(), 1);
    ASSERT_EQ(outcome.results.size(), 10);
    for (int episode = 1; episode <= 10; ++episode) {
        const auto result = outcome.results.value(names[episode - 1]);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->item()->imdbId(), u"tt0001234"_s);
        EXPECT_EQ(result->season(), 1);
        EXPECT_EQ(result->episodes(), QList<qint64>{episode});
    }
    // Progress counts the names given, so the repeated one makes it 11 although there are only 10
    // results.
    EXPECT_EQ(outcome.progress.last(), std::make_pair(qint64(11), qint64(11)));
}

// The catalogue knows nothing, so every lookup fails. Names that failed still count as done: the
// single progress call says 5 of 5.
TEST(IMDBParserTest, AllFailingBatchCompletesEmptyOnTheWorkerAfterAFinalProgress) {
    auto catalogue = std::make_shared<FakeCatalogue>();
    IMDBParser parser(catalogue);
    // The first two names share the series "show" and the third is the series "other", which makes
    // two series lookups; the last two are films from the start.
    const QStringList names{u"Show.S01E01.mkv"_s, u"Show.S01E02.mkv"_s, u"Other 1x05.avi"_s,
                            u"A Movie 2010.mkv"_s, u"Plain Movie.mkv"_s};
    const Outcome outcome = parse(parser, names);
    EXPECT_TRUE(outcome.results.isEmpty());
    EXPECT_FALSE(outcome.completedOnMainThread);
    EXPECT_FALSE(outcome.progressOffMainThread);
    EXPECT_EQ(outcome.progress, (QList<std::pair<qint64, qint64>>{{5, 5}}));
    // Two series lookups, then every name as a movie.
    EXPECT_EQ(catalogue->lookups().size(), 2 + 5);
}

TEST(IMDBParserTest, EmptyBatchAnswersAtOnceAndNoCompletionMeansNoWork) {
    // Answers every lookup, so the missing completion is the only reason why the calls below ask
    // for nothing.
    auto catalogue = std::make_shared<FakeCatalogue>(QList<Lookup>{}, true);
    IMDBParser parser(catalogue);
    bool called = false;
    // The flag is tested right after the call without any waiting, so an empty batch has to be
    // answered before the call returns.
    parser.reallyParseFilenames({}, [&](const IMDBParser::Results& results) {
        called = true;
        EXPECT_TRUE(results.isEmpty());
    });
    EXPECT_TRUE(called);
    // Each of the three entry points gets an empty completion and must return without a lookup.
    // One that started late would still show up in the comparison at the end of the test.
    parser.reallyParseFilenames({u"Movie.mkv"_s}, {});
    parser.parseFilenames({u"Movie.mkv"_s}, {});
    parser.parseFilename(u"Movie.mkv"_s, {});
    EXPECT_TRUE(catalogue->lookups().isEmpty());

    std::atomic<bool> done = false;
    std::shared_ptr<IMDBParserResult> single;
    parser.parseFilename(u"Movie.mkv"_s, [&](const std::shared_ptr<IMDBParserResult>& result) {
        single = result;
        done = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done.load(); }));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->item()->title(), u"Movie"_s);
    // Only the call with a completion reached the catalogue.
    EXPECT_EQ(catalogue->lookups(), QList<Lookup>{(Lookup{1, u"Movie"_s})});
}

// Picks single UTF-16 units, so the alphabet must not be empty and should hold no character made
// of a surrogate pair, which would be torn apart.
QString randomName(QRandomGenerator& random, qsizetype length, QStringView alphabet) {
    QString name;
    name.reserve(length);
    for (qsizetype i = 0; i < length; ++i)
        name.append(alphabet.at(random.bounded(int(alphabet.size()))));
    return name;
}

TEST(IMDBParserTest, HostileNamesFinishWithoutEmptyLookups) {
    // A fixed seed makes the random name the same in every run, so a failure can be repeated.
    QRandomGenerator random(6);
    // The checks below pick names by position, 7 for the long run of digits and 10 for the Arabic
    // one, so a new name belongs at the end.
    const QStringList names{
        QString(),
        u"!!!?*&"_s,
        u"...."_s,
        u"___---"_s,
        u".mkv"_s,
        u"S01E02.mkv"_s,
        randomName(random, 10'000, u"aZ09._- xSE\u00e9\u0661"),
        u"Show "_s + QString(10'000, u'7'),
        u"S1E"_s.repeated(3'334),
        u"A."_s.repeated(5'000),
        u"\u0645\u0633\u0644\u0633\u0644.S01E02.mkv"_s,
        u"\u9032\u6483\u306e\u5de8\u4eba \u7b2c01\u8a71 [1080p].mkv"_s,
        u"\U0001F3AC\U0001F37F.S01E02.\U0001D7CF\U0001D7D0.mkv"_s,
        u"\u05e1\u05e8\u05d8 2010 \u202e.avi"_s,
        u"e\u0301\u0301.2010.mkv"_s,
    };
    // This catalogue finds whatever it is asked for, so a name missing from the results was never
    // looked up successfully under any query.
    auto catalogue = std::make_shared<FakeCatalogue>(QList<Lookup>{}, true);
    IMDBParser parser(catalogue);
    const Outcome outcome = parse(parser, names);
    // Trimmed before the test, so a query of nothing but spaces, dashes and underscores counts as
    // empty too.
    for (const Lookup& lookup : catalogue->lookups())
        EXPECT_FALSE(IMDBParser::stringByTrimmingString(lookup.query).isEmpty());
    // These consist only of characters that normalising and trimming take away, so there is
    // nothing left to look up.
    for (const QString& unnamed : {QString(), u"...."_s, u"___---"_s})
        EXPECT_FALSE(outcome.results.contains(unnamed));
    const auto arabic = outcome.results.value(names[10]);
    ASSERT_TRUE(arabic);
    EXPECT_EQ(arabic->episodes(), QList<qint64>{2});
    const auto longDigits = outcome.results.value(names[7]);
    ASSERT_TRUE(longDigits);
    // At two digits for each episode, the 9,999 digits counted here hold 4,999 whole pairs; the
    // integer division drops the odd one.
    EXPECT_EQ(longDigits->episodes().size(), (10'000 - 1) / 2);
    // Found as a series without a name, it is then looked up by its own name.
    EXPECT_TRUE(catalogue->lookups().contains(Lookup{1, u"S01E02"_s}));
}

} // namespace
