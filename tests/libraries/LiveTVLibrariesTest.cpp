// The live-TV sources, the loader, the libraries and the British library against
// the fake product service and the fake live-TV service on 127.0.0.1.

#include "LiveTestSupport.h"

#include "libraries/QVLibrariesRegistry.h"
#include "libraries/QVLiveLibraries.h"
#include "libraries/QVTVLoader.h"
#include "libraries/QVTVReplies.h"
#include "libraries/QVTwitchLibrary.h"
#include "libraries/QVUKTVLibrary.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Json.h"
#include "tests/support/FakeLiveTV.h"
#include "tests/support/FakeProductService.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace qvtest;
using namespace Qt::StringLiterals;

namespace {

// A channel record with the two keys the reader needs, a name and an address.
QVariantMap channel(const QString& name, const QString& url) {
    return {{u"name"_s, name}, {u"url"_s, url}};
}

// Three sources that should become two libraries: the one with no channels is dropped. France
// lists Zeta before Alpha so that a test can see the channels being sorted, and the last source
// has a title where the first has a country.
QByteArray sourcesDocument() {
    const QVariantList sources{
        QVariantMap{{u"country"_s, u"fr"_s},
                    {u"channels"_s, QVariantList{channel(u"Zeta"_s, u"http://tv/z.m3u8"_s),
                                                 channel(u"Alpha"_s, u"http://tv/a.m3u8"_s)}}},
        QVariantMap{{u"title"_s, u"Empty"_s}, {u"channels"_s, QVariantList{}}},
        QVariantMap{{u"title"_s, u"News"_s}, {u"image"_s, u"http://tv/news.png"_s},
                    {u"channels"_s, QVariantList{channel(u"One"_s, u"http://tv/1.m3u8"_s)}}},
    };
    return platform::Json::write(QVariantMap{{u"sources"_s, sources}});
}

// Class name and title in one string, so a single comparison covers kind, name and order.
QStringList titles(const QList<QVLibraryPtr>& libraries) {
    QStringList list;
    for (const auto& library : libraries)
        list << library->className() + u':' + library->libraryTitle();
    return list;
}

// The number of pixels of `image` that are clearly coloured (not grey, not clear).
int colouredPixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // White, grey and black have no saturation, so text or an empty box drawn in those
            // colours adds nothing to the count.
            count += c.alpha() > 128 && c.hsvSaturation() > 80 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

TEST(LiveTVSources, DocumentsAreReadByTheirRules) {
    // Writes each source as "title/country:channels", with "-" for a value that is absent. The
    // documents go through JSON text first, so they are read the way a reply from the service
    // would be.
    const auto read = [](const QVariant& document) {
        QStringList out;
        for (const auto& source : QVTVReplies::sourcesWithData(platform::Json::write(document))) {
            QStringList names;
            for (const auto& c : source.channels)
                names << c.title;
            out << source.title.value_or(u"-"_s) + u'/' + source.country.value_or(u"-"_s) + u':' + names.join(u',');
        }
        return out;
    };
    // B comes before A here while the expected rows say "A,B": the reader sorts the channels by
    // name.
    const QVariantMap good{{u"title"_s, u"T"_s}, {u"channels"_s, QVariantList{channel(u"B"_s, u"http://b"_s),
                                                                               channel(u"A"_s, u"http://a"_s)}}};
    const struct {
        QVariant document;
        QStringList expected;
    } cases[] = {
        {QVariantMap{{u"sources"_s, QVariantList{good}}}, {u"T/-:A,B"_s}},
        {QVariantMap{{u"sources"_s, QVariantList{QVariantMap{{u"channels"_s, QVariantList{}}}}}}, {}},
        {QVariantMap{{u"sources"_s, QVariantList{QVariantMap{
                         {u"channels"_s, QVariantList{QVariantMap{{u"name"_s, u"no url"_s}},
                                                      channel(u"x"_s, u""_s), QVariantMap{{u"url"_s, 5}}}}}}}},
         {}},
        {QVariantMap{{u"sources"_s, QVariantList{5, u"x"_s, good,
                                                  QVariantMap{{u"country"_s, u"de"_s},
                                                              {u"channels"_s, QVariantList{7, channel(u"C"_s, u"http://c"_s)}}}}}},
         {u"T/-:A,B"_s, u"-/de:C"_s}},
        {QVariantList{QVariantMap{{u"sources"_s, QVariantList{good}}}}, {}},
        {QVariantMap{{u"sources"_s, good}}, {}},
        {QVariantMap{{u"sources"_s, QVariantList{QVariantMap{{u"title"_s, 5}, {u"country"_s, u""_s},
                                                             {u"channels"_s, good.value(u"channels"_s)}}}}},
         {u"-/-:A,B"_s}},
        // Only streams over HTTP and pages to search can play: a channel of a local file,
        // or of any other scheme, is left out (and a source of none of them with it).
        {QVariantMap{{u"sources"_s,
                      QVariantList{QVariantMap{{u"title"_s, u"T"_s},
                                               {u"channels"_s, QVariantList{channel(u"F"_s, u"file:///etc/passwd"_s),
                                                                            channel(u"G"_s, u"gopher://g/1"_s),
                                                                            channel(u"N"_s, u"no scheme"_s),
                                                                            channel(u"H"_s, u"HTTPS://h/live.m3u8"_s),
                                                                            channel(u"P"_s, u"htmls://p/#re=x"_s)}}},
                                   QVariantMap{{u"title"_s, u"U"_s},
                                               {u"channels"_s, QVariantList{channel(u"F"_s, u"file:///x.ts"_s)}}}}}},
         {u"T/-:H,P"_s}},
    };
    // Bad entries are skipped one by one without spoiling their neighbours: the numbers and text
    // between the sources vanish, and "T" and "de" remain. A wrong outer shape gives nothing,
    // whether a list around the document or a map in place of the list. A title of 5 and an empty
    // country both count as absent.
    for (const auto& c : cases)
        EXPECT_EQ(read(c.document), c.expected) << platform::Json::write(c.document).toStdString();
    // Text that is not JSON gives an empty list, not an error.
    EXPECT_TRUE(QVTVReplies::sourcesWithData("{not json").isEmpty());
}

// The name is a number here, so it is not used as text. The channel itself stays, because a usable
// address is enough to keep it, and its title is empty.
TEST(LiveTVSources, AChannelKeepsItsLogoAndColour) {
    const QVariantMap document{{u"sources"_s, QVariantList{QVariantMap{{u"channels"_s, QVariantList{QVariantMap{
        {u"name"_s, 3}, {u"url"_s, u"http://tv/x.m3u8"_s}, {u"image"_s, u"http://tv/x.png"_s},
        {u"background_color"_s, u"#FF0000"_s}}}}}}}};
    const auto sources = QVTVReplies::sourcesWithData(platform::Json::write(document));
    ASSERT_EQ(sources.size(), 1);
    const auto item = QVTVChannel::channelWithRecord(sources.first().channels.first());
    EXPECT_EQ(item->title(), QString());
    EXPECT_EQ(item->imageURL(), QUrl(u"http://tv/x.png"_s));
    EXPECT_EQ(item->imageBackgroundColor(), QColor(Qt::red));
    EXPECT_EQ(item->resizeImageToFit(), true);
    EXPECT_EQ(item->itemType(), QVItem::TypePlayable);
}

// The application's start-up: the loader's hook, then Twitch and the British library;
// the product service's sources come after them, once, in the document's order.
TEST(LiveTVLoader, TheHookAddsOneLibraryPerSourceOnceInOrder) {
    // The title of a country's library depends on the locale, so it is fixed for the comparison
    // with "TV France".
    LocaleScope english(u"en_US"_s);
    FakeProductService service;
    service.setTVSources(sourcesDocument());
    // The loader finds the service through this application-wide value, so it must be set before
    // the registry starts and is cleared again at the end of the test.
    platform::Bundle::main().setInfoValue(u"QVServiceURL"_s, service.server().baseUrl().toString());
    QVLibrariesRegistry::Services services;
    // The hook is placed in the services before they are installed, and the registry is first
    // asked for after the library classes are registered. It therefore starts up with everything
    // in place, as in the application.
    QVLiveLibraries::setLoaderHook(services);
    QVLibrariesRegistry::setSharedServices(services);
    QVLiveLibraries::registerLibraryClasses();
    const auto registry = QVLibrariesRegistry::sharedRegistry();
    // Two built-in libraries plus two from the document; the source named "Empty" adds none.
    ASSERT_TRUE(waitUntil([&] { return registry->libraries().size() == 4; }));
    EXPECT_EQ(titles(registry->libraries()),
              (QStringList{u"QVTwitchLibrary:Twitch"_s, u"QVUKTVLibrary:TV United Kingdom"_s,
                           u"QVTVLibrary:TV France"_s, u"QVTVLibrary:News"_s}));
    EXPECT_TRUE(QVLibrariesRegistry::isKnownLibraryClass(u"QVTVLibrary"_s));
    // Loading again fetches nothing and adds nothing.
    QVTVLoader::sharedLoader()->loadTVChannels(*registry);
    // Nothing signals that a request was not made, so the test gives a second fetch time to appear
    // before it counts.
    spinEventLoop(std::chrono::milliseconds(200));
    EXPECT_EQ(service.requestsTo(u"/tv/sources"_s).size(), 1);
    EXPECT_EQ(registry->libraries().size(), 4);
    // The loader counts the libraries it made itself, not the two that were registered beside it.
    EXPECT_EQ(QVTVLoader::sharedLoader()->loadedLibraries().size(), 2);

    const auto france = std::dynamic_pointer_cast<QVTVLibrary>(registry->libraries().at(2));
    PageAnswer page;
    askPage(*france, nullptr, QString(), page);
    // The channels arrived with the sources document, so the page is answered within the call and
    // needs no wait.
    ASSERT_EQ(page.calls, 1);
    ASSERT_EQ(page.get<0>()->size(), 2);
    EXPECT_EQ(page.get<0>()->first()->title(), u"Alpha"_s);
    EXPECT_FALSE(page.get<1>().isValid());
    platform::Bundle::main().setInfoValue(u"QVServiceURL"_s, QVariant());
}

TEST(LiveTVLoader, AFailingSourcesFetchAddsNone) {
    FakeProductService::Failure closed;
    closed.close = true;
    const struct {
        // Different ways to fail: a 500 whose body is a perfectly good document, a 404, a closed
        // connection, valid JSON of the wrong shape, and a body that is not JSON. The first shows
        // that the status counts even when the body could be read.
        FakeProductService::Failure failure;
    } cases[] = {{{500, sourcesDocument()}}, {{404, "{}"}}, {closed}, {{200, "[1,2]"}}, {{200, "<html>"}}};
    for (const auto& c : cases) {
        FakeProductService service;
        service.setTVSources(sourcesDocument());
        service.failPath(u"/tv/sources"_s, c.failure);
        // A loader and registry of its own for each case. The shared loader fetches once, so it
        // could not be reused across the rows.
        const auto loader = std::make_shared<QVTVLoader>(service.server().url(u"/api/v1/tv/sources"_s));
        const auto registry = QVLibrariesRegistry::create({});
        loader->loadTVChannels(*registry);
        // At least one request: a connection closed without an answer is tried again once by
        // the network layer, and that second request may come before this look.
        ASSERT_TRUE(waitUntil([&] { return !service.requests().isEmpty(); })) << c.failure.status;
        // A library added by mistake would come after the request was seen, so the test waits a
        // little before checking that there is none.
        spinEventLoop(std::chrono::milliseconds(150));
        EXPECT_TRUE(registry->libraries().isEmpty()) << c.failure.status;
        EXPECT_TRUE(loader->loadedLibraries().isEmpty());
    }
}

TEST(LiveTVLibrary, ACountryAloneNamesTheLibraryAndDrawsItsFlag) {
    LocaleScope english(u"en_US"_s);
    // The name, identifier and picture are all derived from the country code when no title or
    // image is given.
    const QVTVLibrary france(std::nullopt, u"fr"_s, std::nullopt, {});
    EXPECT_EQ(france.libraryTitle(), u"TV France"_s);
    EXPECT_EQ(france.libraryID(), u"tv:fr"_s);
    EXPECT_EQ(france.libraryType(), 4);
    EXPECT_EQ(france.isRemote(), true);
    // Each letter becomes a regional indicator, four bytes that differ in the last one. It starts
    // at A6 for "a", so "f", five letters on, gives AB, and "r", seventeen on, gives B7. "z" would
    // be BF, the last value a UTF-8 continuation byte can have.
    EXPECT_EQ(QVTVLibrary::flagString(u"fr"_s)->toUtf8(), QByteArray("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"));
    EXPECT_EQ(QVTVLibrary::regionalByteWithCharacter(u'a'), 0xA6);
    const auto image = france.libraryImage();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(30, 30));
    // The size is the same whether or not a flag was drawn, so the picture's content is checked as
    // well: a missing glyph would leave few coloured pixels or none.
    EXPECT_GT(colouredPixels(*image), 50);
    // Kept for looking at by eye; the test does not depend on the file being written.
    image->save(qvtest::path(QV_LIBRARIES_TEST_OUTPUT "/flag-fr.png"));
    {
        LocaleScope german(u"de_DE"_s);
        // The same object answers in German now, so the title is worked out when asked for and not
        // stored at creation.
        EXPECT_EQ(france.libraryTitle(), u"TV Frankreich"_s);
    }

    const QVTVLibrary titled(u"French TV"_s, u"fr"_s, std::nullopt, {});
    // An explicit title takes the place of the country's name, and the library then has no
    // identifier, although the country is still known.
    EXPECT_FALSE(titled.libraryID());
    EXPECT_EQ(titled.libraryTitle(), u"French TV"_s);
    const QVTVLibrary pictured(std::nullopt, u"fr"_s, QUrl(u"http://tv/fr.png"_s), {});
    // A given image address replaces the drawn flag; the two are not offered together.
    EXPECT_FALSE(pictured.libraryImage());
    EXPECT_EQ(pictured.libraryImageURL(), QUrl(u"http://tv/fr.png"_s));
    // A flag needs exactly two letters from the plain alphabet. The list covers too many, too few,
    // a digit and an accented letter, and none of them may yield a flag or an image.
    for (const QString& code : {u"gb1"_s, u"abc"_s, u"g1"_s, u"g"_s, u""_s, u"\u00e9s"_s}) {
        const QVTVLibrary library(std::nullopt, code, std::nullopt, {});
        EXPECT_FALSE(QVTVLibrary::flagString(code)) << code.toStdString();
        EXPECT_FALSE(library.libraryImage()) << code.toStdString();
    }
    // Upper-case codes are accepted too.
    EXPECT_TRUE(QVTVLibrary::flagString(u"GB"_s));
    // With nothing to derive from, the title is empty and the identifier absent.
    const QVTVLibrary nothing(std::nullopt, std::nullopt, std::nullopt, {});
    EXPECT_EQ(nothing.libraryTitle(), QString());
    EXPECT_FALSE(nothing.libraryID());
}

// Follows the largest timeout through the list, and a later entry must exceed it to win: of 10, 30
// and 30 the first 30 is chosen. A timeout of 0 still qualifies, negative ones do not.
TEST(LiveTVStreams, TheLongestWatchTimeoutWins) {
    const auto entry = [](const QString& url, const QVariant& timeout) {
        return QVariantMap{{u"url"_s, url}, {u"watch-timeout"_s, timeout}};
    };
    const struct {
        QVariant streams;
        std::optional<QUrl> chosen;
    } cases[] = {
        {QVariantList{entry(u"http://a"_s, 10), entry(u"http://b"_s, 30), entry(u"http://c"_s, 30)}, QUrl(u"http://b"_s)},
        {QVariantList{entry(u"http://a"_s, -5), entry(u"http://b"_s, -1)}, std::nullopt},
        {QVariantList{entry(u"http://a"_s, 0)}, QUrl(u"http://a"_s)},
        {QVariantList{5, entry(u"http://a"_s, u"99"_s), QVariantMap{{u"url"_s, 7}, {u"watch-timeout"_s, 50}},
                      entry(u"http://d"_s, 1)},
         QUrl(u"http://d"_s)},
        {QVariantList{entry(u"http://big"_s, quint64(18446744073709551615ull)), entry(u"http://x"_s, 2)},
         QUrl(u"http://x"_s)},
        {QVariantMap{{u"url"_s, u"http://a"_s}}, std::nullopt},
        {QVariantList{entry(u"file:///etc/passwd"_s, 90), entry(u"http://b"_s, 10)}, QUrl(u"http://b"_s)},
        {QVariantList{entry(u"file:///x.ts"_s, 90), entry(u"rtmp://r/x"_s, 20)}, std::nullopt},
    };
    // Entries that cannot be used are passed over before timeouts are compared: the text "99", an
    // address that is a number, and file or rtmp addresses, even with the longest timeout. The
    // huge unsigned value does not win either, as 2 beats it. A map in place of the list gives no
    // stream.
    for (const auto& c : cases)
        EXPECT_EQ(QVUKTVLibrary::chooseStreamURL(c.streams), c.chosen) << platform::Json::write(c.streams).toStdString();
}

// Runs the British library against the fake channel service. The fake is declared first because
// the library's endpoints are built from its address; channels and logos have separate endpoints.
class UKTVLibraryTest : public ::testing::Test {
protected:
    FakeLiveTV tv;
    std::shared_ptr<QVUKTVLibrary> library =
        std::make_shared<QVUKTVLibrary>(QVLiveTVEndpoints{tv.baseURL(), tv.url(u"/logos"_s)});

    // A complete channel reply with one stream, whose timeout of 30 makes it eligible.
    static QVariantMap data(const QString& title, const QString& url) {
        return {{u"title"_s, title},
                {u"streams"_s, QVariantList{QVariantMap{{u"url"_s, url}, {u"watch-timeout"_s, 30}}}}};
    }
    // Sets up four usable channels out of the seven the library asks for. The remaining three fail
    // in different ways: no title, a reply cut off in the middle of its JSON, and an unknown
    // channel. The titles are not in the order of the numbers, so sorting shows.
    void serveChannels() {
        tv.setChannel(14, data(u"Channel Four"_s, u"http://s/4.m3u8"_s));
        tv.setChannel(2798, data(u"Another"_s, u"http://s/a.m3u8"_s));
        tv.setChannel(27, data(u"Beta"_s, u"http://s/b.m3u8"_s));
        tv.setChannel(25, data(u"Zulu"_s, u"http://s/z.m3u8"_s));
        tv.setChannel(103, QVariantMap{{u"streams"_s, QVariantList{}}}); // no title
        tv.failPath(u"/api-v2/channel/3707"_s, {200, "{\"data\": {\"title\""});
        // 113 is unknown: 404.
    }
    // Keeps the library's own order, because the tests check that order as well.
    QStringList channelTitles() const {
        QStringList list;
        for (const auto& c : library->channels())
            list << c->title();
        return list;
    }
};

TEST_F(UKTVLibraryTest, ChannelsComeFromTheChannelAPIWithTheBrowserUserAgent) {
    serveChannels();
    GroupAnswer group;
    // The test passes an arbitrary group id and gets the group that carries the library's title.
    library->groupWithId(u"x"_s, group.completion());
    ASSERT_TRUE(group.wait());
    EXPECT_EQ(group.get<0>()->title(), library->libraryTitle());
    EXPECT_EQ(library->libraryID(), u"tv:gb"_s);
    // The three bad channels are left out without failing the whole list, and the rest are ordered
    // by title: channel 2798, "Another", comes first.
    EXPECT_EQ(channelTitles(), (QStringList{u"Another"_s, u"Beta"_s, u"Channel Four"_s, u"Zulu"_s}));
    const auto requests = tv.requests();
    // One request for each channel number, including those that turn out unusable.
    ASSERT_EQ(requests.size(), 7);
    QStringList paths;
    for (const auto& request : requests) {
        paths << QString::fromUtf8(request.target);
        EXPECT_EQ(request.header("User-Agent"), QVTVChannel::BrowserUserAgent);
    }
    // The order in which requests arrive is not part of the rule, so the paths are sorted before
    // comparing. The sorting is textual, which puts 27 before 2798 and both before 3707.
    paths.sort();
    EXPECT_EQ(paths, (QStringList{u"/api-v2/channel/103"_s, u"/api-v2/channel/113"_s, u"/api-v2/channel/14"_s,
                                  u"/api-v2/channel/25"_s, u"/api-v2/channel/27"_s, u"/api-v2/channel/2798"_s,
                                  u"/api-v2/channel/3707"_s}));
    // Third by title. The logo address is formed from the channel's number, 14, and not from
    // anything in its reply.
    const auto four = library->channels().at(2);
    EXPECT_EQ(four->URL(), QUrl(u"http://s/4.m3u8"_s));
    EXPECT_EQ(four->imageURL(), tv.url(u"/logos/assets/channels/14/big_logo.png"_s));
    // Later requests answer from the list.
    GroupAnswer again;
    library->groupWithId(u"x"_s, again.completion());
    // The answer is there without waiting and the request count stays at seven, so the list was
    // kept.
    EXPECT_EQ(again.calls, 1);
    EXPECT_EQ(tv.requests().size(), 7);
}

TEST_F(UKTVLibraryTest, RequestsDuringTheFetchShareItAndListEachChannelOnce) {
    serveChannels();
    // The delay holds the first fetch open long enough for the later calls to fall inside it.
    tv.setChannelDelay(std::chrono::milliseconds(300));
    GroupAnswer first, second, third;
    library->groupWithId(u"x"_s, first.completion());
    library->groupWithId(u"x"_s, second.completion());
    // Waiting for three requests places the third call in the middle of the fetch, after some
    // channels have already been asked for.
    ASSERT_TRUE(waitUntil([&] { return tv.requests().size() >= 3; }));
    library->groupWithId(u"x"_s, third.completion());
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    ASSERT_TRUE(third.wait());
    // Every wait above saw at least one call, so a sum of three means one answer each.
    EXPECT_EQ(first.calls + second.calls + third.calls, 3);
    // Seven requests and not twenty-one: the three callers share a single fetch, and the titles
    // below appear once each.
    EXPECT_EQ(tv.requests().size(), 7);
    EXPECT_EQ(channelTitles(), (QStringList{u"Another"_s, u"Beta"_s, u"Channel Four"_s, u"Zulu"_s}));
}

// The service answers here but knows no channel yet, so the first fetch ends with an empty list.
// An empty result must not be kept as the final one.
TEST_F(UKTVLibraryTest, AFetchThatFoundNothingIsTriedAgain) {
    GroupAnswer first;
    library->groupWithId(u"x"_s, first.completion());
    ASSERT_TRUE(first.wait());
    EXPECT_TRUE(library->channels().isEmpty());
    serveChannels();
    GroupAnswer second;
    library->groupWithId(u"x"_s, second.completion());
    ASSERT_TRUE(second.wait());
    // Two full rounds of seven.
    EXPECT_EQ(tv.requests().size(), 14);
    EXPECT_EQ(library->channels().size(), 4);
}

// No request reaching the service (no network, no such host) is an error the page shows, not
// a page without channels; the next request asks again.
TEST_F(UKTVLibraryTest, AServiceNoRequestReachesIsToldAndAskedAgain) {
    // The channel endpoint points at a port where no service is expected to listen, while the
    // logos still use the fake. The requests then fail to connect, which is a different case from
    // being answered with an error.
    const auto unreachable = std::make_shared<QVUKTVLibrary>(
        QVLiveTVEndpoints{QUrl(u"http://127.0.0.1:9"_s), tv.url(u"/logos"_s)});
    // Both rounds use the same library object. The second shows that the failure was not
    // remembered as a finished, empty list and that the error is reported anew.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        GroupAnswer answer;
        unreachable->groupWithId(u"x"_s, answer.completion());
        ASSERT_TRUE(answer.wait());
        // The group is null and the error is set, so a caller can tell this apart from a library
        // that has no channels.
        EXPECT_EQ(answer.get<0>(), nullptr);
        ASSERT_TRUE(answer.get<1>().has_value());
        EXPECT_TRUE(answer.get<1>()->localizedDescription().startsWith(
            u"The live TV service could not be reached: "_s))
            << answer.get<1>()->localizedDescription().toStdString();
        EXPECT_TRUE(unreachable->channels().isEmpty());
    }
}
