// The RSS and HTML result readers over the committed fixtures, and over broken input.

#include "TorrentsFixtures.h"

#include "torrents/tk/TKHTMLParser.h"
#include "torrents/tk/TKRSSParser.h"
#include "torrents/tk/TKTorrentSearch.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

const QString kH1 = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
const QString kH2 = QStringLiteral("89ABCDEF0123456789ABCDEF0123456789ABCDEF");
const QString kH3 = QStringLiteral("fedcba9876543210fedcba9876543210fedcba98");

TKURLResponse responseFor(const QString& url) {
    TKURLResponse response;
    response.url = QUrl(url);
    response.statusCode = 200;
    return response;
}

struct Expected {
    QString title;
    QString url;
    QString magnet;
    QString torrentURL;
    qint64 contentLength;
    qint64 seeds;
    qint64 peers;
};

void expectTorrents(const QList<TKTorrentPtr>& torrents, const QList<Expected>& expected) {
    ASSERT_EQ(torrents.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const TKTorrent& t = *torrents.at(i);
        const Expected& e = expected.at(i);
        SCOPED_TRACE(e.title.toStdString());
        EXPECT_EQ(t.title(), e.title);
        EXPECT_EQ(t.URL().toString(), e.url);
        EXPECT_EQ(t.magnetURI(), e.magnet);
        EXPECT_EQ(t.torrentURL().toString(), e.torrentURL);
        EXPECT_EQ(t.contentLength(), e.contentLength);
        EXPECT_EQ(t.seeds(), e.seeds);
        EXPECT_EQ(t.peers(), e.peers);
    }
}

// The results of a feed fixture, served from one address.
QList<TKTorrentPtr> feedTorrents(const QString& fixture) {
    const auto torrents = TKRSSParser::torrentsWithData(torrentsFixture(fixture),
                                                        responseFor(QStringLiteral("http://127.0.0.1/rss")));
    EXPECT_TRUE(torrents);
    return torrents.value_or(QList<TKTorrentPtr>());
}

const QString kMagnet = QStringLiteral("magnet:?xt=urn:btih:");

} // namespace

TEST(TKRSSParser, FeedItems) {
    expectTorrents(feedTorrents(QStringLiteral("feed.xml")),
                   {
                       {"Prefixed Show 720p", "http://127.0.0.1/item/1", kMagnet + kH1 + "&dn=Prefixed", "", 734003200, 42, 7},
                       {"Both Hash And Magnet", "http://127.0.0.1/item/2", kMagnet + kH3, "", 0, -1, -1},
                       {"Enclosure Only", "", "", "http://127.0.0.1/files/enclosure.torrent", 0, -1, -1},
                       {"Hash In Link", "http://127.0.0.1/download/" + kH2 + ".torrent", kMagnet + kH2, "", 0, -1, -1},
                       {"Description Counts", "", kMagnet + kH3, "", 1610612736, 1234, 56},
                   });
}

// libxml2 names an element whose prefix is not declared by its whole written name
// ("tt:seeds"), so the reader compares only what follows the last colon.
TEST(TKRSSParser, PrefixedChildNames) {
    expectTorrents(feedTorrents(QStringLiteral("feed-prefixes.xml")),
                   {
                       {"Declared Prefix", "", kMagnet + kH1, "", 0, 5, 6},
                       {"Undeclared Prefix", "", kMagnet + kH2, "", 1024, 12, 3},
                       {"Upper-Case Names", "", kMagnet + kH3, "", 0, 9, 1},
                   });
}

TEST(TKRSSParser, Descriptions) {
    const auto values = TKRSSParser::dictionaryByParsingDesc(QStringLiteral("junk Seeds: 12 Peers: 3 Size: 1.37 GB"));
    ASSERT_TRUE(values);
    EXPECT_EQ(values->value(QStringLiteral("seeds")), QStringLiteral("12"));
    EXPECT_EQ(values->value(QStringLiteral("peers")), QStringLiteral("3"));
    EXPECT_EQ(values->value(QStringLiteral("size")), QStringLiteral("1.37 GB"));
    EXPECT_EQ(values->size(), 3);
    EXPECT_FALSE(TKRSSParser::dictionaryByParsingDesc(QStringLiteral("no keys here")));
    EXPECT_EQ(TKRSSParser::integerWithString(QStringLiteral("1,234")), 1234);
    EXPECT_EQ(TKRSSParser::integerWithString(QStringLiteral("none")), 0);
    EXPECT_EQ(TKRSSParser::integerWithString(QVariant(5)), -1);
    EXPECT_EQ(TKRSSParser::integerWithString(QString(40, QLatin1Char('9'))), std::numeric_limits<qint64>::max());
}

TEST(TKHTMLParser, ResultTable) {
    const auto torrents = TKHTMLParser::torrentsWithData(torrentsFixture(QStringLiteral("results-table.html")),
                                                         responseFor(QStringLiteral("http://127.0.0.1:8080/search?q=show")));
    ASSERT_TRUE(torrents);
    const QString base = QStringLiteral("http://127.0.0.1:8080/");
    expectTorrents(*torrents,
                   {
                       {"Row Show720p", base + "torrent/101/Row-Show-720p", "magnet:?xt=urn:btih:" + kH1, "", 734003200, 15, 3},
                       {"Bracket Size", base + "torrent/102/Bracket", "", "", -1, 9, 1},
                       {"Start Size", base + "torrent/103/Start", "", "", 1288490188, 8, -1},
                       {"Comma Size", base + "torrent/104/Comma", "", "", 1048576, -1, -1},
                       {"Nbsp Size", base + "torrent/105/Nbsp", "", "", 734003200, -1, -1},
                       {"First Of Two", base + "torrent/106/First", "", "", 2147483648, 11, 12},
                       {"Second Of Two", base + "torrent/107/Second", "", "", 2147483648, 11, 12},
                       {"List Item Result", "http://localhost/torrents/201", "", "", 51200, 4, -1},
                       {"Block Result", base + "details/torrent/301", "", "", 3145728, -1, -1},
                   });
}

TEST(TKHTMLParser, SizeTexts) {
    const struct {
        const char* text;
        std::optional<qint64> bytes;
    } cases[] = {
        {"700 MB", 734003200},
        {"(700 MB)", std::nullopt},
        {"1.2GB", 1288490188},
        {"1,400 MB", 1048576},
        {"Size:\xC2\xA0" "700 MB", 734003200},
        {"Size: MB", std::nullopt},
        {"  MB", std::nullopt},
        {"1e309 GB", std::nullopt},
        {"-5 MB", std::nullopt},
        {"9999999999999999999999999999999999999999 GB", std::numeric_limits<qint64>::max()},
        {"5 kib and 3 GB", 5120}, // the first unit of the table that occurs
    };
    for (const auto& c : cases)
        EXPECT_EQ(TKHTMLParser::sizeInText(c.text), c.bytes) << c.text;
    EXPECT_EQ(TKHTMLParser::parseInteger(std::string(40, '9')), std::numeric_limits<qint64>::max());
}

TEST(TKHTMLParser, PagesWithoutResults) {
    const TKURLResponse response = responseFor(QStringLiteral("http://127.0.0.1/"));
    const auto none = TKHTMLParser::torrentsWithData(torrentsFixture(QStringLiteral("no-results.html")), response);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->isEmpty());
    EXPECT_FALSE(TKHTMLParser::torrentsWithData({}, response));
    EXPECT_FALSE(TKRSSParser::torrentsWithData({}, response));
    // A feed that is HTML, bytes that are not UTF-8, unclosed tags: no crash, no results.
    for (const QByteArray& junk : {QByteArray("<html><body><table><tr><td><a href='/torrent/1'>x"),
                                   QByteArray("\xff\xfe\x00<rss><item><title>\xc3</title>", 30),
                                   torrentsFixture(QStringLiteral("results-table.html"))}) {
        const auto rss = TKRSSParser::torrentsWithData(junk, response);
        EXPECT_TRUE(!rss || rss->isEmpty());
        (void)TKHTMLParser::torrentsWithData(junk, response);
    }
    // An attribute value of a megabyte.
    const QByteArray big = "<tr><td><a href=\"/torrent/" + QByteArray(1 << 20, 'a') + "\">Big</a></td></tr>";
    const auto bigResults = TKHTMLParser::torrentsWithData(big, response);
    ASSERT_TRUE(bigResults);
    EXPECT_EQ(bigResults->size(), 1);
}

TEST(TKHTMLParser, ManyLinksInOneContainer) {
    // Every link shares the container's values; the container is read once, not per link
    // (per link, 50,000 links would walk 50,000 times over 150,000 nodes).
    QByteArray page = "<html><body><div><span>1.5 GB</span><span>7</span><span>3</span>";
    for (int i = 0; i < 50000; ++i)
        page += "<a href=\"/torrent/" + QByteArray::number(i) + "\">Result " + QByteArray::number(i) + "</a>";
    page += "</div></body></html>";
    const auto torrents = TKHTMLParser::torrentsWithData(page, responseFor(QStringLiteral("http://127.0.0.1/")));
    ASSERT_TRUE(torrents);
    ASSERT_EQ(torrents->size(), 50000);
    EXPECT_EQ(torrents->last()->title(), QStringLiteral("Result 49999"));
    EXPECT_EQ(torrents->last()->contentLength(), 1610612736);
    EXPECT_EQ(torrents->last()->seeds(), 7);
    EXPECT_EQ(torrents->last()->peers(), 3);
}

TEST(TKTorrentSearch, FilteringAndSorting) {
    auto make = [](const char* title, qint64 seeds, bool link = true) {
        auto t = std::make_shared<TKTorrent>();
        t->setTitle(QString::fromUtf8(title));
        t->setSeeds(seeds);
        if (link)
            t->setMagnetURI(QStringLiteral("magnet:?xt=urn:btih:") + kH1);
        return t;
    };
    const QList<TKTorrentPtr> page = {make("The Big Show 720p", -1), make("Big Brother", 50), make("big show a", 5),
                                      make("BIG SHOW b", 5),         make("Big Show none", 9, false),
                                      make("Big Show top", 70),      make("", 90)};
    for (const QString& query : {QStringLiteral("big show"), QStringLiteral("big  show")}) {
        const QList<TKTorrentPtr> kept = TKTorrentSearch::filteredAndSortedTorrents(page, query);
        QStringList titles;
        for (const auto& t : kept)
            titles.append(t->title());
        EXPECT_EQ(titles, (QStringList{"Big Show top", "big show a", "BIG SHOW b", "The Big Show 720p"}));
    }
    EXPECT_TRUE(TKTorrentSearch::filteredAndSortedTorrents(std::nullopt, QStringLiteral("x")).isEmpty());
}
