// Template discovery, searching and completing results against fake sites on loopback.

#include "tests/support/FakeTorrentSite.h"
#include "TorrentsFixtures.h"
#include "TorrentsTestSupport.h"

#include "torrents/tk/TKError.h"

using qvtest::FakeTorrentSite;
using namespace torrentstest;

namespace {

// Stands in for the answer that carried a description. Its URL matters most, since templates are
// moved to that scheme, host and port.
TKURLResponse responseFor(const QString& url) {
    TKURLResponse response;
    response.url = QUrl(url);
    response.statusCode = 200;
    return response;
}

QStringList titles(const QList<TKTorrentPtr>& torrents) {
    QStringList list;
    for (const auto& torrent : torrents)
        list.append(torrent->title());
    return list;
}

// Goes over the requests the site has recorded so far, so it belongs at the end of a step.
// "html=1" is a mark kept in the template's fragment for our own use and must not reach a server.
void expectPoliteRequests(const FakeTorrentSite& site) {
    for (const auto& request : site.requests()) {
        EXPECT_EQ(request.userAgent, TKURLTask::UserAgent.toLatin1()) << request.target.constData();
        EXPECT_FALSE(request.target.contains("html=1")) << request.target.constData();
    }
}

} // namespace

TEST(TKDiscovery, OpenSearchFeedOnABareHost) {
    FakeTorrentSite site;
    site.setPage("/", FakeTorrentSite::html(torrentsFixture(QStringLiteral("home-opensearch.html"))));
    site.setPage("/opensearch.xml", FakeTorrentSite::xml(torrentsFixture(QStringLiteral("opensearch-rss.xml"))));
    // Pages are registered by path alone; the query of the search request below does not matter
    // for finding this one.
    site.setPage("/search", FakeTorrentSite::xml(torrentsFixture(QStringLiteral("feed-search.xml"))));

    // Served by "localhost", whose description names only "127.0.0.1": the templates move
    // to the serving host.
    const Discovered found = discover(site.bareSite(QStringLiteral("localhost")));
    ASSERT_TRUE(found.search) << (found.error ? found.error->localizedDescription().toStdString() : "");
    EXPECT_FALSE(found.error);
    EXPECT_EQ(site.tlsHellos(), 1); // https first, then http
    EXPECT_EQ(found.search->site(), site.url(QStringLiteral("/"), QStringLiteral("localhost")));
    EXPECT_EQ(found.search->searchTemplate(),
              site.url(QStringLiteral("/search?q={searchTerms}&rss=1&field=seeders&sorder=desc"), QStringLiteral("localhost")));

    // Two spaces on purpose: each becomes its own plus, giving "big++show", so the terms are
    // neither trimmed nor collapsed.
    const Searched result = search(*found.search, QStringLiteral("big  show"));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(titles(result.torrents),
              (QStringList{"Big Show Finale 480p", "The Big Show 720p", "Big Show Special 1080p"}));
    const auto last = site.requests().last();
    EXPECT_EQ(last.target, "/search?q=big++show&rss=1&field=seeders&sorder=desc");
    // The Host header must name localhost with its port, which proves that the search went to the
    // moved host and not to the address in the description.
    EXPECT_EQ(last.host, site.bareSite(QStringLiteral("localhost")).toLatin1());
    expectPoliteRequests(site);
}

TEST(TKDiscovery, HTMLTemplateLeadsToItsFeed) {
    FakeTorrentSite site;
    site.setPage("/", FakeTorrentSite::html(torrentsFixture(QStringLiteral("home-opensearch.html"))));
    site.setPage("/opensearch.xml", FakeTorrentSite::xml(torrentsFixture(QStringLiteral("opensearch-html.xml"))));
    // This page is reached through the HTML template and points to a feed, which is preferred over
    // reading the page itself. No page is registered for /feed, so discovery needs no feed content
    // to settle on the template.
    site.setPage("/browse", FakeTorrentSite::html(torrentsFixture(QStringLiteral("browse-alternate.html"))));

    const Discovered found = discover(site.url(QStringLiteral("/")));
    ASSERT_TRUE(found.search);
    EXPECT_EQ(found.search->searchTemplate(), site.url(QStringLiteral("/feed?q={searchTerms}&sort=seeders")));
    EXPECT_EQ(site.tlsHellos(), 0); // a site with its scheme is tried as given
    expectPoliteRequests(site);
}

TEST(TKDiscovery, HTMLTemplateReadAsHTMLOrRefused) {
    FakeTorrentSite site;
    site.setPage("/", FakeTorrentSite::html(torrentsFixture(QStringLiteral("home-opensearch.html"))));
    site.setPage("/opensearch.xml", FakeTorrentSite::xml(torrentsFixture(QStringLiteral("opensearch-html.xml"))));
    // The same start as in the test before, but this page offers no feed to use. What decides now
    // is whether torrents can be read from its HTML.
    site.setPage("/browse", FakeTorrentSite::html(torrentsFixture(QStringLiteral("results-table.html"))));

    const Discovered found = discover(site.url(QStringLiteral("/")));
    ASSERT_TRUE(found.search);
    // The "#html=1" fragment tells a later search to read the answer as HTML. Being a fragment, it
    // stays out of the request.
    EXPECT_EQ(found.search->searchTemplate(), site.url(QStringLiteral("/browse?q={searchTerms}#html=1")));
    const Searched result = search(*found.search, QStringLiteral("size"));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(titles(result.torrents), (QStringList{"Bracket Size", "Start Size", "Comma Size", "Nbsp Size"}));
    expectPoliteRequests(site);

    // Replacing the page and discovering again shows the other outcome: with no results to read,
    // the template is refused and the whole discovery fails with -1002.
    site.setPage("/browse", FakeTorrentSite::html(torrentsFixture(QStringLiteral("no-results.html"))));
    const Discovered refused = discover(site.url(QStringLiteral("/")));
    EXPECT_FALSE(refused.search);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->domain(), TKErrorDomain);
    EXPECT_EQ(refused.error->code(), -1002);
}

TEST(TKDiscovery, SearchFormRoad) {
    FakeTorrentSite site;
    site.setPage("/", FakeTorrentSite::html(torrentsFixture(QStringLiteral("home-form.html"))));
    site.setPage("/find/torrents", FakeTorrentSite::html(torrentsFixture(QStringLiteral("results-table.html"))));

    const Discovered found = discover(site.bareSite());
    ASSERT_TRUE(found.search);
    // Both form fields receive the search terms, as the template has a placeholder for each of
    // them.
    EXPECT_EQ(found.search->searchTemplate(),
              site.url(QStringLiteral("/find/torrents?query={searchTerms}&cat={searchTerms}#html=1")));
    // Before a form is accepted it is tried out with "xxx" in place of the terms, and that trial
    // is the last request made.
    EXPECT_EQ(site.requests().last().target, "/find/torrents?query=xxx&cat=xxx");
    expectPoliteRequests(site);

    site.setPage("/", FakeTorrentSite::html("<html><body><p>no search here</p></body></html>"));
    const Discovered none = discover(site.bareSite());
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->code(), -1002);
    // The message names the host without its port.
    EXPECT_EQ(none.error->localizedDescription(), QStringLiteral("Could not find how to search on 127.0.0.1."));
}

TEST(TKDiscovery, DescriptionSteps) {
    // Two templates on one host, both http, one with its scheme in capitals. The feed template
    // gains "&field=seeders&sorder=desc" to sort by seeders, while the HTML template gets no such
    // addition.
    const QByteArray description = "<OpenSearchDescription><Url type='application/rss+xml' "
                                   "template='http://feeds.example/rss?q={searchTerms}&amp;rss=1'/>"
                                   "<Url type='text/html' template='HTTP://feeds.example/s?q={searchTerms}'/>"
                                   "</OpenSearchDescription>";
    // The description came over https, so templates on the same host are raised to https as well.
    const auto overHttps = TKTorrentSearch::searchTemplatesWithData(description,
                                                                    responseFor(QStringLiteral("https://feeds.example/os.xml")));
    ASSERT_TRUE(overHttps);
    EXPECT_EQ(overHttps->value(QStringLiteral("application/rss+xml")),
              QStringLiteral("https://feeds.example/rss?q={searchTerms}&rss=1&field=seeders&sorder=desc"));
    EXPECT_EQ(overHttps->value(QStringLiteral("text/html")), QStringLiteral("https://feeds.example/s?q={searchTerms}"));

    // Here the answer came from another host and port: both replace those of the template, while
    // its path and query stay. "feeds.example/rss" becomes "mirror.example:81/rss".
    const auto moved = TKTorrentSearch::searchTemplatesWithData(description,
                                                                responseFor(QStringLiteral("http://mirror.example:81/os.xml")));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->value(QStringLiteral("application/rss+xml")),
              QStringLiteral("http://mirror.example:81/rss?q={searchTerms}&rss=1&field=seeders&sorder=desc"));

    // A description without any Url element gives no result, not an empty map.
    EXPECT_FALSE(TKTorrentSearch::searchTemplatesWithData("<OpenSearchDescription/>",
                                                          responseFor(QStringLiteral("http://x.example/"))));
    // Entities are not substituted and nothing is fetched.
    const QByteArray hostile = "<!DOCTYPE d [<!ENTITY e SYSTEM 'http://127.0.0.1:1/x'>]>"
                               "<d><Url type='text/html' template='&e;'/></d>";
    const auto noFetch = TKTorrentSearch::searchTemplatesWithData(hostile, responseFor(QStringLiteral("http://x.example/")));
    // Either outcome is accepted: the document is refused as a whole, or the template comes out
    // without the entity's address in it.
    EXPECT_TRUE(!noFetch || !noFetch->value(QStringLiteral("text/html")).contains(QStringLiteral("127.0.0.1")));
}

TEST(TKSearch, FailuresOfTheResultPage) {
    FakeTorrentSite site;
    site.setPage("/down", FakeTorrentSite::html("busy", 503));
    site.setPage("/empty", FakeTorrentSite::xml("<rss><channel></channel></rss>"));
    // The last field makes the site leave the request unanswered, which brings the stall timeout
    // into play below.
    site.setPage("/silent", FakeTorrentSite::Page{200, "text/html", {}, true});

    const Searched busy = search(*TKTorrentSearch::torrentSearchWithTemplate(site.url(QStringLiteral("/down?q={searchTerms}"))),
                                 QStringLiteral("x"));
    ASSERT_TRUE(busy.error);
    EXPECT_EQ(busy.error->code(), -1001);
    EXPECT_EQ(busy.error->domain(), TKErrorDomain);

    const Searched empty = search(*TKTorrentSearch::torrentSearchWithTemplate(site.url(QStringLiteral("/empty?q={searchTerms}"))),
                                  QStringLiteral("x"));
    ASSERT_TRUE(empty.error);
    // A well-formed feed without items is reported as an error, not as a successful search with an
    // empty list.
    EXPECT_EQ(empty.error->code(), -1101);
    EXPECT_TRUE(empty.torrents.isEmpty());

    // An answer above the body cap is abandoned with an error, not read whole.
    site.setPage("/huge", FakeTorrentSite::xml(QByteArray(TKURLTask::MaximumBodySize + 1, 'x')));
    const Searched huge = search(*TKTorrentSearch::torrentSearchWithTemplate(site.url(QStringLiteral("/huge?q={searchTerms}"))),
                                 QStringLiteral("x"));
    ASSERT_TRUE(huge.error);
    EXPECT_EQ(huge.error->domain(), QStringLiteral("NSURLErrorDomain"));

    // The stall timeout is shared by all tasks, so it is put back right after the search and
    // before the first ASSERT. A failing ASSERT leaves the test and would otherwise pass 300 ms on
    // to later tests.
    const auto saved = TKURLTask::stallTimeout();
    TKURLTask::setStallTimeout(std::chrono::milliseconds(300));
    const Searched silent = search(*TKTorrentSearch::torrentSearchWithTemplate(site.url(QStringLiteral("/silent?q={searchTerms}"))),
                                   QStringLiteral("x"));
    TKURLTask::setStallTimeout(saved);
    ASSERT_TRUE(silent.error);
    EXPECT_EQ(silent.error->domain(), QStringLiteral("NSURLErrorDomain"));
    // The same number as for the 503 page above, but in another domain: here it is a timeout,
    // there a bad status. Code that tells them apart has to look at the domain too.
    EXPECT_EQ(silent.error->code(), -1001);
}

// prepare() gives back an error or nothing, so EXPECT_FALSE on it means success. Each case starts
// with different fields filled in, which decides what is still looked up on the item page.
TEST(TKTorrent, PreparingResults) {
    FakeTorrentSite site;
    site.setPage("/item/1", FakeTorrentSite::html(torrentsFixture(QStringLiteral("item-page.html"))));
    site.setPage("/item/2", FakeTorrentSite::html(torrentsFixture(QStringLiteral("item-page-magnet.html"))));
    site.setPage("/item/3", FakeTorrentSite::html("<html><body><a href='/x'>nothing</a></body></html>"));

    // A magnet that already lists a tracker needs nothing more, so the item page is not requested
    // although its URL is set.
    auto complete = std::make_shared<TKTorrent>();
    complete->setMagnetURI(QStringLiteral("magnet:?xt=urn:btih:abc&tr=udp%3A%2F%2Ft"));
    complete->setURL(QUrl(site.url(QStringLiteral("/item/1"))));
    EXPECT_FALSE(prepare(complete));
    EXPECT_TRUE(site.requests().isEmpty());

    // A relative ".torrent" link comes back absolute; the first one wins.
    auto relative = std::make_shared<TKTorrent>();
    relative->setURL(QUrl(site.url(QStringLiteral("/item/1"))));
    EXPECT_FALSE(prepare(relative));
    EXPECT_EQ(relative->torrentURL().toString(), site.url(QStringLiteral("/dl/show.torrent")));
    EXPECT_TRUE(relative->magnetURI().isEmpty());

    // Only a torrent URL: the tracker step runs, and makes no magnet URI.
    auto trackersOnly = std::make_shared<TKTorrent>();
    trackersOnly->setTorrentURL(QUrl(QStringLiteral("http://files.example/a.torrent")));
    trackersOnly->setURL(QUrl(site.url(QStringLiteral("/item/1"))));
    // Counted before and after, to show that the page is fetched once even though there is no
    // magnet URI to add trackers to.
    const int before = site.requests().size();
    EXPECT_FALSE(prepare(trackersOnly));
    EXPECT_EQ(site.requests().size(), before + 1);
    EXPECT_TRUE(trackersOnly->magnetURI().isEmpty());

    auto withMagnet = std::make_shared<TKTorrent>();
    withMagnet->setMagnetURI(QStringLiteral("magnet:?xt=urn:btih:abc"));
    withMagnet->setURL(QUrl(site.url(QStringLiteral("/item/1"))));
    EXPECT_FALSE(prepare(withMagnet));
    EXPECT_EQ(withMagnet->magnetURI(), QStringLiteral("magnet:?xt=urn:btih:abc"
                                                      "&tr=udp%3A%2F%2Ftracker.one.example%3A1337%2Fannounce"
                                                      "&tr=http%3A%2F%2Ftracker.two.example%2Fannounce"));

    // One page can supply both links. The magnet is found although its scheme is in capitals and
    // is stored as written, and a torrent link may carry a query after its extension.
    auto magnetPage = std::make_shared<TKTorrent>();
    magnetPage->setURL(QUrl(site.url(QStringLiteral("/item/2"))));
    EXPECT_FALSE(prepare(magnetPage));
    EXPECT_EQ(magnetPage->magnetURI(), QStringLiteral("MAGNET:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"));
    EXPECT_EQ(magnetPage->torrentURL().toString(), QStringLiteral("http://files.example/get/show.torrent?id=4"));

    auto noLinks = std::make_shared<TKTorrent>();
    noLinks->setURL(QUrl(site.url(QStringLiteral("/item/3"))));
    const auto missing = prepare(noLinks);
    ASSERT_TRUE(missing);
    // The page loaded but holds no usable link, which has its own code, apart from the network
    // errors below.
    EXPECT_EQ(missing->code(), -1102);

    auto unreachable = std::make_shared<TKTorrent>();
    // Nothing is expected to listen on port 1 of loopback, so the connection fails and its error
    // has to be passed on in its own domain.
    unreachable->setURL(QUrl(QStringLiteral("http://127.0.0.1:1/item")));
    const auto refused = prepare(unreachable);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->domain(), QStringLiteral("NSURLErrorDomain"));
    // The magnet alone could be used, yet a failed fetch of the trackers is still reported, so
    // callers see an error although magnetURI was set beforehand.
    auto unreachableTrackers = std::make_shared<TKTorrent>();
    unreachableTrackers->setMagnetURI(QStringLiteral("magnet:?xt=urn:btih:abc"));
    unreachableTrackers->setURL(QUrl(QStringLiteral("http://127.0.0.1:1/item")));
    const auto refusedTrackers = prepare(unreachableTrackers);
    ASSERT_TRUE(refusedTrackers);
    EXPECT_EQ(refusedTrackers->domain(), QStringLiteral("NSURLErrorDomain"));
}
