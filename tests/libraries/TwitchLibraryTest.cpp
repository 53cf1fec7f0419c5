// The Twitch library and its items against the fake Twitch on 127.0.0.1.

#include "LiveTestSupport.h"

#include "core/ErrorQV.h"
#include "core/URLQV.h"
#include "libraries/QVAnnotation.h"
#include "libraries/QVTwitchGame.h"
#include "libraries/QVTwitchLibrary.h"
#include "libraries/QVTwitchReplies.h"
#include "libraries/QVTwitchStream.h"
#include "platform/foundation/Json.h"
#include "platform/urlsession/URLSession.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/FakeTwitch.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace qvtest;
using namespace Qt::StringLiterals;

namespace {

// One entry of the top games list. The two counts stand beside the "game" object, not inside it,
// and the {width} and {height} marks are filled in when a thumbnail is asked for.
QVariantMap gameEntry(const QString& name, qint64 id, qint64 viewers, qint64 channels) {
    return {{u"game"_s, QVariantMap{{u"name"_s, name}, {u"_id"_s, id},
                                    {u"box"_s, QVariantMap{{u"template"_s, u"http://img/box-{width}x{height}.jpg"_s}}}}},
            {u"viewers"_s, viewers},
            {u"channels"_s, channels}};
}

// One entry of the streams list. An item made from it takes its title from "status" and its
// subtitle from "display_name": channel dm_one playing Chess shows as "Playing Chess" and
// "DM_ONE".
QVariantMap streamEntry(const QString& channel, const QString& game, qint64 viewers) {
    return {{u"game"_s, game},
            {u"viewers"_s, viewers},
            {u"preview"_s, QVariantMap{{u"template"_s, u"http://img/live-{width}x{height}.jpg"_s}}},
            {u"channel"_s, QVariantMap{{u"name"_s, channel}, {u"status"_s, u"Playing "_s + game},
                                       {u"display_name"_s, channel.toUpper()}}}};
}

// Joins a library to a fake Twitch of its own for each test. Members are initialised in the order
// they are declared, so the fake must stay above the library, whose endpoints read its base URL.
class TwitchLibraryTest : public ::testing::Test {
protected:
    FakeTwitch twitch{LiveHLSStream::shared()};
    // All three service addresses are the fake's, so the requests built on them can be inspected
    // through twitch.requests().
    std::shared_ptr<QVTwitchLibrary> library = std::make_shared<QVTwitchLibrary>(
        QVTwitchEndpoints{twitch.baseURL(), twitch.baseURL(), twitch.baseURL(), QUrl(u"http://img/twitch.jpg"_s)});
    std::shared_ptr<QVGroup> root;

    // The group is handed over before groupWithId returns, so root is set when a test body starts.
    // The id passed in does not matter: "anything" still gives the group "twitch".
    void SetUp() override {
        library->groupWithId(u"anything"_s, [this](const std::shared_ptr<QVGroup>& group, const auto&) { root = group; });
    }
    // Loads one page that is expected to succeed and returns its items, or an empty list when none
    // came. The continuation goes out through next; an invalid QVariant there means that no
    // further page follows.
    QVItem::ItemList page(const std::shared_ptr<QVGroup>& group, const QString& section,
                          const QVariant& continuation = QVariant(), QVariant* next = nullptr) {
        PageAnswer answer;
        askPage(*library, group, section, answer, continuation);
        EXPECT_TRUE(answer.wait());
        EXPECT_FALSE(answer.get<2>()) << descriptionOf(answer.get<2>()).toStdString();
        if (next)
            *next = answer.get<1>();
        return answer.get<0>().value_or(QVItem::ItemList());
    }
    // Fetches a URL and returns its HTTP status, or -1 when no response came. The value 0 stands
    // for "not answered yet", so a transport failure needs a value of its own or the wait would
    // run to its time-out.
    static int statusOf(const QUrl& url) {
        // Shared with the completion, which may still run after a timed-out wait has let this
        // function return.
        auto status = std::make_shared<std::atomic<int>>(0);
        platform::URLSession::shared().dataTask(platform::URLRequest(url),
                                                [status](const auto&, const auto& response, const auto&) {
                                                    *status = response ? response->statusCode : -1;
                                                });
        EXPECT_TRUE(waitUntil([&] { return *status != 0; }));
        return *status;
    }
    std::shared_ptr<QVTwitchChannel> channel(const QVariantMap& data) {
        return std::make_shared<QVTwitchChannel>(data, library->endpoints());
    }
};

} // namespace

TEST_F(TwitchLibraryTest, RootGroupComesAtOnceWithGamesThenChannels) {
    ASSERT_TRUE(root);
    EXPECT_EQ(root->groupId(), u"twitch"_s);
    EXPECT_EQ(root->title(), u"Twitch"_s);
    ASSERT_TRUE(root->sections());
    ASSERT_EQ(root->sections()->size(), 2);
    EXPECT_EQ(root->sections()->at(0)->sectionId(), u"games"_s);
    EXPECT_EQ(root->sections()->at(1)->sectionId(), u"channels"_s);
    EXPECT_FALSE(root->userInfo());
    EXPECT_EQ(library->libraryType(), 6);
    // The root group is built without the network; requests begin when a page is asked for.
    EXPECT_EQ(twitch.requests().size(), 0);
}

// Of the five entries one can be shown. Two are no objects, one has no name, and one has a number
// as its name; they are left out without failing the page.
TEST_F(TwitchLibraryTest, GamesPageSkipsEntriesItCannotShowAndFormatsCountsInTheLocale) {
    // German groups digits with a point, so 1234 becomes "1.234". The words around the number stay
    // English.
    LocaleScope german(u"de_DE"_s);
    twitch.setGames({gameEntry(u"Dota 2"_s, 29595, 1234, 56), 42, u"text"_s,
                     QVariantMap{{u"game"_s, QVariantMap{{u"_id"_s, 7}}}, {u"viewers"_s, 3}},
                     QVariantMap{{u"game"_s, QVariantMap{{u"name"_s, 12}}}}});
    const auto items = page(root, u"games"_s);

    const auto requests = twitch.requestsTo(u"/kraken/games/top"_s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().target, "/kraken/games/top?limit=100&offset=0");
    EXPECT_EQ(requests.first().header("Accept"), "application/vnd.twitchtv.v3+json");
    ASSERT_EQ(items.size(), 1);
    const auto game = std::dynamic_pointer_cast<QVTwitchGame>(items.first());
    ASSERT_TRUE(game);
    EXPECT_EQ(game->title(), u"Dota 2"_s);
    EXPECT_EQ(game->itemType(), QVItem::TypeGroup);
    EXPECT_EQ(game->subtitle(), u"56 channels"_s);
    ASSERT_TRUE(game->annotations());
    EXPECT_EQ(game->annotations()->first()->text(), u"1.234 viewers"_s);
    EXPECT_EQ(game->annotations()->first()->backgroundColor(), QVAnnotation::defaultBackgroundColor());
    // The item refers to its library weakly, hence the lock() before comparing.
    EXPECT_EQ(game->library().lock(), library);
}

// With 130 games and a limit of 100, the first page holds games 0 to 99 and gives 100 as
// continuation. The second starts at "Game 100", holds the remaining 30 and gives no continuation.
TEST_F(TwitchLibraryTest, PagesFollowTheOffsetOfTheNextLink) {
    QVariantList games;
    for (int i = 0; i < 130; ++i)
        games << gameEntry(u"Game %1"_s.arg(i), i, i, i);
    twitch.setGames(games);
    QVariant next;
    EXPECT_EQ(page(root, u"games"_s, QVariant(), &next).size(), 100);
    ASSERT_TRUE(next.isValid());
    EXPECT_EQ(next.toLongLong(), 100);
    QVariant last;
    const auto rest = page(root, u"games"_s, next, &last);
    ASSERT_EQ(rest.size(), 30);
    EXPECT_EQ(rest.first()->title(), u"Game 100"_s);
    EXPECT_FALSE(last.isValid());
    EXPECT_EQ(twitch.requestsTo(u"/kraken/games/top"_s).last().target, "/kraken/games/top?limit=100&offset=100");
}

// The offset is taken from the query of _links.next and from nowhere else. Rows without a result
// differ from a good one in one point: no offset parameter, a longer name that merely ends in
// "offset", a link that is no string, _links that is no object, or an outermost list.
TEST(TwitchReplies, ContinuationIsTheOffsetOfTheNextLinkOnly) {
    const auto links = [](const QVariant& value) { return QVariantMap{{u"_links"_s, value}}; };
    const struct {
        QVariant json;
        std::optional<qint64> offset;
    } cases[] = {
        {links(QVariantMap{{u"next"_s, u"https://api/kraken/streams?limit=100&offset=100&game="_s}}), 100},
        {links(QVariantMap{{u"next"_s, u"https://api/kraken/streams?offset=7"_s}}), 7},
        {links(QVariantMap{{u"next"_s, u"https://api/kraken/streams?limit=100&game=x"_s}}), std::nullopt},
        {links(QVariantMap{{u"next"_s, u"https://api/kraken/streams?preoffset=5"_s}}), std::nullopt},
        {links(QVariantMap{{u"next"_s, 100}}), std::nullopt},
        {links(u"https://api/kraken/streams?offset=100"_s), std::nullopt},
        {links(QVariantList{}), std::nullopt},
        {QVariantMap{}, std::nullopt},
        {QVariantList{links(QVariantMap{{u"next"_s, u"http://a/?offset=1"_s}})}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVTwitchReplies::continuationWithData(c.json), c.offset) << platform::Json::write(c.json).toStdString();
}

// Values that are no strings (a number, a list, null) are dropped, and the rest keep their order.
// Strings are not escaped again, as "a%20b" would otherwise become "a%2520b"; the caller has to
// escape them first.
TEST(TwitchReplies, OnlyStringParametersAreSentAndValuesAsTheyStand) {
    const QVTwitchReplies::Parameters parameters{{u"limit"_s, u"100"_s}, {u"count"_s, 5}, {u"list"_s, QVariantList{}},
                                                 {u"game"_s, u"a%20b"_s}, {u"none"_s, QVariant()}};
    EXPECT_EQ(QVTwitchReplies::queryWithParameters(parameters), u"limit=100&game=a%20b"_s);
}

TEST(TwitchReplies, NumbersOfAnySizeFormatInTheLocale) {
    LocaleScope german(u"de_DE"_s);
    EXPECT_EQ(QVTwitchReplies::decimalText(qint64(1234)), u"1.234"_s);
    EXPECT_EQ(QVTwitchReplies::decimalText(qint64(-5)), u"-5"_s);
    // The largest unsigned 64-bit number; going through a signed type would turn it into -1.
    EXPECT_EQ(QVTwitchReplies::decimalText(quint64(18446744073709551615ull)), u"18.446.744.073.709.551.615"_s);
    EXPECT_EQ(QVTwitchReplies::decimalText(2.5), u"2,5"_s);
    EXPECT_FALSE(QVTwitchReplies::decimalText(1e300).isEmpty());
    // Text is not converted even if it holds digits; the result is empty.
    EXPECT_TRUE(QVTwitchReplies::decimalText(u"12"_s).isEmpty());
}

// A game's group carries the game's name in userInfo, and that name, not the section, decides what
// is listed. Three different section ids therefore send the same request.
TEST_F(TwitchLibraryTest, AGameGroupListsItsStreamsWhateverTheSection) {
    twitch.setStreams({streamEntry(u"dm_one"_s, u"Dungeons & Dragons"_s, 10), streamEntry(u"other"_s, u"Chess"_s, 3),
                       17});
    twitch.setGames({gameEntry(u"Dungeons & Dragons"_s, 509577, 13, 1)});
    const auto games = page(root, u"games"_s);
    ASSERT_EQ(games.size(), 1);
    const auto group = std::dynamic_pointer_cast<QVTwitchGame>(games.first())->itemGroup();
    // The group id is built from the numeric _id, while the streams query below uses the name.
    EXPECT_EQ(group->groupId(), u"twitch:game:509577"_s);
    EXPECT_EQ(group->title(), u"Dungeons & Dragons"_s);
    EXPECT_EQ(group->userInfo(), (QVariantMap{{u"game"_s, u"Dungeons & Dragons"_s}}));
    EXPECT_FALSE(group->sections());

    for (const QString& section : {u"games"_s, u"channels"_s, QString()}) {
        const auto items = page(group, section);
        ASSERT_EQ(items.size(), 1) << section.toStdString();
        EXPECT_EQ(items.first()->title(), u"Playing Dungeons & Dragons"_s);
        EXPECT_EQ(items.first()->subtitle(), u"DM_ONE"_s);
        // The "&" in the name must travel as %26; left bare it would end the game parameter after
        // "Dungeons ".
        EXPECT_EQ(twitch.requests().last().target,
                  "/kraken/streams?limit=100&offset=0&type=live&game=Dungeons%20%26%20Dragons");
    }
    // All live channels, with no game named.
    EXPECT_EQ(page(root, u"channels"_s).size(), 2);
    // The game parameter is still sent, but without a value, and both streams come back. The stray
    // 17 is skipped here too.
    EXPECT_EQ(twitch.requests().last().target, "/kraken/streams?limit=100&offset=0&type=live&game=");
}

// The completion runs before askPage returns, so the count is checked without waiting.
TEST_F(TwitchLibraryTest, AnUnknownSectionGivesNothingAtOnce) {
    PageAnswer answer;
    askPage(*library, root, u"videos"_s, answer);
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.get<0>());
    EXPECT_FALSE(answer.get<1>().isValid());
    EXPECT_FALSE(answer.get<2>());
    EXPECT_EQ(twitch.requests().size(), 0);
}

// A bad status gives code 4 even when the body is valid JSON. A 200 answer that is no JSON gives
// the parser's error, and one of 17 MiB exceeds the size accepted for a reply. In all four cases
// neither items nor a continuation may come along with the error.
TEST_F(TwitchLibraryTest, FailedPagesGiveTheirError) {
    const struct {
        FakeTwitch::Failure failure;
        QString domain;
        int code;
    } cases[] = {
        {{500, "{}"}, QString(QVErrorDomain), 4},
        {{404, "{}"}, QString(QVErrorDomain), 4},
        {{200, "<html>maintenance</html>"}, u"NSCocoaErrorDomain"_s, 3840},
        {{200, QByteArray(17 * 1024 * 1024, ' ')}, QString(platform::URLErrorDomain),
         platform::URLSession::ErrorDataLengthExceedsMaximum},
    };
    for (const auto& c : cases) {
        twitch.failPath(u"/kraken/games/top"_s, c.failure);
        PageAnswer answer;
        askPage(*library, root, u"games"_s, answer);
        ASSERT_TRUE(answer.wait());
        const auto error = answer.get<2>();
        ASSERT_TRUE(error) << c.failure.status;
        EXPECT_EQ(error->domain(), c.domain);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_FALSE(answer.get<0>());
        EXPECT_FALSE(answer.get<1>().isValid());
    }
}

// The size asked for is widened on one side to fit the image's own ratio. For a stream, 300x200
// becomes 354x200, as 200 * 1.77 = 354. For a box, 100x200 becomes 143x200 and 100x100 becomes
// 100x139.
TEST(TwitchImages, ThumbnailSizesAndRatios) {
    const QVariantMap stream{{u"preview"_s, QVariantMap{{u"template"_s, u"http://img/p-{width}x{height}.jpg"_s}}}};
    const QVariantMap game{
        {u"game"_s, QVariantMap{{u"name"_s, u"G"_s}, {u"box"_s, QVariantMap{{u"template"_s, u"http://img/b-{width}x{height}.jpg"_s}}}}}};
    const QVTwitchStream preview(stream, {}, {});
    const QVTwitchGame box(game, {});
    const struct {
        // A reference, since the rows hold items of two derived types and a copy as QVItem would
        // lose the derived part.
        const QVItem& item;
        QSizeF asked;
        QString url;
    } cases[] = {
        {preview, {320, 180}, u"http://img/p-320x180.jpg"_s},
        {preview, {300, 200}, u"http://img/p-354x200.jpg"_s},
        {box, {100, 200}, u"http://img/b-143x200.jpg"_s},
        {box, {100, 100}, u"http://img/b-100x139.jpg"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.item.imageURLWithPreferredSize(c.asked), QUrl(c.url)) << c.url.toStdString();
    const QVTwitchStream empty(QVariantMap{{u"preview"_s, QVariantMap{{u"template"_s, u""_s}}}}, {}, {});
    EXPECT_FALSE(empty.imageURLWithPreferredSize({320, 180}));
    // A "box" that is text instead of an object holds no template, so there is no image URL, and
    // reading it must not fail.
    const QVTwitchGame mistyped(QVariantMap{{u"game"_s, QVariantMap{{u"box"_s, u"x"_s}}}}, {});
    EXPECT_FALSE(mistyped.imageURLWithPreferredSize({320, 180}));

    // No fake is needed, because the ratio follows from the group and section ids alone.
    QVTwitchLibrary library;
    const auto section = [](const QString& id) { return QVSection::sectionWithId(id, id); };
    const auto group = [](const QString& id) { return QVGroup::groupWithId(id, id, std::nullopt, std::nullopt); };
    EXPECT_EQ(library.preferredThumbnailRatio(group(u"twitch"_s), section(u"channels"_s)), 1.77);
    EXPECT_EQ(library.preferredThumbnailRatio(group(u"twitch"_s), section(u"games"_s)), 0.7);
    // Boxes are listed only in the root's games section. Inside a game's group the same section id
    // lists streams, which are wide, so the ratio is 1.77.
    EXPECT_EQ(library.preferredThumbnailRatio(group(u"twitch:game:5"_s), section(u"games"_s)), 1.77);
}

// Having nothing to play is not an error here: the completion gets an empty list before the call
// returns, and no request is sent.
TEST_F(TwitchLibraryTest, AChannelWithoutANameHasNoURLsAtOnce) {
    for (const QVariantMap& data : {QVariantMap{}, QVariantMap{{u"name"_s, u""_s}}, QVariantMap{{u"name"_s, 5}}}) {
        URLsAnswer answer;
        EXPECT_TRUE(channel(data)->contentURLsWithCompletion(answer.completion()));
        EXPECT_EQ(answer.calls, 1);
        EXPECT_TRUE(answer.get<0>().isEmpty());
        EXPECT_FALSE(answer.get<1>());
    }
    // A stream whose "channel" is no object has nothing to play either.
    URLsAnswer answer;
    QVTwitchStream stream(QVariantMap{{u"channel"_s, u"x"_s}}, library->endpoints(), library);
    stream.contentURLsWithCompletion(answer.completion());
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(answer.get<0>().isEmpty());
    EXPECT_EQ(twitch.requests().size(), 0);
}

// The signature is the service's text, like the token: it reaches the playlist's query as
// one parameter, whatever it holds, and adds none of its own.
TEST(TwitchReplies, ThePlaylistURLCarriesTheSignatureWhole) {
    // Each value tests another danger: "&" and "#" would start a new parameter or a fragment, "+"
    // and "%2F" could be decoded into something else, and the last is not ASCII.
    for (const QString& sig : {u"0a1b2c"_s, u"ab&player=evil#frag"_s, u"a+b c%2F=?"_s, u"sig\u00e9"_s}) {
        SCOPED_TRACE(sig.toStdString());
        const QUrl url = QVTwitchReplies::playlistURL(QUrl(u"http://127.0.0.1:1"_s), u"chan"_s,
                                                      {u"tok&en"_s, sig}, 42);
        EXPECT_FALSE(url.hasFragment());
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItemValue(u"sig"_s, QUrl::FullyDecoded), sig);
        EXPECT_EQ(query.queryItemValue(u"token"_s, QUrl::FullyDecoded), u"tok&en"_s);
        // Comparing the full list of values shows that "player=evil" from the signature did not
        // become a second player parameter.
        EXPECT_EQ(query.allQueryItemValues(u"player"_s), QStringList{u"twitchweb"_s});
        EXPECT_EQ(query.queryItemValue(u"p"_s), u"42"_s);
    }
}

TEST_F(TwitchLibraryTest, ATokenGivesThePlaylistURLWithTheTokenEscaped) {
    URLsAnswer answer;
    // The channel is a temporary that the caller gives up at the end of this statement, yet the
    // answer must still arrive. The token is requested first, and the playlist URL is then built
    // from it.
    channel({{u"name"_s, u"some_user1"_s}})->contentURLsWithCompletion(answer.completion());
    ASSERT_TRUE(answer.wait());
    ASSERT_FALSE(answer.get<1>());
    const QUrl url = onlyURL(answer);
    EXPECT_EQ(twitch.requests().first().target, "/api/channels/some_user1/access_token");
    EXPECT_EQ(url.path(), u"/api/channel/hls/some_user1.m3u8"_s);
    const QString query = url.query(QUrl::FullyEncoded);
    const QString token = URLQV::qvStringByURLEncodingString(FakeTwitch::tokenFor(u"some_user1"_s));
    // The query is compared as encoded text, which fixes both the escaping and the order of the
    // parameters.
    const QString expected = u"player=twitchweb&token=%1&sig=%2&allow_audio_only=true&allow_source=true&type=any&p="_s
                                 .arg(token, FakeTwitch::sigFor(u"some_user1"_s));
    ASSERT_TRUE(query.startsWith(expected)) << query.toStdString();
    // These characters occur in JSON text or change meaning in a query, where "+" is often read as
    // a space, so none may remain bare in the escaped token.
    for (const QChar c : {u'"', u'{', u'}', u':', u'+'})
        EXPECT_FALSE(token.contains(c)) << QString(c).toStdString();
    bool isNumber = false;
    // What follows "p=" differs between calls, so it is checked to be a number from 0 to 9999999
    // and not compared with a fixed value.
    const qint64 p = query.mid(expected.size()).toLongLong(&isNumber);
    EXPECT_TRUE(isNumber);
    EXPECT_GE(p, 0);
    EXPECT_LE(p, 9999999);

    // The fake takes the token it issued, and refuses one changed on the way.
    EXPECT_EQ(statusOf(url), 200);
    QUrl forged = url;
    // "a%2Bb" is the escaped form of "a+b" within the token. Changing one letter keeps the query
    // well formed but gives a token that was not issued, hence the 403.
    forged.setQuery(QString(query).replace(u"a%2Bb"_s, u"a%2Bc"_s), QUrl::StrictMode);
    EXPECT_EQ(statusOf(forged), 403);
}

// The status is judged before the body: a 500 that carries a complete token and signature still
// gives code 4. With status 200, a missing or mistyped signature, text that is no JSON and a list
// all give code 3. Unlike on a games page, the parser's own error does not come through here.
TEST_F(TwitchLibraryTest, TokenFailuresAreErrorsNeverAPlaylist) {
    const QString path = u"/api/channels/chan/access_token"_s;
    const struct {
        FakeTwitch::Failure failure;
        QString domain;
        int code;
    } cases[] = {
        {{404, R"({"error":"Not Found"})"}, QString(QVErrorDomain), 4},
        {{500, R"({"token":"t","sig":"s"})"}, QString(QVErrorDomain), 4},
        {{200, R"({"token":"t"})"}, QString(QVErrorDomain), 3},
        {{200, R"({"token":"t","sig":5})"}, QString(QVErrorDomain), 3},
        {{200, "<html>busy</html>"}, QString(QVErrorDomain), 3},
        {{200, R"(["token","sig"])"}, QString(QVErrorDomain), 3},
    };
    for (const auto& c : cases) {
        twitch.failPath(path, c.failure);
        URLsAnswer answer;
        channel({{u"name"_s, u"chan"_s}})->contentURLsWithCompletion(answer.completion());
        ASSERT_TRUE(answer.wait());
        EXPECT_TRUE(answer.get<0>().isEmpty()) << c.failure.body.toStdString();
        ASSERT_TRUE(answer.get<1>()) << c.failure.body.toStdString();
        EXPECT_EQ(answer.get<1>()->domain(), c.domain);
        EXPECT_EQ(answer.get<1>()->code(), c.code) << c.failure.body.toStdString();
    }
}

// Here the token request succeeds and the playlist request fails, which shows that the playlist is
// fetched before its URL is handed out. A refusal by status gives code 4, and a 200 answer without
// a playlist gives code 3.
TEST_F(TwitchLibraryTest, AnAnswerThatIsNoPlaylistIsAnError) {
    const struct {
        FakeTwitch::Failure failure;
        int code;
    } cases[] = {
        {{403, R"([{"error":"Forbidden","error_code":"expired"}])"}, 4},
        {{200, "<html><body>Offline</body></html>", "text/html"}, 3},
        {{200, ""}, 3},
    };
    for (const auto& c : cases) {
        twitch.failPath(u"/api/channel/hls/chan.m3u8"_s, c.failure);
        URLsAnswer answer;
        channel({{u"name"_s, u"chan"_s}})->contentURLsWithCompletion(answer.completion());
        ASSERT_TRUE(answer.wait());
        EXPECT_TRUE(answer.get<0>().isEmpty());
        ASSERT_TRUE(answer.get<1>()) << c.failure.body.toStdString();
        EXPECT_EQ(answer.get<1>()->domain(), QString(QVErrorDomain));
        EXPECT_EQ(answer.get<1>()->code(), c.code);
    }
}

// The connection is closed without an answer. The error keeps the URL loading domain, so a caller
// can tell a network failure from an answer that was refused.
TEST_F(TwitchLibraryTest, ATransportErrorPassesUnchanged) {
    twitch.failPath(u"/api/channels/chan/access_token"_s, FakeTwitch::Failure::closing());
    URLsAnswer answer;
    channel({{u"name"_s, u"chan"_s}})->contentURLsWithCompletion(answer.completion());
    ASSERT_TRUE(answer.wait());
    ASSERT_TRUE(answer.get<1>());
    EXPECT_EQ(answer.get<1>()->domain(), QString(platform::URLErrorDomain));
}

// The name is escaped as a single path segment: "/" becomes %2F, "?" becomes %3F and "#" becomes
// %23, so it can neither reach another path nor start a query. Letters, digits and underscores
// stay as they are.
TEST_F(TwitchLibraryTest, ChannelNamesStayOnePathSegment) {
    const struct {
        QString name;
        QByteArray target;
    } cases[] = {
        {u"../x"_s, "/api/channels/..%2Fx/access_token"},
        {u"a/b"_s, "/api/channels/a%2Fb/access_token"},
        {u"a?b#c"_s, "/api/channels/a%3Fb%23c/access_token"},
        {u"Real_Name_42"_s, "/api/channels/Real_Name_42/access_token"},
    };
    for (const auto& c : cases) {
        URLsAnswer answer;
        channel({{u"name"_s, c.name}})->contentURLsWithCompletion(answer.completion());
        ASSERT_TRUE(answer.wait());
        QList<QByteArray> targets;
        // The list of requests grows over the rows and may also hold playlist requests, so the
        // target is searched for among all of them instead of being taken from the end.
        for (const auto& request : twitch.requests())
            targets << request.target;
        EXPECT_TRUE(targets.contains(c.target)) << c.target.toStdString();
    }
    const int before = twitch.requests().size();
    URLsAnswer dots;
    // Escaping cannot help with "..", since dots need no escape and URL handling would resolve the
    // segment away. The name is refused with code 3 before any request goes out.
    channel({{u"name"_s, u".."_s}})->contentURLsWithCompletion(dots.completion());
    ASSERT_EQ(dots.calls, 1);
    ASSERT_TRUE(dots.get<1>());
    EXPECT_EQ(dots.get<1>()->code(), 3);
    EXPECT_EQ(twitch.requests().size(), before);
}
