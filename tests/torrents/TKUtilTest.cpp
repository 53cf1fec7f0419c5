// The kit's shared helpers: sizes, hashes, query encoding, URL normalising, errors and
// the orders of the tree walks.

#include "torrents/tk/TKError.h"
#include "torrents/tk/TKURLTask.h"
#include "torrents/tk/TKUtil.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TKURLResponse responseFor(const QString& url, int status = 200) {
    TKURLResponse response;
    response.url = QUrl(url);
    response.statusCode = status;
    return response;
}

} // namespace

TEST(TKUtil, SizeStrings) {
    const struct {
        const char* text;
        qint64 bytes;
    } cases[] = {
        {"1,234.5 MB", 1294467072},
        {"700 MiB", 734003200},
        {" 1.5 kB ", 1536},
        {"1.5 GB", 1610612736},
        {"12 bytes", -1},
        {"0 GB", -1},
        {"", -1},
        {"-5 MB", -1},
        {"1e309 GB", -1},                                    // not finite: refused
        {"99999999999999999999999999999999999999 GB", std::numeric_limits<qint64>::max()}, // saturates
        {"nan gb", -1},
        {"GB", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TKUtil::sizeWithString(QString::fromUtf8(c.text)), c.bytes) << c.text;
    EXPECT_EQ(TKUtil::sizeWithString(QVariant(700)), -1);
}

TEST(TKUtil, HashesAndMagnets) {
    const QString hash40 = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");
    EXPECT_TRUE(TKUtil::stringLooksLikeHash(hash40));
    EXPECT_TRUE(TKUtil::stringLooksLikeHash(hash40.toLower()));
    EXPECT_FALSE(TKUtil::stringLooksLikeHash(hash40.left(39)));
    EXPECT_FALSE(TKUtil::stringLooksLikeHash(hash40 + QLatin1Char('0')));
    EXPECT_FALSE(TKUtil::stringLooksLikeHash(QString(hash40).replace(3, 1, QLatin1Char('g'))));
    EXPECT_EQ(TKUtil::magnetURIWithHash(hash40), QStringLiteral("magnet:?xt=urn:btih:") + hash40);
}

TEST(TKURLTask, QueryEncoding) {
    EXPECT_EQ(TKURLTask::stringByURLEncodingString(QStringLiteral("big show")), QStringLiteral("big+show"));
    EXPECT_EQ(TKURLTask::stringByURLEncodingString(QStringLiteral("a+b")), QStringLiteral("a%2Bb"));
    EXPECT_EQ(TKURLTask::stringByURLEncodingString(QStringLiteral("!*'();:@&=$,/?%#[]")),
              QStringLiteral("%21%2A%27%28%29%3B%3A%40%26%3D%24%2C%2F%3F%25%23%5B%5D"));
    EXPECT_EQ(TKURLTask::stringByURLEncodingString(QStringLiteral("café-x_y.z~")), QStringLiteral("caf%C3%A9-x_y.z~"));
}

TEST(TKURLTask, Normalising) {
    const struct {
        const char* input;
        const char* normalised;
        const char* site;
    } cases[] = {
        {"HTTPS://User:Secret@Tracker.EXAMPLE:8443/Search/Path?q={searchTerms}&Cat=A#Frag",
         "https://User:Secret@tracker.example:8443/Search/Path?q={searchTerms}&Cat=A#Frag",
         "https://User:Secret@tracker.example:8443/"},
        {"http://Host.example", "http://host.example/", "http://host.example/"},
        {"http://host.example?q={searchTerms}", "http://host.example/?q={searchTerms}", "http://host.example/"},
        {"http://user@host.example/x?", "http://user@host.example/x?", "http://user@host.example/"},
        {"host.example/search", "host.example/search", "host.example/search"}, // no host: unchanged
        {"not a url {searchTerms}", "not a url {searchTerms}", "not a url {searchTerms}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TKURLTask::stringByNormalizingURLString(QString::fromUtf8(c.input)), QString::fromUtf8(c.normalised))
            << c.input;
        EXPECT_EQ(TKURLTask::siteStringByNormalizingWithString(QString::fromUtf8(c.input)), QString::fromUtf8(c.site))
            << c.input;
    }
}

TEST(TKError, ResponsesAndMessages) {
    const auto notFound = TKError::errorWithURLResponse(responseFor(QStringLiteral("http://tracker.example/x"), 404));
    ASSERT_TRUE(notFound);
    EXPECT_EQ(notFound->domain(), TKErrorDomain);
    EXPECT_EQ(notFound->code(), -1001);
    EXPECT_EQ(notFound->localizedDescription(), QStringLiteral("Invalid HTTP response from tracker.example."));
    EXPECT_FALSE(TKError::errorWithURLResponse(responseFor(QStringLiteral("http://tracker.example/"), 204)));
    EXPECT_FALSE(TKError::errorWithURLResponse(responseFor(QStringLiteral("file:///x"), -1)));
    const TKURLResponse response = responseFor(QStringLiteral("http://h.example/"));
    EXPECT_EQ(TKError::errorWithCode(-1002, response).localizedDescription(),
              QStringLiteral("Could not find how to search on h.example."));
    EXPECT_EQ(TKError::errorWithCode(-1101, response).localizedDescription(), QStringLiteral("No results found on h.example."));
    EXPECT_EQ(TKError::errorWithCode(-1102, response).localizedDescription(),
              QStringLiteral("BiTorrent link without URI from h.example."));
    EXPECT_EQ(TKError::errorWithCode(5, response).localizedDescription(), QStringLiteral("h.example returned an error."));
}

namespace {

QStringList idsInOrder(const QByteArray& html, bool firstMatchOrder) {
    TKXml::DocPtr doc = TKUtil::parseHTMLData(html, responseFor(QStringLiteral("http://h.example/")));
    QStringList ids;
    auto record = [&ids](xmlNode* node) {
        const TKXml::AttributeValue id = TKXml::attribute(node, "id");
        if (id.exists())
            ids.append(id.string());
    };
    if (firstMatchOrder)
        (void)TKUtil::firstNodeMatchingBlock([&](xmlNode* node) { record(node); return false; },
                                             xmlDocGetRootElement(doc.get()));
    else
        TKUtil::runBlockFromNode(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) { record(node); });
    return ids;
}

} // namespace

TEST(TKUtil, WalkOrders) {
    const QByteArray page = "<html id=r><head id=h><link id=h1><link id=h2></head>"
                            "<body id=b><div id=d1><p id=p1></p></div><div id=d2></div></body></html>";
    EXPECT_EQ(idsInOrder(page, false), (QStringList{"r", "h", "h1", "h2", "b", "d1", "p1", "d2"}));
    // Following siblings (with their subtrees) before a node's own children: the body's
    // subtree is searched before the head's children.
    EXPECT_EQ(idsInOrder(page, true), (QStringList{"r", "h", "b", "d1", "d2", "p1", "h1", "h2"}));

    TKXml::DocPtr doc = TKUtil::parseHTMLData(page, responseFor(QStringLiteral("http://h.example/")));
    int visited = 0;
    TKUtil::runBlockFromNode(xmlDocGetRootElement(doc.get()), [&visited](xmlNode*, bool& stop) {
        stop = ++visited == 3;
    });
    EXPECT_EQ(visited, 3);
}

TEST(TKUtil, InnerTextLeavesOutSiblings) {
    TKXml::DocPtr doc = TKUtil::parseHTMLData("<p><a id=x> Big <b> Show </b>720p </a> after</p>",
                                              responseFor(QStringLiteral("http://h.example/")));
    const xmlNode* link = TKUtil::firstNodeMatchingBlock([](xmlNode* node) { return TKXml::isElementNamed(node, "a"); },
                                                         xmlDocGetRootElement(doc.get()));
    ASSERT_TRUE(link);
    EXPECT_EQ(TKUtil::innerTextWithNode(link), QStringLiteral("BigShow720p"));
    EXPECT_EQ(TKUtil::textInNode(link), QStringLiteral(" Big "));
}

TEST(TKUtil, EmptyAndDeepInputs) {
    EXPECT_FALSE(TKUtil::parseHTMLData({}, responseFor(QStringLiteral("http://h.example/"))));
    EXPECT_FALSE(TKUtil::parseXMLData({}, responseFor(QStringLiteral("http://h.example/"))));
    // 200,000 siblings: the walks are loops, so a long page does not exhaust the stack.
    QByteArray wide = "<html><body><table>";
    for (int i = 0; i < 200000; ++i)
        wide += "<tr><td>1</td></tr>";
    wide += "</table></body></html>";
    TKXml::DocPtr doc = TKUtil::parseHTMLData(wide, responseFor(QStringLiteral("http://h.example/")));
    ASSERT_TRUE(doc);
    int rows = 0;
    TKUtil::runBlockFromNode(xmlDocGetRootElement(doc.get()), [&rows](xmlNode* node) {
        rows += TKXml::isElementNamed(node, "tr");
    });
    EXPECT_EQ(rows, 200000);
    EXPECT_FALSE(TKUtil::firstNodeMatchingBlock([](xmlNode*) { return false; }, xmlDocGetRootElement(doc.get())));
}
