/*
 * Sends one search result through its map form and through a keyed archive, and checks that the
 * fields come back unchanged. It also pins what a sparse map decodes to, the text of the
 * description, and the starting values of new results, requests and catalogue items.
 */
#include "subtitlesearch/QVSubtitlesSearchRecords.h"

#include "tests/subtitles/QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(QVSubtitlesSearchResult, ArchiveKeepsEveryFieldAndMissingNumbersReadZero) {
    // The class is registered before anything is archived, because unarchiveObject has to rebuild
    // the object from the archived data alone.
    QVSubtitlesSearchResult::registerArchiveClass();
    auto result = std::make_shared<QVSubtitlesSearchResult>();
    result->URL = QUrl(u"http://h/a.srt"_s);
    result->filename = u"a.srt"_s;
    result->videoFilename = u"Video.mkv"_s;
    result->format = 1;
    result->language = u"pt_BR"_s;
    result->imdbID = u"tt0068646"_s;
    result->season = -1;
    result->episode = 7;
    result->confidence = 0.5f;
    const QVariantMap encoded = result->encode();
    // QVariantMap keeps its keys sorted by code unit, so capitals come first: URL stands before
    // confidence.
    EXPECT_EQ(QStringList(encoded.keys()),
              (QStringList{u"URL"_s, u"confidence"_s, u"episode"_s, u"filename"_s, u"format"_s, u"imdbID"_s,
                           u"language"_s, u"season"_s, u"videoFilename"_s}));
    const auto decoded = std::dynamic_pointer_cast<QVSubtitlesSearchResult>(
        platform::KeyedArchiver::unarchiveObject(platform::KeyedArchiver::archivedData(*result)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->URL, result->URL);
    EXPECT_EQ(decoded->filename, result->filename);
    EXPECT_EQ(decoded->videoFilename, result->videoFilename);
    EXPECT_EQ(decoded->format, 1);
    EXPECT_EQ(decoded->language, u"pt_BR"_s);
    EXPECT_EQ(decoded->imdbID, result->imdbID);
    EXPECT_EQ(decoded->season, -1);
    EXPECT_EQ(decoded->episode, 7);
    // 0.5 has an exact binary form, so plain equality holds after the round trip.
    EXPECT_EQ(decoded->confidence, 0.5f);

    const auto sparse = QVSubtitlesSearchResult::decode({{u"language"_s, u"en"_s}, {u"format"_s, qint64(1)}});
    // A missing season decodes to 0, while a new result starts at -1, so the two states stay
    // distinct.
    EXPECT_EQ(sparse->season, 0);
    EXPECT_EQ(sparse->episode, 0);
    EXPECT_TRUE(result->description().startsWith(u"<QVSubtitlesSearchResult: 0x"_s));
    EXPECT_TRUE(result->description().contains(u"language = pt_BR; imdbID = tt0068646; season = -1"_s));

    // New records and catalogue items start as their owners expect.
    const QVSubtitlesSearchResult fresh;
    EXPECT_EQ(fresh.season, -1);
    EXPECT_EQ(fresh.episode, -1);
    const QVSubtitlesSearchRequest request;
    EXPECT_EQ(request.movieHash, 0u);
    const QVSubtitlesSearcherIMDBItem item;
    EXPECT_EQ(item.imdbType(), 0);
    EXPECT_EQ(item.imdbSeason(), 0);
    EXPECT_FALSE(item.imdbEpisodes());
    EXPECT_EQ(item.itemType(), 0);
}
