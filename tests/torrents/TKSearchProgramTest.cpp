// The tksearch program against a fake site, through both roads of discovery.

#include "tests/support/FakeTorrentSite.h"
#include "TorrentsFixtures.h"
#include "tests/support/TestPaths.h"

#include <QProcess>

#include <gtest/gtest.h>

using qvtest::FakeTorrentSite;

namespace {

struct ProgramRun {
    int exitCode = -1;
    QStringList lines;
    QString errors;
};

ProgramRun tksearch(const QStringList& arguments) {
    QProcess process;
    process.start(qvtest::path(QV_TKSEARCH), arguments);
    ProgramRun run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

TEST(TKSearchProgram, OpenSearchFeedRoad) {
    FakeTorrentSite site;
    site.setPage("/", FakeTorrentSite::html(torrentsFixture(QStringLiteral("home-opensearch.html"))));
    site.setPage("/opensearch.xml", FakeTorrentSite::xml(torrentsFixture(QStringLiteral("opensearch-rss.xml"))));
    site.setPage("/search", FakeTorrentSite::xml(torrentsFixture(QStringLiteral("feed-search.xml"))));

    const ProgramRun run = tksearch({site.bareSite(), QStringLiteral("big show")});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    ASSERT_EQ(run.lines.size(), 4);
    EXPECT_EQ(run.lines.at(0),
              QStringLiteral("template ") + site.url(QStringLiteral("/search?q={searchTerms}&rss=1&field=seeders&sorder=desc")));
    EXPECT_EQ(run.lines.at(1), QStringLiteral("40\t-1\t0\tBig Show Finale 480p\t"
                                              "magnet:?xt=urn:btih:00000000000000000000ffffffffffffffffffff"));
}

TEST(TKSearchProgram, FormRoadWithPreparedResults) {
    FakeTorrentSite site;
    site.setPage("/", FakeTorrentSite::html(torrentsFixture(QStringLiteral("home-form.html"))));
    site.setPage("/find/torrents", FakeTorrentSite::html(torrentsFixture(QStringLiteral("results-table.html"))));
    site.setPage("/torrent/103/Start", FakeTorrentSite::html(torrentsFixture(QStringLiteral("item-page.html"))));

    const ProgramRun run = tksearch({QStringLiteral("--prepare"), site.url(QStringLiteral("/")), QStringLiteral("start")});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    ASSERT_EQ(run.lines.size(), 2);
    EXPECT_TRUE(run.lines.at(0).endsWith(QStringLiteral("#html=1")));
    EXPECT_EQ(run.lines.at(1), QStringLiteral("8\t-1\t1288490188\tStart Size\t") + site.url(QStringLiteral("/dl/show.torrent")));

    const ProgramRun failed = tksearch({QStringLiteral("--template"), site.url(QStringLiteral("/missing?q={searchTerms}")),
                                 QStringLiteral("x")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.errors.trimmed(), QStringLiteral("error TKErrorDomain -1001: Invalid HTTP response from 127.0.0.1."));

    const ProgramRun tested = tksearch({QStringLiteral("--tested"), site.bareSite()});
    // The test query "xxx" is in no title of that page.
    EXPECT_EQ(tested.exitCode, 1);
    EXPECT_EQ(tested.errors.trimmed(), QStringLiteral("error TKErrorDomain -1101: No results found on 127.0.0.1."));
}
