#include "core/QVPlayEvent.h"
#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QVariantMap json(const char* text) {
    const auto value = platform::Json::parse(QByteArray(text));
    EXPECT_TRUE(value.has_value()) << text;
    return value ? value->toMap() : QVariantMap();
}

struct ReadCase {
    const char* json;
    bool made;
    std::optional<qint64> season;
    std::optional<qint64> episode;
    bool opened;
    bool played;
};

TEST(QVPlayEventTest, ReadsServiceObjects) {
    const ReadCase cases[] = {
        // The service writes a movie as season 0, episode 0.
        {R"({"imdb":"tt0111161","season":0,"episode":0,"opened":true,"played":false,"updated":1500000000.5})",
         true, std::nullopt, std::nullopt, true, false},
        {R"({"imdb":"tt0903747","season":1,"episode":0,"opened":1,"played":1,"updated":1500000000})", true, 1,
         0, true, true},
        {R"({"imdb":"tt0903747","season":0,"episode":3,"updated":2})", true, 0, 3, false, false},
        // Values of another kind read as missing.
        {R"({"imdb":"tt0903747","season":"2","episode":5,"opened":"true","played":"1","updated":7})", true,
         std::nullopt, 5, false, false},
        // No identifier, an identifier of another kind, or no positive time: no event.
        {R"({"imdb":"","updated":7})", false, {}, {}, false, false},
        {R"({"imdb":111161,"updated":7})", false, {}, {}, false, false},
        {R"({"imdb":"tt0111161","opened":true})", false, {}, {}, false, false},
        {R"({"imdb":"tt0111161","updated":0})", false, {}, {}, false, false},
        {R"({"imdb":"tt0111161","updated":-4})", false, {}, {}, false, false},
        {R"({"imdb":"tt0111161","updated":"1500000000"})", false, {}, {}, false, false},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.json);
        const auto event = QVPlayEvent::eventWithDictionary(json(c.json));
        ASSERT_EQ(event.has_value(), c.made);
        if (!event)
            continue;
        EXPECT_EQ(event->season(), c.season);
        EXPECT_EQ(event->episode(), c.episode);
        EXPECT_EQ(event->opened(), c.opened);
        EXPECT_EQ(event->played(), c.played);
        EXPECT_GT(event->updated(), 0);
    }
}

TEST(QVPlayEventTest, WritesMoviesWithoutSeasonAndEpisode) {
    QVPlayEvent movie;
    movie.setImdbID(u"tt0111161"_s);
    movie.setPlayed(true);
    movie.setUpdated(1500000000.25);
    EXPECT_EQ(platform::Json::write(movie.JSONDictionary()),
              R"({"imdb":"tt0111161","opened":false,"played":true,"updated":1500000000.25})");

    QVPlayEvent anonymous;
    anonymous.setSeason(2);
    anonymous.setEpisode(4);
    anonymous.setOpened(true);
    EXPECT_EQ(anonymous.JSONDictionary().keys(), (QStringList{u"opened"_s, u"played"_s, u"updated"_s}));
}

TEST(QVPlayEventTest, JSONFormReadsBackEqual) {
    QVPlayEvent episode;
    episode.setImdbID(u"tt0903747"_s);
    episode.setSeason(3);
    episode.setEpisode(0);
    episode.setOpened(true);
    episode.setUpdated(1700000000.125);
    QVPlayEvent movie;
    movie.setImdbID(u"tt0111161"_s);
    movie.setPlayed(true);
    movie.setUpdated(12);

    for (const QVPlayEvent& event : {episode, movie}) {
        SCOPED_TRACE(event.imdbID().toStdString());
        // Through the wire form, as the sync call sends and receives it.
        const auto parsed = platform::Json::parse(platform::Json::write(event.JSONDictionary()));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(QVPlayEvent::eventWithDictionary(parsed->toMap()), event);
    }
}

} // namespace
